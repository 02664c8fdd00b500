/*
 * Turns what is left after the Turbo is switched off into Portuguese text for the user.
 * fim_respondido and fim_assumido each build a FimDoTurbo; fim_evento then writes it as JSON for
 * the page, and fim_palavras squeezes the same facts into a notification of limited length.
 * Neither builder fills f.outros or sets the state Incerto, so those come from the caller. Beside
 * this runs a process-wide register of open Windows prompts: PedindoPermissao objects enter and
 * leave it, and pedidos_alheios_abertos reads it under the same mutex. The remaining functions
 * word the menu label, the notice and the event for the time spent waiting to close.
 */
#include "app/desktop/end_words.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "platform/shell.h"

namespace zt::app {

namespace {

using Lista = std::vector<opt::TurboLeftover>;

// ---- The other tools' prompts ----

struct Pedidos {
    // Guards both fields below; hold it for every read or write of them.
    std::mutex m;
    // The last id given out. It is incremented before use, so the first id is 1.
    uint64_t proximo = 0;
    // Keyed by id and not by thread, so one thread can hold several entries and each object
    // removes just its own.
    std::map<uint64_t, std::pair<std::thread::id, PedidoAlheio>> abertos;
};

Pedidos& pedidos() {
    static auto* p = new Pedidos();  // threads left in a prompt outlive static destruction
    return *p;
}

// What a late "Sim" to that prompt does, in one sentence.
std::string_view frase_pedido(PedidoAlheio p) {
    switch (p) {
        case PedidoAlheio::Padrao:
            return "Um pedido de permissão do Windows para restaurar padrões ficou aberto: com Sim, eles são "
                   "restaurados, e \"Desfazer a última restauração\" volta atrás.";
        case PedidoAlheio::PadraoDesfazer:
            return "Um pedido de permissão do Windows para desfazer a restauração ficou aberto: com Sim, os valores "
                   "de antes voltam.";
        case PedidoAlheio::Dns:
            return "Um pedido de permissão do Windows para trocar o DNS ficou aberto: com Sim, ele é trocado, e "
                   "\"Voltar ao automático\" desfaz.";
        case PedidoAlheio::DnsVoltar:
            return "Um pedido de permissão do Windows para voltar o DNS ao automático ficou aberto: com Sim, ele volta.";
        case PedidoAlheio::DnsRepor:
            return "Um pedido de permissão do Windows para pôr de volta os servidores de DNS que você confirmou ficou "
                   "aberto: com Sim, eles voltam.";
        case PedidoAlheio::Dpc:
            return "Um pedido de permissão do Windows para medir a latência (DPC) ficou aberto: com Sim, a medição "
                   "roda e termina sozinha, sem mudar nada.";
        case PedidoAlheio::Prova:
            return "Um pedido de permissão do Windows para a Prova de FPS ficou aberto: com Sim, o medidor abre e "
                   "fecha na hora, sem medir nada.";
        case PedidoAlheio::FpsAoVivo:
            return "Um pedido de permissão do Windows para o FPS ao vivo ficou aberto: com Sim, o medidor abre e "
                   "fecha na hora, sem medir nada.";
    }
    // There is no default case above, so a value outside the listed ones ends here with no
    // sentence.
    return "";
}

// ---- Changes in words ----

// What each action changes, as the optimizer's page says it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kOQueMuda = {{
    {"A-PROC-PRIORITY", "prioridade do processador"},
    {"A-PROC-ECOQOS", "modo de eficiência"},
    {"A-PROC-CPUSET", "núcleos do processador"},
    {"A-PROC-MEMPRIO", "prioridade de memória"},
    {"A-PROC-WS-TRIM-COND", "memória em uso"},
    {"A-PWR-PLAN", "plano de energia"},
    {"A-GAME-MODE", "Modo de Jogo do Windows"},
    {"A-PWR-LATENCY", "economia de energia de USB e PCIe"},
    {"A-MOUSE-ACCEL-OFF", "aceleração do mouse"},
    {"A-GAMEDVR-OFF", "gravação do Xbox Game Bar"},
    {"A-PWR-PARK-RESTORE", "estacionamento de núcleos"},
    {"A-TEMP-QUARANTINE", "arquivos temporários antigos"},
    {"A-SVC-OEM-DISABLE", "serviço do fabricante"},
    {"A-SEC-TWEAKPACK-REVERT", "Memory Management"},
}};

