/*
 * Knows the Windows default of each setting the program can restore and finds which of them have
 * been changed. For the change list, the registry is read into one Leituras snapshot, the snapshot
 * is judged against the defaults, services this Windows lacks are dropped, and the rest is sorted
 * by risk and turned into JSON. For a restore, the same identifiers are filtered and turned into
 * the writes that bring the defaults back, with a title for each backed-up item. Those identifier
 * strings tie the two sides together, so they must be spelled alike in each function. Nothing here
 * writes to the registry or changes a service.
 */
#include "agent/restore/catalog.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/scan/registry_read.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/registry.h"
#include "platform/services.h"

namespace zt::padrao {

namespace {

using reg::Hive;
using scan::registry_read_dword;
using scan::registry_read_string;

// These paths carry no hive. kGameBarChave is used under the current user, the others under the
// local machine; each read and its matching write must name the same one.
constexpr std::string_view kPrioridadeChave = "SYSTEM\\CurrentControlSet\\Control\\PriorityControl";
constexpr std::string_view kPerfilChave = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";
constexpr std::string_view kJogosChave =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile\\Tasks\\Games";
constexpr std::string_view kDefenderChave = "SOFTWARE\\Policies\\Microsoft\\Windows Defender";
constexpr std::string_view kTempoRealChave = "SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Real-Time Protection";
constexpr std::string_view kUpdateChave = "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsUpdate\\AU";
constexpr std::string_view kMemoriaChave = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
constexpr std::string_view kMouseChave = "SYSTEM\\CurrentControlSet\\Services\\mouclass\\Parameters";
constexpr std::string_view kTecladoChave = "SYSTEM\\CurrentControlSet\\Services\\kbdclass\\Parameters";
constexpr std::string_view kGameBarChave = "Software\\Microsoft\\GameBar";
constexpr std::string_view kThrottlingChave = "SYSTEM\\CurrentControlSet\\Control\\Power\\PowerThrottling";
constexpr std::string_view kKernelChave = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\kernel";
constexpr std::string_view kDwmChave = "SOFTWARE\\Microsoft\\Windows\\Dwm";

// Both builds and recognises service identifiers. No identifier of a plain setting may begin with
// it, or escritas_padrao and titulo_do_item would look it up as a service.
constexpr std::string_view kServicoPrefixo = "servico-";

// Each row holds the service name, the title, the explanation, the default start number, the risk
// and whether the change comes ticked. The row index is also the index into Leituras::servicos, so
// both loops over kServicos rely on this order. A row beyond kServicos does not compile, but one
// too few compiles and leaves an empty row at the end. Rows of equal risk are shown in the order
// they have here.
const std::array<ServicoPadrao, kServicos> kTabela = {{
    {"wuauserv", "Windows Update desligado",
     "Sem ele o PC para de receber correções de segurança e drivers. Desligar não dá FPS.", 3, Risco::Alto, true},
    {"Audiosrv", "Serviço de áudio desligado", "É o som do Windows. Desligado, áudio e microfone podem falhar.", 2,
     Risco::Alto, true},
    {"AudioEndpointBuilder", "Dispositivos de áudio desligados",
     "Detecta fones e microfones. Desligado, o áudio pode sumir.", 2, Risco::Alto, true},
    {"BITS", "Transferência em segundo plano desligada",
     "Usado pelo Windows Update e pela Microsoft Store para baixar com calma, sem pesar.", 3, Risco::Medio, true},
    {"SysMain", "SysMain (Superfetch) desligado",
     "Deixa na memória o que você mais abre, para carregar mais rápido. Desligado, jogos e apps demoram mais para "
     "abrir.",
     2, Risco::Medio, true},
    {"XblAuthManager", "Login do Xbox desligado", "Jogos da Microsoft Store e do Game Pass precisam dele para entrar.",
     3, Risco::Medio, true},
    {"XblGameSave", "Salvamento na nuvem do Xbox desligado", "Guarda o progresso dos jogos do Game Pass na nuvem.", 3,
     Risco::Medio, true},
    {"XboxNetApiSvc", "Rede do Xbox desligada", "Multiplayer de jogos da Microsoft Store depende dele.", 3,
     Risco::Medio, true},
    {"XboxGipSvc", "Acessórios Xbox desligados", "Controle de Xbox e acessórios usam este serviço.", 3, Risco::Medio,
     true},
    {"bthserv", "Bluetooth desligado", "Fones, controles e mouses sem fio por Bluetooth deixam de conectar.", 3,
     Risco::Medio, true},
    {"WSearch", "Pesquisa do Windows desligada",
     "A busca do menu Iniciar fica lenta ou não acha arquivos. Só indexa quando o PC está parado.", 2, Risco::Baixo,
     true},
    {"WerSvc", "Relatório de erros desligado",
     "Sem ele o Windows não registra por que um jogo fechou sozinho, e o suporte fica no escuro.", 3, Risco::Baixo,
     true},
    {"DPS", "Diagnóstico do Windows desligado", "Usado pelos solucionadores de problemas de rede, som e vídeo.", 2,
     Risco::Baixo, true},
    {"Spooler", "Impressão desligada", "Só faz falta se você usa impressora. Muita gente desliga de propósito.", 2,
     Risco::Baixo, false},
}};

// The one row whose start is delayed by default.
constexpr std::string_view kAtrasado = "WSearch";

// The false marks the target as not per-user. The views are copied into strings, so the write does
// not depend on the caller's text.
Escrita reg_hklm(std::string_view chave, std::string_view nome, Valor v) {
    return Escrita{AlvoReg{false, std::string(chave), std::string(nome)}, std::move(v)};
}

// Lower case gives one spelling per service: "WSearch" becomes "servico-wsearch".
std::string servico_id(std::string_view nome) { return std::string(kServicoPrefixo) + text::ascii_lower(nome); }

std::optional<uint32_t> hklm_dword(std::string_view chave, std::string_view nome) {
    return registry_read_dword(Hive::LocalMachine, chave, nome);
}

// PagingFiles as RegGetValueW restricted to REG_MULTI_SZ gives it: split at every zero unit,
// empty pieces dropped.
std::optional<std::vector<std::string>> ler_multi(std::string_view chave, std::string_view nome) {
    // No value and an empty list stay apart: the first returns nullopt, the second an empty
    // vector. The verdict on the paging file depends on it, since only the empty list counts as
    // turned off.
    auto units = reg::read_multi_sz(Hive::LocalMachine, chave, nome);
    if (!units) return std::nullopt;
    std::vector<std::string> out;
    size_t start = 0;
    // Runs one step past the last unit so that a final piece with no zero after it is still
    // closed; the bounds test comes first, which keeps that step from indexing out of range. With
    // the units a, 0, 0, b: "a" is taken at 1, the empty piece at 2 is dropped, and "b" is taken
    // at 4.
    for (size_t i = 0; i <= units->size(); ++i) {
        if (i < units->size() && (*units)[i] != u'\0') continue;
        if (i > start) out.push_back(text::utf16_to_utf8(std::u16string_view(*units).substr(start, i - start)));
        start = i + 1;
    }
    return out;
}

std::string numero_ou_traco(const std::optional<uint32_t>& v) { return v ? std::to_string(*v) : "-"; }
std::string texto_ou_traco(const std::optional<std::string>& v) { return v ? *v : "-"; }

// The service row an identifier "servico-<name>" names, or none.
const ServicoPadrao* servico_do_id(std::string_view id) {
    // The name is compared without ASCII case because identifiers are in lower case and the table
    // is not. The bare prefix leaves an empty name, which matches no service. The returned pointer
    // is into the constant table, so it stays valid for the whole run.
    if (!id.starts_with(kServicoPrefixo)) return nullptr;
    const std::string_view nome = id.substr(kServicoPrefixo.size());
    for (const auto& s : kTabela)
        if (text::iequals_ascii(s.nome, nome)) return &s;
    return nullptr;
}

}  // namespace

// These words go into the JSON as the risk. The return after the switch covers a number outside
// the enumeration and gives the mildest word.
std::string_view risco_nome(Risco r) {
    switch (r) {
        case Risco::Alto: return "alto";
        case Risco::Medio: return "medio";
        case Risco::Baixo: return "baixo";
    }
    return "baixo";
}

// Numbers follow the Start value of a Windows service. One outside 0 to 4 is shown as it is, so 7
// becomes "7".
std::string nome_inicio(uint32_t v) {
    switch (v) {
        case 0: return "boot";
        case 1: return "sistema";
        case 2: return "automático";
        case 3: return "manual";
        case 4: return "desligado";
        default: return std::to_string(v);
    }
}

// The full set of identifiers that ids_conhecidos lets through. A new setting has to be added here
// as well as in the readings, the verdicts, the default writes and the titles; left out here, it
// could be offered and then dropped from the request to restore it.
const std::vector<std::string>& ids_padrao() {
    // Built on the first call and kept, so the returned reference stays valid. Service identifiers
    // are derived from the table and need no list of their own.
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> out = {"prioridade",   "responsividade", "rede-throttling",  "mmcss-jogos",
                                        "defender-politica", "update-politica", "paginacao", "fila-entrada",
                                        "modo-de-jogo", "power-throttling", "timer-global",   "mpo"};
        for (const auto& s : kTabela) out.push_back(servico_id(s.nome));
        return out;
    }();
    return ids;
}

