/*
 * Builds the list of programs Windows starts at logon and switches the current user's own entries
 * on or off. inicializacao_itens reads three Run keys and two Startup folders, pairs each entry
 * with its StartupApproved bytes and a suggestion from two keyword tables, then sorts the result,
 * which inicializacao_json can turn into text. inicializacao_definir rebuilds that list to confirm
 * the entry still exists before it writes the twelve state bytes. Nothing is cached between calls.
 * The Origem value ties an entry to its state key, its hive and the right to change it.
 */
#include "agent/quick_tools/startup_items.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/json.h"
#include "common/text.h"
#include "common/unicode_lower.h"
#include "common/winpath.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace zt::quick_tools {

namespace {

using json::Json;
using reg::Hive;

constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kRun32 = "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kAprovados = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved";
constexpr uint32_t kMaxValores = 512;
constexpr uint32_t kMaxNome = 512;
constexpr uint32_t kMaxDados = 8192;

// Patterns may contain blanks or hyphens because they go through compacto before the comparison.
// motivo points at a literal, so the views handed out in Classificacao stay valid for the whole
// run.
struct Linha {
    std::initializer_list<std::string_view> padroes;
    std::string_view motivo;
};

// Searched from the top, and the first row with a matching pattern supplies the reason, so a
// specific row must stand above a general one that matches the same text.
const Linha kDeixeLigado[] = {
    {{"vgtray", "vanguard"}, "anti-cheat do Valorant (Vanguard)"},
    {{"faceit"}, "anti-cheat da FACEIT"},
    {{"easyanticheat", "battleye"}, "anti-cheat"},
    {{"securityhealth", "windowsdefender", "msmpeng"}, "Segurança do Windows"},
    {{"avast", "avgui", "kaspersky", "norton", "mcafee", "bitdefender", "egui.exe", "malwarebytes"}, "antivírus"},
    {{"realtek", "rtkaud", "rthdvcpl"}, "áudio da placa-mãe"},
    {{"nahimic"}, "áudio"},
    {{"nvidia", "nvbackend", "radeon", "amdrsserv"}, "placa de vídeo"},
    {{"amdnoisesuppression"}, "áudio da AMD"},
    {{"igfx"}, "vídeo integrado Intel"},
    {{"synaptics", "elantech"}, "touchpad"},
    {{"logitech", "lghub", "razer", "redragon", "corsair", "icue", "steelseries", "hyperx"},
     "software do periférico (DPI, macros, RGB)"},
    {{"wooting"}, "software do periférico"},
    {{"zantor"}, "o próprio Zantor (liga o Turbo quando o jogo abre)"},
};

// Reached only when no keep-on pattern matched: a name found here is still advised to stay on if
// its command contains a keep-on pattern.
const Linha kPodeDesligar[] = {
    {{"steam", "epicgames", "eadesktop", "origin.exe", "battle.net", "riotclient", "ubisoft", "upc.exe", "goggalaxy"},
     "abre quando você for jogar"},
    {{"discord"}, "abre quando quiser falar"},
    {{"spotify"}, "abre quando quiser ouvir"},
    {{"whatsapp", "telegram", "teams", "skype", "zoom"}, "abre quando precisar"},
    {{"onedrive", "dropbox", "googledrivefs"}, "sincronização em nuvem: os arquivos só sincronizam com ele aberto"},
    {{"adobe", "creative cloud"}, "abre quando usar o programa"},
    {{"ccleaner", "utorrent", "qbittorrent"}, "abre quando precisar"},
    {{"operabrowser", "operagx", "chrome", "msedge", "brave"}, "navegador: abre quando você abrir"},
    {{"overwolf"}, "abre quando precisar"},
};

// Lower-cased, without blanks, underscores and hyphens.
std::string compacto(std::string_view s) {
    std::string out;
    // Dropping these three ASCII bytes cannot split a UTF-8 sequence, whose bytes are all 0x80 or
    // above. "My-App_ 2" becomes "myapp2".
    for (char c : text::to_lower_unicode(s))
        if (c != ' ' && c != '_' && c != '-') out.push_back(c);
    return out;
}

struct Fonte {
    Hive raiz;
    std::string_view subchave;
};

// The state of the 32-bit Run key is in Run32 beside Run, not below WOW6432Node. Both folders
// share one subkey name, so only the hive tells them apart.
Fonte aprovados_de(Origem o) {
    switch (o) {
        case Origem::Usuario: return {Hive::CurrentUser, "Run"};
        case Origem::Maquina: return {Hive::LocalMachine, "Run"};
        case Origem::Maquina32: return {Hive::LocalMachine, "Run32"};
        case Origem::PastaUsuario: return {Hive::CurrentUser, "StartupFolder"};
        case Origem::PastaTodos: return {Hive::LocalMachine, "StartupFolder"};
    }
    return {Hive::CurrentUser, "Run"};
}

// The result points into lista and is valid while that vector stays unchanged. Case is ignored for
// ASCII letters only. nullptr means no state was found, which aprovado_ligado counts as on.
const std::vector<uint8_t>* aprovado_de(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& lista,
                                        std::string_view nome) {
    for (const auto& [n, dados] : lista)
        if (text::iequals_ascii(n, nome)) return &dados;
    return nullptr;
}

// Both origins keep their state under CurrentUser. inicializacao_definir relies on this when it
// writes to that hive without asking aprovados_de.
bool sem_admin(Origem o) { return o == Origem::Usuario || o == Origem::PastaUsuario; }

ItemInicializacao item(std::string nome, std::string comando, Origem o,
                       const std::vector<std::pair<std::string, std::vector<uint8_t>>>& aprovados) {
    ItemInicializacao i;
    // The state lookup and the classification read the strings, so both must come before the moves
    // below.
    i.ligado = aprovado_ligado(aprovado_de(aprovados, nome));
    const auto c = inicializacao_classificar(nome, comando);
    i.nome = std::move(nome);
    i.comando = std::move(comando);
    i.origem = o;
    i.sem_admin = sem_admin(o);
    i.sugestao = c.sugestao;
    i.motivo = std::string(c.motivo);
    return i;
}

// REG_SZ and REG_EXPAND_SZ data as text (not expanded, trailing zero characters removed).
std::string comando_de(const ValorRun& v) {
    // Other types give an empty command; the entry is still listed and is classified by its name
    // alone.
    if (v.tipo != reg::Type::Sz && v.tipo != reg::Type::ExpandSz) return {};
    std::u16string u(v.dados.size() / 2, u'\0');
    // Registry text is UTF-16 little-endian: bytes 0x41 0x00 give u'A'. The halved size rounds
    // down, so 5 bytes give 2 units and the last byte is ignored.
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<char16_t>(v.dados[2 * i] | (v.dados[2 * i + 1] << 8));
    while (!u.empty() && u.back() == u'\0') u.pop_back();
    return text::utf16_to_utf8(u);
}

constexpr std::string_view kVariantes = "`Usuario`, `Maquina`, `Maquina32`, `PastaUsuario`, `PastaTodos`";

}  // namespace

