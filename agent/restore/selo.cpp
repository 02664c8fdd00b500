#include "agent/restore/selo.h"

#include "common/sha256.h"
#include "common/winpath.h"

namespace zt::padrao {

namespace {

// The text sealed: what it is, the file's name and its bytes.
std::string selado(std::string_view nome, std::string_view bytes) {
    std::string out = "zantor-padrao-backup/1\n";
    out += nome;
    out += '\n';
    out += bytes;
    return out;
}

}  // namespace

std::string caminho_selo(std::string_view backup) { return winpath::with_extension(backup, "selo"); }

std::string selo_de(const secret::AdminSecret& chave, std::string_view nome, std::string_view bytes) {
    return sha256::hex(sha256::hmac(chave, selado(nome, bytes)));
}

bool selo_confere(const secret::AdminSecret& chave, std::string_view nome, std::string_view bytes, std::string_view selo) {
    auto d = sha256::digest_of_hex(selo);
    return d && sha256::hmac_valid(chave, selado(nome, bytes), *d);
}

}  // namespace zt::padrao