// Keeps the order and the repetitions of the request and silently drops what is not known. The
// match is exact: "servico-WSearch" is dropped here, although the service lookup itself ignores
// case.
std::vector<std::string> ids_conhecidos(const std::vector<std::string>& pedidos) {
    const auto& todos = ids_padrao();
    std::vector<std::string> out;
    for (const auto& id : pedidos)
        if (std::find(todos.begin(), todos.end(), id) != todos.end()) out.push_back(id);
    return out;
}

// Gives the writes that put a setting at its default, or an empty list for an unknown identifier.
// The values must be ones julgar does not report, or a restored setting would be offered again.
std::vector<Escrita> escritas_padrao(std::string_view id) {
    if (id.starts_with(kServicoPrefixo)) {
        const ServicoPadrao* s = servico_do_id(id);
        if (!s) return {};
        // The name comes from the table, not from the identifier, so its original capitals return.
        // For "servico-wsearch" this gives start 2 with the delayed flag set; the other services
        // get the flag cleared.
        return {Escrita{AlvoServico{std::string(s->nome)}, Inicio{s->inicio, s->nome == kAtrasado}}};
    }
    if (id == "prioridade") return {reg_hklm(kPrioridadeChave, "Win32PrioritySeparation", Dword{2})};
    if (id == "responsividade") return {reg_hklm(kPerfilChave, "SystemResponsiveness", Dword{20})};
    if (id == "rede-throttling") return {reg_hklm(kPerfilChave, "NetworkThrottlingIndex", Dword{10})};
    // Only the two texts that julgar compares are written. The Priority and GPU Priority numbers
    // are shown to the user but left alone.
    if (id == "mmcss-jogos")
        return {reg_hklm(kJogosChave, "Scheduling Category", Sz{"Medium"}),
                reg_hklm(kJogosChave, "SFIO Priority", Sz{"Normal"})};
    // The default of a policy is to have no value at all, so the write asks for absence instead of
    // a zero. The same holds for the other settings that use Ausente.
    if (id == "defender-politica")
        return {reg_hklm(kDefenderChave, "DisableAntiSpyware", Ausente{}),
                reg_hklm(kTempoRealChave, "DisableRealtimeMonitoring", Ausente{})};
    if (id == "update-politica") return {reg_hklm(kUpdateChave, "NoAutoUpdate", Ausente{})};
    // A list with one non-blank entry is enough for julgar to stop reporting the paging file as
    // off.
    if (id == "paginacao") return {reg_hklm(kMemoriaChave, "PagingFiles", Multi{{"?:\\pagefile.sys"}})};
    // Both queues are written even when only one of them differs, because they share one
    // identifier.
    if (id == "fila-entrada")
        return {reg_hklm(kMouseChave, "MouseDataQueueSize", Dword{100}),
                reg_hklm(kTecladoChave, "KeyboardDataQueueSize", Dword{100})};
    // The one write under the current user, matching the hive ler_leituras reads it from.
    if (id == "modo-de-jogo")
        return {Escrita{AlvoReg{true, std::string(kGameBarChave), "AutoGameModeEnabled"}, Dword{1}}};
    if (id == "power-throttling") return {reg_hklm(kThrottlingChave, "PowerThrottlingOff", Ausente{})};
    if (id == "timer-global") return {reg_hklm(kKernelChave, "GlobalTimerResolutionRequests", Ausente{})};
    if (id == "mpo") return {reg_hklm(kDwmChave, "OverlayTestMode", Ausente{})};
    return {};
}

