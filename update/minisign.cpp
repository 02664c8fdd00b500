#include "update/minisign.h"

#include <sodium.h>

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "common/base64.h"

namespace zt::update::minisign {

namespace {

constexpr size_t kMaxSignatureText = 8 * 1024;
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = sodium_init() >= 0; });
    return ok;
}

// Lines split on '\n', a '\r' before it dropped. At most max_lines are kept (the rest joined in the last).
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = end + 1;
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

Result<PublicKey, std::string> key_from_line(std::string_view line) {
    auto raw = base64::decode(line);
    if (!raw || raw->size() != 42) return err(std::string("chave pública de atualização inválida"));
    if (raw->compare(0, 2, "Ed") != 0) return err(std::string("chave pública de atualização de tipo desconhecido"));
    PublicKey k;
    std::copy(raw->begin() + 2, raw->begin() + 10, k.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), k.key.begin());
    return k;
}

}  // namespace

std::string key_id_text(const std::array<uint8_t, 8>& id) {
    std::string out;
    for (size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
    return out;
}

Result<PublicKey, std::string> parse_public_key(std::string_view setting) {
    if (setting.empty()) return err(std::string("nenhuma chave pública de atualização configurada"));
    if (setting.size() > 4096) return err(std::string("chave pública de atualização inválida"));
    std::string text(setting);
    if (!starts_with(text, kUntrusted)) {
        if (auto bare = key_from_line(setting); bare) return bare;
        auto decoded = base64::decode(setting);
        if (!decoded) return err(std::string("chave pública de atualização inválida"));
        text = std::move(*decoded);
    }
    auto lines = lines_of(text);
    if (lines.size() != 2 || !starts_with(lines[0], kUntrusted))
        return err(std::string("chave pública de atualização inválida"));
    return key_from_line(lines[1]);
}

Result<Signature, std::string> parse_signature(std::string_view input) {
    const std::string bad = "assinatura do pacote ilegível";
    if (input.size() > kMaxSignatureText * 2) return err(bad);
    std::string text(input);
    if (!starts_with(text, kUntrusted)) {
        std::string compact;
        for (char c : input) {
            if (c != '\n' && c != '\r') compact.push_back(c);
        }
        auto decoded = base64::decode(compact);
        if (!decoded) return err(bad);
        text = std::move(*decoded);
    }
    if (text.size() > kMaxSignatureText) return err(bad);
    auto lines = lines_of(text);
    if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted)) return err(bad);
    auto raw = base64::decode(lines[1]);
    if (!raw || raw->size() != 74) return err(bad);
    Signature s;
    if (raw->compare(0, 2, "ED") == 0) s.prehashed = true;
    else if (raw->compare(0, 2, "Ed") != 0) return err(std::string("algoritmo de assinatura desconhecido"));
    std::copy(raw->begin() + 2, raw->begin() + 10, s.key_id.begin());
    std::copy(raw->begin() + 10, raw->end(), s.signature.begin());
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64::decode(lines[3]);
    if (!global || global->size() != 64) return err(bad);
    std::copy(global->begin(), global->end(), s.global_signature.begin());
    return s;
}

Status verify(const PublicKey& key, const Signature& sig, std::string_view message) {
    if (!sodium_ready()) return err(std::string("não consegui iniciar a verificação de assinaturas"));
    if (sig.key_id != key.key_id)
        return err(fmt::format("o pacote foi assinado com outra chave (id {}, esperado {})", key_id_text(sig.key_id),
                               key_id_text(key.key_id)));
    std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
    const unsigned char* signed_bytes = reinterpret_cast<const unsigned char*>(message.data());
    unsigned long long signed_len = message.size();
    if (sig.prehashed) {
        crypto_generichash_state st;
        crypto_generichash_init(&st, nullptr, 0, hash.size());
        crypto_generichash_update(&st, signed_bytes, signed_len);
        crypto_generichash_final(&st, hash.data(), hash.size());
        signed_bytes = hash.data();
        signed_len = hash.size();
    }
    if (crypto_sign_verify_detached(sig.signature.data(), signed_bytes, signed_len, key.key.data()) != 0)
        return err(std::string("a assinatura do pacote não confere"));
    std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global_message += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0)
        return err(std::string("o comentário confiável da assinatura não confere"));
    return {};
}

}  // namespace zt::update::minisign
