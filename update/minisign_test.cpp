// Signatures made at test time by Debian's minisign, checked by our verifier.
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/base64.h"
#include "tests/support/https_server.h"
#include "tests/support/small_stack.h"

namespace zt::update::minisign {
namespace {

using zt::testing::MinisignKey;

// The bytes outside plain text show that the package is handled as binary. The space after \x90
// also ends the hexadecimal escape, which would otherwise take in any hex digit that followed.
const std::string kPackage = "MZ\x90 instalador do Zantor 1.2.0 " + std::string(3000, '\x7f');

// EXPECT_TRUE stands here because the ASSERT macros return without a value and do not compile in a
// function that returns one.
PublicKey key_of(const MinisignKey& k) {
    auto pk = parse_public_key(k.setting());
    EXPECT_TRUE(pk) << pk.error();
    return *pk;
}

// Wraps the text in base64 first, so the tests that use this helper go through the encoded form;
// the raw text form is parsed directly where a test needs it.
Signature sig_of(const std::string& text) {
    auto s = parse_signature(base64::encode(text));
    EXPECT_TRUE(s) << s.error();
    return *s;
}

TEST(Minisign, BothFormsOfTheToolVerify) {
    MinisignKey key;
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "Ed" : "ED");
        const std::string text = key.sign(kPackage, "timestamp:1 file:zantor.exe", legacy);
        Signature s = sig_of(text);
        EXPECT_EQ(s.prehashed, !legacy);
        EXPECT_EQ(s.trusted_comment, "timestamp:1 file:zantor.exe");
        EXPECT_TRUE(verify(key_of(key), s, kPackage));
        // The file's text itself is taken too.
        auto raw = parse_signature(text);
        ASSERT_TRUE(raw);
        EXPECT_TRUE(verify(key_of(key), *raw, kPackage));
    }
}

TEST(Minisign, TheConfiguredKeyInItsThreeForms) {
    MinisignKey key;
    const PublicKey a = key_of(key);
    auto from_file = parse_public_key(key.public_file_text());
    ASSERT_TRUE(from_file);
    // The key line follows the first newline and is 56 characters long, the base64 of 42 bytes (2
    // of algorithm, 8 of key id, 32 of key). The fixed count leaves out the final newline.
    const std::string line = key.public_file_text().substr(key.public_file_text().find('\n') + 1, 56);
    auto from_line = parse_public_key(line);
    ASSERT_TRUE(from_line) << line;
    EXPECT_EQ(from_file->key, a.key);
    EXPECT_EQ(from_line->key_id, a.key_id);
    // With a 16-digit key id the file has 39 characters of comment, 16 of id, a newline, 56 of key
    // and a newline: 113 bytes, which base64 pads to 152 characters.
    EXPECT_EQ(key.setting().size(), 152u);
    // The tool names the key id in its comment in hexadecimal without leading zeros.
    std::string id = key_id_text(a.key_id);
    // The cap at size() - 1 keeps one digit when the id is all zeros, where the search returns
    // npos: "00AB" becomes "AB" and "0000" becomes "0".
    id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
    EXPECT_NE(key.public_file_text().find("minisign public key " + id + "\n"), std::string::npos)
        << key.public_file_text();

    EXPECT_EQ(parse_public_key("").error(), "nenhuma chave pública de atualização configurada");
    // The cases are text that is no key, a key line too short for a key (four base64 characters
    // hold at most 3 bytes), the same short line inside a file, and a good key line under a first
    // line without the expected prefix.
    for (const std::string& bad : {std::string("xyz"), std::string("RWQ="), base64::encode("untrusted comment: x\nRWQ=\n"),
                                  base64::encode("comentário\n" + line + "\n")}) {
        EXPECT_FALSE(parse_public_key(bad)) << bad;
    }
}

