#include "agent/restore/seal.h"

#include <vector>

#include "common/sha256.h"
#include "common/winpath.h"

namespace zt::padrao {

namespace {

// The text sealed: what it is, the file's name and its bytes (seals of the earlier form).
std::string selado_v1(std::string_view nome, std::string_view bytes) {
    std::string out = "zantor-padrao-backup/1\n";
    out += nome;
    out += '\n';
    out += bytes;
    return out;
}

// The text sealed now: the key's fingerprint too, so the seal covers the line that names the key.
std::string selado(std::string_view impressao, std::string_view nome, std::string_view bytes) {
    std::string out = "zantor-padrao-backup/2\n";
    out += impressao;
    out += '\n';
    out += nome;
    out += '\n';
    out += bytes;
    return out;
}

// The last line: ties the fingerprint to the seal, so that a line changed alone in a seal made
// under a key this machine does not have reads as changed. (A seal made whole under another key,
// a forger's own included, still reads as another key's: nothing without that key tells them
// apart, and both are refused.)
std::string laco(std::string_view selo, std::string_view impressao) {
    std::string out = "zantor-padrao-selo/2\n";
    out += selo;
    out += '\n';
    out += impressao;
    return sha256::hex_of(out);
}

bool hmac_confere(const secret::AdminSecret& chave, std::string_view texto, std::string_view selo) {
    auto d = sha256::digest_of_hex(selo);
    return d && selo.size() == 64 && sha256::hmac_valid(chave, texto, *d);
}

bool hex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::vector<std::string_view> linhas(std::string_view texto) {
    std::vector<std::string_view> out;
    while (true) {
        const size_t quebra = texto.find('\n');
        out.push_back(texto.substr(0, quebra));
        if (quebra == std::string_view::npos || out.size() > 3) return out;
        texto.remove_prefix(quebra + 1);
    }
}

}  // namespace

std::string caminho_selo(std::string_view backup) { return winpath::with_extension(backup, "selo"); }

std::string selo_de(const secret::AdminSecret& chave, std::string_view nome, std::string_view bytes) {
    return sha256::hex(sha256::hmac(chave, selado_v1(nome, bytes)));
}

std::string impressao_da_chave(const secret::AdminSecret& chave) {
    return sha256::hex(sha256::hmac(chave, "zantor-padrao-chave/1"));
}

std::string texto_do_selo(const secret::AdminSecret& chave, std::string_view nome, std::string_view bytes) {
    const std::string impressao = impressao_da_chave(chave);
    const std::string selo = sha256::hex(sha256::hmac(chave, selado(impressao, nome, bytes)));
    return selo + "\n" + impressao + "\n" + laco(selo, impressao);
}

Conferencia conferir_selo(const secret::AdminSecret& chave, std::string_view nome, std::string_view bytes,
                          std::string_view texto) {
    const std::string nossa = impressao_da_chave(chave);
    const auto l = linhas(texto);
    switch (l.size()) {
        case 1:  // the seal alone
            return hmac_confere(chave, selado_v1(nome, bytes), l[0]) ? Conferencia::Confere : Conferencia::NaoConfere;
        case 2:  // the seal and the fingerprint beside it, which nothing covers: only this key's seal is told
            return l[1] == nossa && hmac_confere(chave, selado_v1(nome, bytes), l[0]) ? Conferencia::Confere
                                                                                      : Conferencia::NaoConfere;
        case 3: {
            const bool atado = hex64(l[1]) && l[2] == laco(l[0], l[1]);
            if (hmac_confere(chave, selado(nossa, nome, bytes), l[0]))
                return atado && l[1] == nossa ? Conferencia::Confere : Conferencia::NaoConfere;
            return atado && l[1] != nossa ? Conferencia::OutraChave : Conferencia::NaoConfere;
        }
        default: return Conferencia::NaoConfere;
    }
}

bool selo_confere(const secret::AdminSecret& chave, std::string_view nome, std::string_view bytes, std::string_view selo) {
    return conferir_selo(chave, nome, bytes, selo) == Conferencia::Confere;
}

}  // namespace zt::padrao