// True as soon as one identifier in the list needs a restart, false for an empty list. The set
// repeats the reinicia flags given in julgar, so a change to one must be made in the other.
bool precisa_reiniciar(const std::vector<std::string>& ids) {
    static constexpr std::string_view kReinicia[] = {"prioridade",   "paginacao",    "mpo",
                                                     "fila-entrada", "timer-global", "defender-politica"};
    for (const auto& id : ids)
        for (auto r : kReinicia)
            if (id == r) return true;
    return false;
}

// Fills in what most settings have in common: the first true is admin, the last is marcado. They
// are set by position, so the order of the members of Alteracao matters. A setting that differs
// changes the field after the call.
Alteracao alteracao_nova(std::string id, std::string titulo, std::string o_que_e, std::string atual, std::string padrao,
                         Risco risco, bool reinicia) {
    return Alteracao{std::move(id), std::move(titulo), std::move(o_que_e), std::move(atual), std::move(padrao),
                     risco,         true,             reinicia,           true};
}

// Sorts by the numeric value of Risco, so the order of the enumerators decides which risk comes
// first. The sort is stable: within one risk the order in which julgar found the changes is kept.
void ordenar_por_risco(std::vector<Alteracao>& lista) {
    std::stable_sort(lista.begin(), lista.end(), [](const Alteracao& a, const Alteracao& b) {
        return static_cast<int>(a.risco) < static_cast<int>(b.risco);
    });
}

