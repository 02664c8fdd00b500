// The hashes the WebSocket layer stands on, against independent implementations: SHA-1 against
// OpenSSL at every tail length, SipHash-1-3 against Debian's Python (its own hash of bytes).
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>

#include "common/sha1.h"
#include "common/siphash.h"

namespace zt {
namespace {

std::string hex(const uint8_t* p, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

std::string le_hex(uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return hex(b, 8);
}

TEST(WsHashes, Sha1AgreesWithOpenSslAtEveryTailLength) {
    std::string data;
    for (int n = 0; n <= 200; ++n) {
        uint8_t want[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), want);
        const auto got = sha1::of(data);
        EXPECT_EQ(hex(got.data(), got.size()), hex(want, sizeof want)) << n;
        data += static_cast<char>(n * 37 + 11);
    }
}

// Debian's python3 hashes bytes with SipHash-1-3, and PYTHONHASHSEED=0 zeroes its key; it maps an
// empty input to 0, so lengths start at 1.
TEST(WsHashes, SipHash13AgreesWithPython) {
    const std::string script =
        "PYTHONHASHSEED=0 /usr/bin/python3 -c \"import sys\n"
        "for n in range(1, 41): sys.stdout.write((hash(bytes(range(n))) % 2**64).to_bytes(8, 'little').hex() + '\\n')\"";
    std::FILE* p = ::popen(script.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ASSERT_EQ(::pclose(p), 0);
    const siphash::Key zero{};
    std::string mine;
    std::string msg;
    for (int n = 1; n <= 40; ++n) {
        msg += static_cast<char>(n - 1);
        mine += le_hex(siphash::hash13(zero, msg)) + "\n";
    }
    EXPECT_EQ(mine, out);
}

}  // namespace
}  // namespace zt