// "<image> (<pid>)", a process target's label: the image alone.
std::optional<std::string_view> imagem_do_processo(std::string_view rotulo) {
    if (rotulo.size() < 4 || rotulo.back() != ')') return std::nullopt;
    const size_t abre = rotulo.rfind(" (");
    // The last " (" is taken, so "app (x86).exe (12)" keeps its inner parentheses. An index of 0
    // would leave an empty image name, so it is refused.
    if (abre == std::string_view::npos || abre == 0) return std::nullopt;
    // For "jogo.exe (1234)" the size is 15 and abre is 8, so the pid starts at 10 and has 15 - 8 -
    // 3 = 4 characters. The final ')' was checked above and cannot belong to " (", which keeps
    // this subtraction from going below zero.
    const std::string_view pid = rotulo.substr(abre + 2, rotulo.size() - abre - 3);
    // Only digits count as a pid. A label such as "nome (beta)" is not a process label, and
    // em_palavras then shows it whole.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return rotulo.substr(0, abre);
}

// At most `max` UTF-16 units, cut between characters with "…".
std::string cortar(std::string_view s, size_t max) {
    // A max of 0 gives the text back whole, not empty.
    if (unidades_utf16(s) <= max || max == 0) return std::string(s);
    std::string out;
    size_t usadas = 0;
    size_t i = 0;
    while (i < s.size()) {
        size_t n = 1;
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many bytes the character takes, so the cut never falls inside a
        // UTF-8 sequence.
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0) n = 3;
        else if (c >= 0xC0) n = 2;
        const size_t u = n == 4 ? 2 : 1;
        // The extra 1 keeps room for the "…", which is one UTF-16 unit: with max 5, "abcdefg"
        // becomes "abcd…". The second test stops at a sequence that the end of the string cuts
        // short.
        if (usadas + u + 1 > max || i + n > s.size()) break;
        out.append(s.substr(i, n));
        usadas += u;
        i += n;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "…";
}

// The changes joined in words, at most 4 named ("a, b, c e d e mais N").
std::string lista(const Lista& cs) {
    constexpr size_t kNomeados = 4;
    std::string out;
    for (size_t i = 0; i < cs.size() && i < kNomeados; ++i) {
        // " e " goes only before the last change of the whole list. Three give "a, b e c"; with
        // six, the loop stops at the fourth, and the result is "a, b, c, d e mais 2".
        if (i) out += i + 1 == cs.size() ? " e " : ", ";
        out += em_palavras(cs[i]);
    }
    if (cs.size() > kNomeados) out += fmt::format(" e mais {}", cs.size() - kNomeados);
    return out;
}

// One change named (kept short) and how many more: for the tray, whose words are counted.
std::string um_e_mais(const Lista& cs, size_t max_nome = 70) {
    if (cs.empty()) return "";
    // The limit applies to the name alone; " e mais N" comes on top of it, so the result can be
    // longer than max_nome.
    std::string out = cortar(em_palavras(cs.front()), max_nome);
    if (cs.size() > 1) out += fmt::format(" e mais {}", cs.size() - 1);
    return out;
}