// Takes all readings before anything is judged, so julgar can work on a plain value with no access
// to the machine. A reading that gave no value stays empty in the snapshot.
Leituras ler_leituras() {
    Leituras l;
    l.prioridade = hklm_dword(kPrioridadeChave, "Win32PrioritySeparation");
    l.responsividade = hklm_dword(kPerfilChave, "SystemResponsiveness");
    l.rede_throttling = hklm_dword(kPerfilChave, "NetworkThrottlingIndex");
    // This number and the GPU one only fill the text shown for the Games profile; they never cause
    // a report.
    l.jogos_prioridade = hklm_dword(kJogosChave, "Priority");
    l.jogos_gpu = hklm_dword(kJogosChave, "GPU Priority");
    l.jogos_categoria = registry_read_string(Hive::LocalMachine, kJogosChave, "Scheduling Category");
    l.jogos_disco = registry_read_string(Hive::LocalMachine, kJogosChave, "SFIO Priority");
    // The key path and the name are joined with nothing between them, so kServicosChave has to end
    // in a backslash. Index i must stay the same as in kTabela, where julgar looks up the row.
    for (size_t i = 0; i < kServicos; ++i)
        l.servicos[i] = hklm_dword(std::string(kServicosChave) + std::string(kTabela[i].nome), "Start");
    l.defender_antispyware = hklm_dword(kDefenderChave, "DisableAntiSpyware");
    l.defender_tempo_real = hklm_dword(kTempoRealChave, "DisableRealtimeMonitoring");
    l.update_sem_auto = hklm_dword(kUpdateChave, "NoAutoUpdate");
    l.paginacao = ler_multi(kMemoriaChave, "PagingFiles");
    l.fila_mouse = hklm_dword(kMouseChave, "MouseDataQueueSize");
    l.fila_teclado = hklm_dword(kTecladoChave, "KeyboardDataQueueSize");
    // Read for the user the process runs as, unlike the rest of the snapshot.
    l.modo_de_jogo = registry_read_dword(Hive::CurrentUser, kGameBarChave, "AutoGameModeEnabled");
    l.power_throttling = hklm_dword(kThrottlingChave, "PowerThrottlingOff");
    l.timer_global = hklm_dword(kKernelChave, "GlobalTimerResolutionRequests");
    l.mpo = hklm_dword(kDwmChave, "OverlayTestMode");
    return l;
}