TEST(Minisign, WhatMustNotVerifyDoesNot) {
    MinisignKey key, other;
    const std::string good = key.sign(kPackage, "timestamp:1");
    const PublicKey pk = key_of(key);

    // Another key's signature: refused by key id before any check.
    Signature foreign = sig_of(other.sign(kPackage, "timestamp:1"));
    auto r = verify(pk, foreign, kPackage);
    ASSERT_FALSE(r);
    // Both ids appear in the message, the signature's first and the expected one second, so that a
    // mixed-up key can be told from a damaged package.
    EXPECT_EQ(r.error(), "o pacote foi assinado com outra chave (id " + key_id_text(foreign.key_id) + ", esperado " +
                             key_id_text(pk.key_id) + ")");

    // The right key id over another key's signature bytes.
    Signature forged = foreign;
    // With the id made equal the key id comparison passes, and the check has to fail on the
    // Ed25519 signature itself.
    forged.key_id = pk.key_id;
    EXPECT_EQ(verify(pk, forged, kPackage).error(), "a assinatura do pacote não confere");

    // A truncated or altered package.
    Signature s = sig_of(good);
    EXPECT_EQ(verify(pk, s, kPackage.substr(0, kPackage.size() - 1)).error(), "a assinatura do pacote não confere");
    std::string altered = kPackage;
    // Flips a single bit and keeps the length, unlike the truncated case above.
    altered[5] ^= 1;
    EXPECT_EQ(verify(pk, s, altered).error(), "a assinatura do pacote não confere");

    // The trusted comment changed after signing.
    std::string tampered = good;
    // The replacement has the same 11 characters in length and leaves the package signature valid,
    // so the global signature has to catch it.
    tampered.replace(tampered.find("timestamp:1"), 11, "timestamp:2");
    EXPECT_EQ(verify(pk, sig_of(tampered), kPackage).error(), "o comentário confiável da assinatura não confere");
}

TEST(Minisign, MalformedSignaturesAreRefused) {
    MinisignKey key;
    const std::string good = key.sign("x", "c");
    auto line = [&](int n) {
        size_t start = 0;
        for (int i = 0; i < n; ++i) start = good.find('\n', start) + 1;
        return good.substr(start, good.find('\n', start) - start);
    };
    const std::string sigline = line(1);
    // The first two decoded bytes name the algorithm. Changing the second leaves the length and
    // the rest of the line well formed, so the parser gets as far as the algorithm check.
    std::string unknown_alg = *base64::decode(sigline);
    unknown_alg[1] = 'X';
    const std::string cases[] = {
        "",
        "não é base64",
        base64::encode("untrusted comment: x\n"),
        base64::encode(line(0) + "\n" + sigline + "\n" + line(2) + "\n"),               // no global signature
        base64::encode(line(0) + "\n" + sigline + "\ncomentário: c\n" + line(3) + "\n"),  // wrong prefix
        base64::encode(line(0) + "\nRWQ=\n" + line(2) + "\n" + line(3) + "\n"),
        base64::encode(line(0) + "\n" + sigline + "\n" + line(2) + "\nRWQ=\n"),
        base64::encode(std::string(9000, 'a')),
    };
    // These malformed inputs share one message; the last, at 9000 bytes, is over the 8 KiB limit.
    // An unknown algorithm in a well-formed file has its own message, checked below.
    for (const auto& c : cases) EXPECT_EQ(parse_signature(c).error(), "assinatura do pacote ilegível") << c;
    EXPECT_EQ(parse_signature(line(0) + "\n" + base64::encode(unknown_alg) + "\n" + line(2) + "\n" + line(3)).error(),
              "algoritmo de assinatura desconhecido");
}

TEST(Minisign, HostileInputOnASmallStack) {
    zt::testing::run_on_small_stack([] {
        // 4 MiB of empty lines, far over the size limit: parsing that used stack in proportion to
        // the input or its lines would overflow here.
        const std::string big(1 << 22, '\n');
        EXPECT_FALSE(parse_signature(big));
        EXPECT_FALSE(parse_public_key(big));
        // 6000 newlines become 8000 base64 characters, so both forms stay under 8192 bytes and the
        // size limit does not end the parse early; the line handling has to refuse them.
        EXPECT_FALSE(parse_signature(base64::encode(std::string(6000, '\n'))));
    });
}

}  // namespace
}  // namespace zt::update::minisign