// These names are also an input format: origem_do_argumento compares against them, so a changed
// name alters what the page receives and what it may send. kVariantes repeats them for the error
// text.
std::string_view origem_nome(Origem o) {
    switch (o) {
        case Origem::Usuario: return "Usuario";
        case Origem::Maquina: return "Maquina";
        case Origem::Maquina32: return "Maquina32";
        case Origem::PastaUsuario: return "PastaUsuario";
        case Origem::PastaTodos: return "PastaTodos";
    }
    return "Usuario";
}

std::string_view sugestao_nome(Sugestao s) {
    switch (s) {
        case Sugestao::PodeDesligar: return "PodeDesligar";
        case Sugestao::DeixeLigado: return "DeixeLigado";
        case Sugestao::Neutro: return "Neutro";
    }
    return "Neutro";
}

Classificacao inicializacao_classificar(std::string_view nome, std::string_view comando) {
    // One joined text lets a folder in the command decide when the name says little: "Audio" with
    // "C:\My Vendor\a.exe" is searched as "audioc:\myvendor\a.exe".
    const std::string texto = compacto(fmt::format("{} {}", nome, comando));
    for (const auto& l : kDeixeLigado)
        for (auto p : l.padroes)
            if (texto.find(compacto(p)) != std::string::npos) return {Sugestao::DeixeLigado, l.motivo};
    for (const auto& l : kPodeDesligar)
        for (auto p : l.padroes)
            if (texto.find(compacto(p)) != std::string::npos) return {Sugestao::PodeDesligar, l.motivo};
    return {Sugestao::Neutro, {}};
}