// The titles the change list shows (one per setting; two variants for responsividade).
constexpr const char* kTituloPrioridade = "Prioridade do processador alterada";
// These titles are constants because julgar and titulo_do_item both use them: a change keeps the
// same name in the list of changes and in a backup. This one and the next belong to the same
// identifier and are chosen by value.
constexpr const char* kTituloAgendadorDesligado = "Agendador multimídia desligado (MMCSS)";
constexpr const char* kTituloReserva = "Reserva do sistema alterada (MMCSS)";
constexpr const char* kTituloRede = "Controle de rede do áudio/vídeo alterado";
constexpr const char* kTituloJogos = "Perfil \"Games\" do Windows alterado";
constexpr const char* kTituloDefender = "Antivírus do Windows desligado por política";
constexpr const char* kTituloUpdate = "Atualizações automáticas bloqueadas por política";
constexpr const char* kTituloPaginacao = "Arquivo de paginação desligado";
constexpr const char* kTituloFila = "Fila do mouse e do teclado reduzida";
constexpr const char* kTituloModoDeJogo = "Modo de Jogo do Windows desligado";
constexpr const char* kTituloThrottling = "Economia de energia de apps em segundo plano desligada";
constexpr const char* kTituloTimer = "Resolução de timer global forçada";
constexpr const char* kTituloMpo = "Sobreposição de vídeo (MPO) desligada";