// Sentences, in order of importance, as many as fit in `max`: each in the first of its forms
// (longest first) that fits; to make room for one more, the earlier ones take shorter forms, the
// longest first, one step at a time. The first sentence is always there, cut if it must be.
using Frase = std::vector<std::string>;
std::string caber(const std::vector<Frase>& frases, size_t max) {
    // Holds pointers into frases, which must stay unchanged while this runs.
    std::vector<std::pair<const Frase*, size_t>> escolhidas;  // a sentence and the form taken
    // Counts the text as it will be joined, with one unit for the space between two sentences.
    auto tamanho = [&] {
        size_t n = 0;
        for (const auto& [f, i] : escolhidas) n += (n ? 1 : 0) + unidades_utf16((*f)[i]);
        return n;
    };
    // Adds the sentence in its longest form that still fits beside those already chosen. When none
    // fits, it returns false and leaves escolhidas as it was.
    auto juntar = [&](const Frase& formas) {
        const size_t ja = tamanho();
        for (size_t i = 0; i < formas.size(); ++i)
            if (ja + (ja ? 1 : 0) + unidades_utf16(formas[i]) <= max) {
                escolhidas.emplace_back(&formas, i);
                return true;
            }
        return false;
    };
    std::string cortada;
    for (const Frase& formas : frases) {
        if (formas.empty() || juntar(formas)) continue;
        // Kept so that the earlier sentences get their longer forms back if shortening them makes
        // no room.
        const auto antes = escolhidas;
        bool cabe = false;
        // With max 20, a chosen sentence with forms of 15 and 8 units, and a new one of 10: 15 + 1
        // + 10 is too long, so the first drops to 8, and 8 + 1 + 10 = 19 fits. Each turn moves one
        // sentence a form further, so the loop ends.
        while (!cabe) {
            std::pair<const Frase*, size_t>* maior = nullptr;
            for (auto& e : escolhidas)
                if (e.second + 1 < e.first->size() &&
                    (!maior || unidades_utf16((*e.first)[e.second]) > unidades_utf16((*maior->first)[maior->second])))
                    maior = &e;
            if (!maior) break;
            // maior points into escolhidas, and juntar may reallocate that vector. The pointer is
            // therefore searched for anew on each turn and not used after the call.
            ++maior->second;
            cabe = juntar(formas);
        }
        if (cabe) continue;
        // A sentence that still doesn't fit is left out, but the loop goes on, as a shorter one
        // after it may have room.
        escolhidas = antes;
        // Happens only while nothing has been chosen: the shortest form is cut to the limit and
        // returned alone.
        if (escolhidas.empty() && cortada.empty()) cortada = cortar(formas.back(), max);
        if (!cortada.empty()) break;
    }
    if (!cortada.empty()) return cortada;
    std::string out;
    for (const auto& [f, i] : escolhidas) out += (out.empty() ? "" : " ") + (*f)[i];
    return out;
}

// Callers compare this with the list's size: 0 means the next start undoes everything by itself,
// the full size means all of it needs "Reverter tudo", and anything between is a mix.
size_t admin_de(const Lista& cs) {
    return static_cast<size_t>(std::count_if(cs.begin(), cs.end(), [](const auto& c) { return c.admin; }));
}

// Everything that is, or may be, still changed: the records, then what the copy was doing.
Lista tudo_que_ficou(const FimDoTurbo& f) {
    // The order matters, because um_e_mais names just the first change: one on record comes before
    // one that only may have stayed. What an open prompt holds is not added here.
    Lista out = f.restante;
    out.insert(out.end(), f.na_copia.begin(), f.na_copia.end());
    out.insert(out.end(), f.desfazendo.begin(), f.desfazendo.end());
    return out;
}

// The engine's prompt, for the page: what it would do, and the answer that leaves the machine as
// the end left it ("Não" to a change) or puts a change back ("Sim" to an undo).
std::optional<std::string> aviso_do_motor(const FimDoTurbo& f) {
    // If both prompt lists have entries, the one with changes decides the advice, and the user is
    // told to click "Não".
    if (!f.aviso_aberto) return std::nullopt;
    if (!f.no_aviso.empty())
        return fmt::format("Um pedido de permissão do Windows ficou aberto (para {}): clique em Não.", lista(f.no_aviso));
    if (!f.desfaz_no_aviso.empty())
        return fmt::format("Um pedido de permissão do Windows ficou aberto para desfazer {}: clique em Sim para "
                           "desfazer agora.",
                           lista(f.desfaz_no_aviso));
    return std::string("Um pedido de permissão do Windows ficou aberto.");
}

