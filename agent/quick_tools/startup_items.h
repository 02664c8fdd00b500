// Start-up items: what Windows starts at logon (the Run keys of both registry views and the two
// Startup folders), whether each is on (Explorer's StartupApproved values), a suggestion for each,
// and the switch for the items of the user's own account. Only the StartupApproved value is ever
// written; the Run value or the folder entry is never touched.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_fwd.h"
#include "common/result.h"
#include "platform/registry.h"

namespace zt::quick_tools {

enum class Origem : uint8_t { Usuario, Maquina, Maquina32, PastaUsuario, PastaTodos };
enum class Sugestao : uint8_t { PodeDesligar, DeixeLigado, Neutro };

std::string_view origem_nome(Origem o);
std::string_view sugestao_nome(Sugestao s);

struct ItemInicializacao {
    std::string nome;     // Run value name, or the folder entry's file name
    std::string comando;  // Run value data as stored, or the entry's full path
    Origem origem = Origem::Usuario;
    bool ligado = true;
    bool sem_admin = false;  // the user's own items: Usuario and PastaUsuario
    Sugestao sugestao = Sugestao::Neutro;
    std::string motivo;
};

struct Classificacao {
    Sugestao sugestao = Sugestao::Neutro;
    std::string_view motivo;
};
// The keep-on list first, then the turn-off list, on the name and command together.
Classificacao inicializacao_classificar(std::string_view nome, std::string_view comando);

// On when the value is missing or empty or bit 0 of its first byte is clear.
bool aprovado_ligado(const std::vector<uint8_t>* dados);
// The StartupApproved key (under the origin's hive) that holds the state of the origin's items.
std::string inicializacao_chave_aprovados(Origem o);
// The 12 bytes written: 2 (on) or 3 (off), three zeros, and when off the FILETIME of the change.
std::array<uint8_t, 12> aprovado_valor(bool ligar, uint64_t filetime);

// One Run value: name, type, data.
struct ValorRun {
    std::string nome;
    reg::Type tipo = reg::Type::None;
    std::vector<uint8_t> dados;
};
// The values of a key, at most 512, names up to 511 characters and data up to 8192 bytes.
std::vector<ValorRun> inicializacao_run(reg::Hive h, std::string_view chave);
// The StartupApproved values of the origin's key (empty when it cannot be opened).
std::vector<std::pair<std::string, std::vector<uint8_t>>> inicializacao_aprovados(Origem o);
// The entries of a Startup folder (desktop.ini left out), appended to itens.
void inicializacao_pasta(const std::optional<std::string>& pasta, Origem o, std::vector<ItemInicializacao>& itens);
// On first, then the items that can go, then by name lower-cased.
void inicializacao_ordenar(std::vector<ItemInicializacao>& itens);
// Every item, sorted; unreadable sources are skipped.
std::vector<ItemInicializacao> inicializacao_itens();

// Turns an item of the user's own account on or off.
Status inicializacao_definir(std::string_view nome, Origem origem, bool ligar);

// The page's "origem" argument: a variant name, or an object whose only key is one with null.
// The error is the reason of the host's argument refusal.
Result<Origem> origem_do_argumento(const json::Json& v);

// The array the page receives.
std::string inicializacao_json(const std::vector<ItemInicializacao>& itens);

}  // namespace zt::quick_tools