// Compares the snapshot with the defaults and returns one entry for each changed setting, in the
// order of the checks. An empty reading never makes an entry by itself, since a value that is not
// there is not taken as a change.
std::vector<Alteracao> julgar(const Leituras& l) {
    std::vector<Alteracao> out;
    // Two values count as untouched, 2 and 38, though a restore writes 2. Others are shown in both
    // bases: 26 appears as "26 (0x1A)".
    if (l.prioridade && *l.prioridade != 2 && *l.prioridade != 38)
        out.push_back(alteracao_nova(
            "prioridade", kTituloPrioridade,
            "Win32PrioritySeparation muda quanto tempo cada programa usa o processador. Valores de tutoriais "
            "costumam causar engasgo e travadas no áudio.",
            fmt::format("{} (0x{:X})", *l.prioridade, *l.prioridade), "2 (padrão)", Risco::Medio, true));
    // A value below 10 or above 100 is not reported at all.
    if (l.responsividade && *l.responsividade >= 10 && *l.responsividade <= 100) {
        // Integer division rounds down to a multiple of ten: 25 counts as 20 and is not reported,
        // while 19 counts as 10 and is. The entry shows the value as read, not the rounded one.
        const uint32_t arredondado = *l.responsividade / 10 * 10;
        // Since the range ends at 100, only exactly 100 gets here. That is why titulo_do_item can
        // tell the two titles apart by comparing with 100.
        if (arredondado == 100)
            out.push_back(alteracao_nova("responsividade", kTituloAgendadorDesligado,
                                         "SystemResponsiveness em 100 desliga o agendador que protege áudio e vídeo. "
                                         "Pode causar estalos no som e no microfone.",
                                         std::to_string(*l.responsividade), "20", Risco::Medio, false));
        else if (arredondado != 20)
            out.push_back(alteracao_nova("responsividade", kTituloReserva,
                                         "SystemResponsiveness diz quanto do processador fica reservado para tarefas "
                                         "de fundo, como áudio e rede. Mudar isso não dá FPS em PCs atuais.",
                                         std::to_string(*l.responsividade), "20", Risco::Baixo, false));
    }
    // The largest 32-bit value gets its own text because 4294967295 would tell the reader nothing;
    // other numbers are shown as they are.
    if (l.rede_throttling && *l.rede_throttling != 10)
        out.push_back(alteracao_nova(
            "rede-throttling", kTituloRede,
            "NetworkThrottlingIndex protege áudio e vídeo de picos de rede. O tweak famoso não melhora o ping em PCs "
            "atuais.",
            *l.rede_throttling == 0xFFFFFFFFu ? std::string("desligado (ffffffff)") : std::to_string(*l.rede_throttling),
            "10", Risco::Baixo, false));
    // A missing text is not a change, and neither is one that differs only in case, such as
    // "medium". A changed GPU number alone reports nothing; once one of the two texts differs, all
    // four readings are shown, with "-" for a missing one.
    const bool categoria = l.jogos_categoria && !text::iequals_ascii(*l.jogos_categoria, "Medium");
    const bool disco = l.jogos_disco && !text::iequals_ascii(*l.jogos_disco, "Normal");
    if (categoria || disco)
        out.push_back(alteracao_nova(
            "mmcss-jogos", kTituloJogos,
            "Só vale para os poucos jogos que pedem esse perfil, e a Microsoft diz que parte destes valores nem é "
            "usada. Categoria \"High\" pode tirar tempo do áudio.",
            fmt::format("prioridade {}, GPU {}, categoria {}, disco {}", numero_ou_traco(l.jogos_prioridade),
                        numero_ou_traco(l.jogos_gpu), texto_ou_traco(l.jogos_categoria), texto_ou_traco(l.jogos_disco)),
            "categoria Medium, disco Normal", Risco::Baixo, false));
    for (size_t i = 0; i < kServicos; ++i) {
        // Comparing an empty optional with 4 gives unequal, so a service with no Start value is
        // passed over together with the ones that are not disabled.
        if (l.servicos[i] != 4u) continue;
        const ServicoPadrao& s = kTabela[i];
        // Built directly instead of through alteracao_nova because the tick comes from the table:
        // the print spooler, for one, starts unticked. The default is shown by name, so a start of
        // 3 reads "manual".
        out.push_back(Alteracao{servico_id(s.nome), std::string(s.titulo), std::string(s.o_que_e), "desligado",
                                nome_inicio(s.inicio), s.risco, true, false, s.marcado});
    }
    // Either policy is enough, and only the value 1 counts; a zero or a missing value is no
    // report. Both are removed together on restore.
    if (l.defender_antispyware == 1u || l.defender_tempo_real == 1u)
        out.push_back(alteracao_nova("defender-politica", kTituloDefender,
                                     "Um script desligou o Microsoft Defender pelo registro. O PC fica sem proteção e "
                                     "não ganha FPS com isso.",
                                     "desligado", "ligado (sem a política)", Risco::Alto, true));
    if (l.update_sem_auto == 1u)
        out.push_back(alteracao_nova("update-politica", kTituloUpdate,
                                     "O PC deixa de receber correções de segurança e de drivers.", "bloqueadas",
                                     "automáticas (sem a política)", Risco::Alto, false));
    // none_of is true for an empty list, so a list with no entries and one with only blank entries
    // both mean the paging file is off. The test for a value comes first: without one nothing is
    // reported.
    if (l.paginacao && std::none_of(l.paginacao->begin(), l.paginacao->end(),
                                    [](const std::string& e) { return !text::trim(e).empty(); }))
        out.push_back(alteracao_nova("paginacao", kTituloPaginacao,
                                     "Sem ele, quando a memória enche o jogo fecha sozinho ou o Windows trava. Não "
                                     "deixa nada mais rápido.",
                                     "desligado", "gerenciado pelo Windows", Risco::Alto, true));
    // One queue that differs is enough. The other is shown as 100 when it has no value, so a mouse
    // queue of 16 and no keyboard value read "mouse 16, teclado 100".
    if ((l.fila_mouse && *l.fila_mouse != 100) || (l.fila_teclado && *l.fila_teclado != 100))
        out.push_back(alteracao_nova("fila-entrada", kTituloFila,
                                     "Fila pequena demais pode perder cliques e teclas em movimentos rápidos. Não "
                                     "reduz o input lag.",
                                     fmt::format("mouse {}, teclado {}", l.fila_mouse.value_or(100),
                                                 l.fila_teclado.value_or(100)),
                                     "mouse 100, teclado 100", Risco::Medio, true));
    if (l.modo_de_jogo == 0u) {
        Alteracao a = alteracao_nova("modo-de-jogo", kTituloModoDeJogo,
                                     "Vem ligado de fábrica e ajuda o Windows a dar prioridade ao jogo. Muitos "
                                     "tutoriais desligam sem motivo.",
                                     "desligado", "ligado", Risco::Baixo, false);
        // The value lives under the current user, so restoring it does not need administrator
        // rights, unlike the other entries.
        a.admin = false;
        out.push_back(std::move(a));
    }
    if (l.power_throttling == 1u)
        out.push_back(alteracao_nova("power-throttling", kTituloThrottling,
                                     "Em notebook, gasta mais bateria e esquenta mais. O jogo em primeiro plano nunca "
                                     "é limitado por isso.",
                                     "desligada", "ligada (padrão)", Risco::Baixo, false));
    if (l.timer_global == 1u)
        out.push_back(alteracao_nova("timer-global", kTituloTimer,
                                     "Faz um programa mudar o relógio do Windows inteiro. Aumenta consumo e pode causar "
                                     "engasgo.",
                                     "ligada", "desligada (padrão)", Risco::Baixo, true));
    // Only the value 5 is reported, and the entry starts unticked because some users turn this off
    // to cure a flickering screen; restoring it has to be their choice.
    if (l.mpo == 5u) {
        Alteracao a = alteracao_nova("mpo", kTituloMpo,
                                     "Às vezes é desligada para corrigir tela piscando em placas NVIDIA. Se você "
                                     "desligou por isso, mantenha.",
                                     "desligada", "ligada (padrão)", Risco::Baixo, true);
        a.marcado = false;
        out.push_back(std::move(a));
    }
    return out;
}