// The engine's prompt comes first, then the other tools' in the order of f.outros. With nothing to
// say the result is nullopt, which the event sends as null.
std::optional<std::string> aviso(const FimDoTurbo& f) {
    std::string out = aviso_do_motor(f).value_or("");
    for (PedidoAlheio p : f.outros) out += (out.empty() ? "" : " ") + std::string(frase_pedido(p));
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> depois(const FimDoTurbo& f) {
    using E = FimDoTurbo::Estado;
    // In this state the lists are not consulted, so the sentence covers both kinds of change, with
    // and without administrator rights.
    if (f.estado == E::Incerto)
        return std::string("Ao abrir de novo, o Zantor desfaz o que ficou; o que precisa de permissão de "
                           "administrador fica para o \"Reverter tudo\".");
    if (f.estado != E::EmParte) return std::nullopt;
    const Lista todos = tudo_que_ficou(f);
    const size_t admin = admin_de(todos);
    // True when some of the changes only may have stayed, which calls for a less certain wording
    // below.
    const bool talvez = !f.na_copia.empty() || !f.desfazendo.empty();
    if (admin == 0) return std::string("O Zantor desfaz isso sozinho quando abrir de novo.");
    if (admin == todos.size())
        return std::string(talvez ? "Ao abrir o Zantor de novo, use \"Reverter tudo\" para desfazer o que tiver ficado."
                                  : "Ao abrir o Zantor de novo, use \"Reverter tudo\" para desfazer isso.");
    return std::string("Ao abrir de novo, o Zantor desfaz o que puder sozinho; o resto fica para o \"Reverter tudo\".");
}

// Takes from `de` one change equal to each of `estes` (the records the copy was undoing are said
// apart from those that stay).
void tirar(Lista& de, const Lista& estes) {
    // One match is erased for each entry: {x, x} less {x} leaves one x. An entry with no match is
    // ignored.
    for (const auto& c : estes)
        if (auto it = std::find(de.begin(), de.end(), c); it != de.end()) de.erase(it);
}

}  // namespace

// Build this on the thread that will show the prompt: the current thread's id is stored, and it is
// what shell::waiting_on_prompt is asked about later.
PedindoPermissao::PedindoPermissao(PedidoAlheio para) {
    Pedidos& p = pedidos();
    std::lock_guard l(p.m);
    id_ = ++p.proximo;
    p.abertos.emplace(id_, std::make_pair(std::this_thread::get_id(), para));
}

// Removes the entry by id, so other entries of the same thread or kind stay.
PedindoPermissao::~PedindoPermissao() {
    Pedidos& p = pedidos();
    std::lock_guard l(p.m);
    p.abertos.erase(id_);
}

std::vector<PedidoAlheio> pedidos_alheios_abertos() {
    // The entries are copied under the lock and the shell is asked after its release, so threads
    // opening or closing a prompt don't wait on those calls. The answer is a snapshot that may be
    // out of date on return.
    std::vector<std::pair<std::thread::id, PedidoAlheio>> marcados;
    {
        Pedidos& p = pedidos();
        std::lock_guard l(p.m);
        for (const auto& [id, v] : p.abertos) marcados.push_back(v);
    }
    std::vector<PedidoAlheio> out;
    // Being registered is not enough: the thread must be waiting on a prompt now. Two threads with
    // the same kind of prompt give one entry, so its sentence is not repeated.
    for (const auto& [linha, para] : marcados)
        if (shell::waiting_on_prompt(linha) && std::find(out.begin(), out.end(), para) == out.end()) out.push_back(para);
    // The map runs in order of registration; sorting by enum value gives the same order of
    // sentences whichever prompt opened first.
    std::sort(out.begin(), out.end());
    return out;
}

// Expects UTF-8 and counts lead bytes: "é" has two bytes and counts 1, while an emoji of four
// bytes counts 2.
size_t unidades_utf16(std::string_view s) {
    size_t n = 0;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        n += c >= 0xF0 ? 2 : 1;            // four bytes: a surrogate pair
    }
    return n;
}

std::string em_palavras(const opt::TurboLeftover& c) {
    // The change's own text stands when its id is not in the table, so an unlisted action still
    // gets words.
    std::string o_que = c.action;
    for (const auto& [id, nome] : kOQueMuda)
        if (id == c.action_id) o_que = std::string(nome);
    const std::string_view alvo = c.target;
    // These targets would add nothing readable to the name, so it goes without parentheses. A
    // process target keeps its image: A-PROC-PRIORITY on "jogo.exe (1234)" reads "prioridade do
    // processador (jogo.exe)".
    if (alvo.empty() || alvo.starts_with("plano de energia") || alvo.starts_with("registro ")) return o_que;
    if (auto imagem = imagem_do_processo(alvo)) return fmt::format("{} ({})", o_que, *imagem);
    return fmt::format("{} ({})", o_que, alvo);
}