std::string inicializacao_chave_aprovados(Origem o) {
    return fmt::format("{}\\{}", kAprovados, aprovados_de(o).subchave);
}

// The guards must come before the index, which needs at least one byte. 2 and 6 read as on, 3 and
// 7 as off.
bool aprovado_ligado(const std::vector<uint8_t>* dados) { return !dados || dados->empty() || ((*dados)[0] & 1) == 0; }

std::array<uint8_t, 12> aprovado_valor(bool ligar, uint64_t filetime) {
    std::array<uint8_t, 12> v{};
    v[0] = ligar ? 2 : 3;
    // The time is stored least significant byte first at offsets 4 to 11: 0x1122334455667788 puts
    // 0x88 in v[4] and 0x11 in v[11]. When turning on, these bytes keep their initial zeros.
    if (!ligar)
        for (size_t i = 0; i < 8; ++i) v[4 + i] = static_cast<uint8_t>(filetime >> (8 * i));
    return v;
}

// An unreadable key and an empty one give the same result. For StartupApproved this means a
// missing key leaves its entries on.
std::vector<ValorRun> inicializacao_run(Hive h, std::string_view chave) {
    std::vector<ValorRun> out;
    auto valores = reg::enum_values(h, chave, kMaxValores, kMaxNome, kMaxDados);
    if (!valores) return out;
    for (auto& v : *valores) out.push_back(ValorRun{std::move(v.name), v.value.type, std::move(v.value.data)});
    return out;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> inicializacao_aprovados(Origem o) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    for (auto& v : inicializacao_run(aprovados_de(o).raiz, inicializacao_chave_aprovados(o)))
        out.emplace_back(std::move(v.nome), std::move(v.dados));
    return out;
}

void inicializacao_pasta(const std::optional<std::string>& pasta, Origem o, std::vector<ItemInicializacao>& itens) {
    if (!pasta) return;
    auto entradas = fs::list_dir(*pasta);
    if (!entradas) return;
    // Read once for the whole folder. The value name is the file name with its extension, such as
    // "App.lnk".
    const auto aprovados = inicializacao_aprovados(o);
    for (const auto& e : *entradas) {
        if (text::iequals_ascii(e.name, "desktop.ini")) continue;
        itens.push_back(item(e.name, winpath::join(*pasta, e.name), o, aprovados));
    }
}

void inicializacao_ordenar(std::vector<ItemInicializacao>& itens) {
    // Lower-cased names are computed once here instead of in every comparison. The comparator
    // reads itens through the index, so no item may be moved out before the sort ends.
    std::vector<std::pair<std::string, size_t>> chaves;
    chaves.reserve(itens.size());
    for (size_t i = 0; i < itens.size(); ++i) chaves.emplace_back(text::to_lower_unicode(itens[i].nome), i);
    // Entries equal in all three keys keep the order in which they were gathered, so a name
    // present in both Run hives shows the user's entry first. DeixeLigado and Neutro rank alike.
    std::stable_sort(chaves.begin(), chaves.end(), [&](const auto& a, const auto& b) {
        const auto& x = itens[a.second];
        const auto& y = itens[b.second];
        if (x.ligado != y.ligado) return x.ligado;
        const bool px = x.sugestao == Sugestao::PodeDesligar, py = y.sugestao == Sugestao::PodeDesligar;
        if (px != py) return px;
        return a.first < b.first;
    });
    std::vector<ItemInicializacao> out;
    out.reserve(itens.size());
    for (const auto& c : chaves) out.push_back(std::move(itens[c.second]));
    itens = std::move(out);
}