// Names an item from a backup, where only the identifier and the values from before the restore
// are at hand. An identifier that is not known, a service included, is returned as it is, so an
// item always has some title.
std::string titulo_do_item(const ItemBackup& item) {
    const std::string_view id = item.id;
    if (id.starts_with(kServicoPrefixo)) {
        const ServicoPadrao* s = servico_do_id(id);
        return s ? std::string(s->titulo) : item.id;
    }
    // The old value picks the title julgar showed: 100 means the scheduler was off. An item with
    // no writes, or with no number among them, gets the title about the reserve.
    if (id == "responsividade") {
        for (const auto& e : item.antes)
            if (const auto* d = std::get_if<Dword>(&e.valor); d && d->v == 100)
                return std::string(kTituloAgendadorDesligado);
        return std::string(kTituloReserva);
    }
    static const std::pair<std::string_view, std::string_view> kTitulos[] = {
        {"prioridade", kTituloPrioridade},   {"rede-throttling", kTituloRede},      {"mmcss-jogos", kTituloJogos},
        {"defender-politica", kTituloDefender}, {"update-politica", kTituloUpdate}, {"paginacao", kTituloPaginacao},
        {"fila-entrada", kTituloFila},       {"modo-de-jogo", kTituloModoDeJogo},   {"power-throttling", kTituloThrottling},
        {"timer-global", kTituloTimer},      {"mpo", kTituloMpo},
    };
    for (const auto& [chave, titulo] : kTitulos)
        if (chave == id) return std::string(titulo);
    return item.id;
}

// Reads, judges, filters and sorts in one call. It asks the service manager only when the list
// holds a service, so a machine with no disabled service in the table never opens that connection.
std::vector<Alteracao> alteracoes_coletar() {
    auto lista = julgar(ler_leituras());
    // A service key whose Start reads disabled for a service the service manager does not have (a
    // key left behind, or written by a tweak for a service this Windows lacks) has nothing to
    // restore: a restore counts it done and it would stay offered. Any other answer keeps it.
    if (std::any_of(lista.begin(), lista.end(), [](const Alteracao& a) { return servico_do_id(a.id); })) {
        // When the service manager cannot be reached the list is left whole: a service is dropped
        // only on a clear answer that it does not exist.
        if (auto gerente = svc::connect()) {
            // Entries that are not services are kept without a query. For a service, opening it
            // with the right to query its status is only a test of existence, and a refusal for
            // lack of rights keeps the entry.
            std::erase_if(lista, [&](const Alteracao& a) {
                const ServicoPadrao* s = servico_do_id(a.id);
                if (!s) return false;
                auto aberto = svc::open(*gerente, s->nome, svc::access::query_status);
                return !aberto && aberto.error().code == svc::code::service_does_not_exist;
            });
        }
    }
    // Sorted last, on the entries that remain, before the list is handed out.
    ordenar_por_risco(lista);
    return lista;
}

// Writes the entries in list order, so the risk order survives into the JSON. Key names differ
// from the member names in one place: o_que_e becomes "oQueE". The risk goes out as a word, not as
// its number, and an empty list gives an empty array.
std::string alteracoes_json(const std::vector<Alteracao>& lista) {
    json::Json arr = json::Json::array();
    for (const auto& a : lista)
        arr.push_back(json::Json{{"id", a.id},
                                 {"titulo", a.titulo},
                                 {"oQueE", a.o_que_e},
                                 {"atual", a.atual},
                                 {"padrao", a.padrao},
                                 {"risco", risco_nome(a.risco)},
                                 {"admin", a.admin},
                                 {"reinicia", a.reinicia},
                                 {"marcado", a.marcado}});
    return json::dump(arr);
}

}  // namespace zt::padrao