FimDoTurbo fim_respondido(const opt::OptimizerView& view) {
    FimDoTurbo f;
    f.restante = opt::turbo_leftovers(view);
    // The state follows from the leftovers alone: one is enough for EmParte.
    f.estado = f.restante.empty() ? FimDoTurbo::Estado::Desligado : FimDoTurbo::Estado::EmParte;
    return f;
}

FimDoTurbo fim_assumido(std::vector<opt::TurboLeftover> restante, std::vector<opt::TurboLeftover> mudancas,
                        std::vector<opt::TurboLeftover> desfeitas, bool aviso_aberto) {
    FimDoTurbo f;
    f.restante = std::move(restante);
    f.aviso_aberto = aviso_aberto;
    // With a prompt open, the changes wait for the user's answer, and the undos stay in restante
    // too, since they are not undone until "Sim". Without one, the work may be under way, so the
    // changes may have been made and the undos are listed apart.
    if (aviso_aberto) {
        f.no_aviso = std::move(mudancas);
        f.desfaz_no_aviso = std::move(desfeitas);
    } else {
        f.na_copia = std::move(mudancas);
        // Must come before the move below, which empties desfeitas. Without it, a change being
        // undone would be listed twice.
        tirar(f.restante, desfeitas);
        f.desfazendo = std::move(desfeitas);
    }
    // The prompt lists don't count here. An open prompt with nothing else left gives Desligado,
    // and fim_palavras still speaks because it tests aviso_aberto.
    const bool ficou = !f.restante.empty() || !f.na_copia.empty() || !f.desfazendo.empty();
    f.estado = ficou ? FimDoTurbo::Estado::EmParte : FimDoTurbo::Estado::Desligado;
    return f;
}

std::string fim_evento(const FimDoTurbo& f) {
    using E = FimDoTurbo::Estado;
    // Made an array from the start, so that having nothing left is sent as an empty list and not
    // as null.
    json::Json restante = json::Json::array();
    for (const auto& c : f.restante) restante.push_back(em_palavras(c));
    for (const auto& c : f.na_copia)
        restante.push_back(em_palavras(c) + " (o Windows ainda fazia isso: pode ter ficado feito)");
    for (const auto& c : f.desfazendo) restante.push_back(em_palavras(c) + " (o Windows ainda estava desfazendo)");
    const auto a = aviso(f);
    const auto d = depois(f);
    const json::Json doc = {
        {"turbo", f.estado == E::Desligado ? "desligado" : f.estado == E::EmParte ? "em-parte" : "incerto"},
        {"restante", std::move(restante)},
        {"aviso", a ? json::Json(*a) : json::Json()},
        {"depois", d ? json::Json(*d) : json::Json()},
    };
    return json::dump(doc);
}