std::vector<ItemInicializacao> inicializacao_itens() {
    std::vector<ItemInicializacao> itens;
    const std::pair<Origem, std::pair<Hive, std::string_view>> registros[] = {
        {Origem::Usuario, {Hive::CurrentUser, kRun}},
        {Origem::Maquina, {Hive::LocalMachine, kRun}},
        {Origem::Maquina32, {Hive::LocalMachine, kRun32}},
    };
    for (const auto& [o, fonte] : registros) {
        auto valores = reg::enum_values(fonte.first, fonte.second, kMaxValores, kMaxNome, kMaxDados);
        if (!valores) continue;
        const auto aprovados = inicializacao_aprovados(o);
        for (auto& v : *valores) {
            // The unnamed value is the key's default value and is not listed.
            if (v.name.empty()) continue;
            const ValorRun run{v.name, v.value.type, std::move(v.value.data)};
            // run has its own copy of the name and comando_de reads only type and data, so moving
            // v.name is harmless whichever argument is evaluated first.
            itens.push_back(item(std::move(v.name), comando_de(run), o, aprovados));
        }
    }
    // An unset variable gives nullopt, for which inicializacao_pasta adds nothing.
    const auto pasta = [](const char* variavel, std::string_view resto) -> std::optional<std::string> {
        auto base = env::get(variavel);
        if (!base) return std::nullopt;
        return winpath::join(*base, resto);
    };
    inicializacao_pasta(pasta("APPDATA", "Microsoft\\Windows\\Start Menu\\Programs\\Startup"), Origem::PastaUsuario, itens);
    inicializacao_pasta(pasta("ProgramData", "Microsoft\\Windows\\Start Menu\\Programs\\StartUp"), Origem::PastaTodos, itens);
    inicializacao_ordenar(itens);
    return itens;
}

Status inicializacao_definir(std::string_view nome, Origem origem, bool ligar) {
    if (!sem_admin(origem))
        return err(std::string("este item é de todos os usuários e só muda com administrador. Use o Gerenciador de "
                               "Tarefas → Aplicativos de inicialização."));
    // Listing again keeps an outdated page from creating a state value for an entry that has gone.
    // The origin is part of the match because one name can exist in several sources.
    const auto itens = inicializacao_itens();
    const bool listado = std::any_of(itens.begin(), itens.end(), [&](const ItemInicializacao& i) {
        return i.origem == origem && text::iequals_ascii(i.nome, nome);
    });
    if (!listado) return err(std::string("esse item não está mais na lista de inicialização"));
    const std::string chave = inicializacao_chave_aprovados(origem);
    if (auto r = reg::create_key(Hive::CurrentUser, chave); !r)
        return err(fmt::format("não consegui abrir StartupApproved: erro {}", r.error().code));
    // The number of 100 ns steps from 1601, where FILETIME starts, to 1970. It is the lowest time
    // recorded, even if the clock reads earlier.
    constexpr uint64_t kFiletime1970 = 116444736000000000ull;
    const auto valor = aprovado_valor(ligar, std::max(clk::filetime_now(), kFiletime1970));
    if (auto r = reg::set_value(Hive::CurrentUser, chave, nome, reg::Value::binary({valor.begin(), valor.end()})); !r)
        return err(fmt::format("não consegui gravar o estado: erro {}", r.error().code));
    return {};
}

Result<Origem> origem_do_argumento(const Json& v) {
    const auto por_nome = [](std::string_view n) -> Result<Origem> {
        for (auto o : {Origem::Usuario, Origem::Maquina, Origem::Maquina32, Origem::PastaUsuario, Origem::PastaTodos})
            if (origem_nome(o) == n) return o;
        return err(fmt::format("unknown variant `{}`, expected one of {}", n, kVariantes));
    };
    if (v.is_string()) return por_nome(v.get<std::string>());
    if (v.is_object()) {
        // This also refuses {}, so begin() below has an element to refer to.
        if (v.size() != 1) return err(std::string("invalid value: map, expected map with a single key"));
        auto o = por_nome(v.begin().key());
        // The key is judged before its value: {"X": 1} reports an unknown variant, not a wrong
        // type.
        if (!o) return o;
        if (!v.begin().value().is_null())
            return err(fmt::format("invalid type: {}, expected unit", json::describe(v.begin().value())));
        return o;
    }
    return err(fmt::format("invalid type: {}, expected a string or a map", json::describe(v)));
}

std::string inicializacao_json(const std::vector<ItemInicializacao>& itens) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    Json out = Json::array();
    for (const auto& i : itens) {
        Json j = Json::object();
        j["nome"] = i.nome;
        j["comando"] = i.comando;
        j["origem"] = std::string(origem_nome(i.origem));
        j["ligado"] = i.ligado;
        j["sem_admin"] = i.sem_admin;
        j["sugestao"] = std::string(sugestao_nome(i.sugestao));
        j["motivo"] = i.motivo;
        out.push_back(std::move(j));
    }
    return json::dump(out);
}

}  // namespace zt::quick_tools