std::optional<std::string> fim_palavras(const FimDoTurbo& f) {
    using E = FimDoTurbo::Estado;
    // Being switched off is worth a notification only if some prompt is still open.
    if (f.estado == E::Desligado && !f.aviso_aberto && f.outros.empty()) return std::nullopt;
    std::vector<Frase> frases;
    // What to do first: the engine's prompt, whose answer the user gives now.
    const bool desfaz_no_aviso = f.aviso_aberto && f.no_aviso.empty() && !f.desfaz_no_aviso.empty();
    // This sentence goes in first because caber drops later ones when room runs out, but cuts the
    // first at worst.
    if (f.aviso_aberto) {
        if (!f.no_aviso.empty()) frases.push_back({"Um pedido de permissão do Windows ficou aberto: clique em Não."});
        else if (desfaz_no_aviso)
            frases.push_back({fmt::format("Um pedido de permissão do Windows ficou aberto: clique em Sim para desfazer {}.",
                                          um_e_mais(f.desfaz_no_aviso)),
                              fmt::format("Um pedido de permissão do Windows ficou aberto: clique em Sim para desfazer {}.",
                                          um_e_mais(f.desfaz_no_aviso, 40)),
                              "Um pedido de permissão do Windows ficou aberto: clique em Sim para desfazer o Turbo."});
        else frases.push_back({"Um pedido de permissão do Windows ficou aberto."});
    }
    // Then what the next start does, naming what is left when there is room.
    const Lista todos = tudo_que_ficou(f);
    if (f.estado == E::Incerto) {
        frases.push_back({"O Zantor fechou antes de terminar de desligar o Turbo: ao abrir de novo, ele desfaz o que "
                          "ficou, e o que precisa de administrador fica para o \"Reverter tudo\".",
                          "O Zantor fechou antes de desligar todo o Turbo: ao abrir de novo, use \"Reverter tudo\"."});
    } else if (f.estado == E::EmParte) {
        // The zero case is tested first below, so the branches after it deal with at least one
        // change that needs an administrator.
        const size_t admin = admin_de(todos);
        // True when all that is left is in the undo prompt. The next sentence can then start with
        // "Se não", as the other answer to the "clique em Sim" before it.
        const bool so_o_do_aviso =
            desfaz_no_aviso && std::all_of(todos.begin(), todos.end(), [&](const auto& c) {
                return std::find(f.desfaz_no_aviso.begin(), f.desfaz_no_aviso.end(), c) != f.desfaz_no_aviso.end();
            });
        const bool talvez = !f.na_copia.empty() || !f.desfazendo.empty();
        if (admin == 0)
            frases.push_back({fmt::format("Ao abrir de novo, o Zantor desfaz sozinho o que ficou: {}.", um_e_mais(todos)),
                              "Ao abrir de novo, o Zantor desfaz sozinho o que ficou."});
        else if (so_o_do_aviso)
            frases.push_back({"Se não, use \"Reverter tudo\" ao abrir o Zantor de novo."});
        else if (admin == todos.size())
            frases.push_back({fmt::format("Ao abrir o Zantor de novo, use \"Reverter tudo\" para desfazer {}{}.",
                                          talvez ? "o que pode ter ficado: " : "", um_e_mais(todos)),
                              "Ao abrir o Zantor de novo, use \"Reverter tudo\"."});
        else
            frases.push_back({fmt::format("Ao abrir de novo, o Zantor desfaz o que puder sozinho; use \"Reverter tudo\" "
                                          "para o resto ({}).",
                                          um_e_mais(todos)),
                              "Ao abrir de novo, use \"Reverter tudo\" para o que o Zantor não desfizer sozinho.",
                              "Use \"Reverter tudo\" para o resto ao abrir o Zantor de novo."});
    } else {
        // Reached with the Turbo off and a prompt open, as the early return took the case with
        // neither.
        frases.push_back({"O Turbo foi desligado."});
    }
    // These have a single form, so caber can't shorten them: they go in whole or are left out.
    for (PedidoAlheio p : f.outros) frases.push_back({std::string(frase_pedido(p))});
    return caber(frases, kNotificacaoMax);
}

std::string sem_esperar_rotulo(const std::vector<opt::TurboLeftover>& pendentes) {
    if (pendentes.empty()) return "Sair sem esperar";
    // The verb agrees with the number pending: one "fica", while three give "<nome> e mais 2
    // ficam".
    return fmt::format("Sair sem esperar ({} {} para o \"Reverter tudo\")", um_e_mais(pendentes),
                       pendentes.size() > 1 ? "ficam" : "fica");
}

std::string espera_notificacao(const std::vector<opt::TurboLeftover>& pendentes) {
    std::vector<Frase> frases;
    frases.push_back({std::string(kEsperaAviso) + "."});
    if (!pendentes.empty()) {
        const bool varios = pendentes.size() > 1;
        Frase formas;
        // Forms go from longest to shortest, as caber expects: names of up to 70 units, then 40,
        // then the sentence with no names.
        for (const size_t nome : {size_t{70}, size_t{40}})
            formas.push_back(fmt::format("Ou escolha \"Sair sem esperar\" no ícone: {} {} como {} até o \"Reverter tudo\".",
                                         um_e_mais(pendentes, nome), varios ? "ficam" : "fica",
                                         varios ? "estão" : "está"));
        formas.emplace_back("Ou escolha \"Sair sem esperar\" no ícone.");
        frases.push_back(std::move(formas));
    }
    return caber(frases, kNotificacaoMax);
}

std::string fechando_evento(std::optional<std::string_view> espera) {
    // No wait is sent as null, which the page can tell apart from an empty text.
    return json::dump(json::Json{{"espera", espera ? json::Json(std::string(*espera)) : json::Json()}});
}

}  // namespace zt::app
