/*
 * Puts into Portuguese words how the Turbo ended and which Windows permission prompts are still
 * open, for a page and for the tray. The end_* builders sort lists of changes into a TurboEnd;
 * end_event_payload and end_tray_words read it through the same helpers. The payload takes the
 * longest form of a sentence, while the tray hands several forms of each to caber, which fits them
 * into kNotificationMax. The prompts of the other tools sit in one registry behind a mutex,
 * entered and left by PedindoPermissao objects and read by pedidos_alheios_abertos.
 */
#include "app/session/end_words.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/json.h"
#include "common/text.h"
#include "agent/optimizer/engine/startup.h"
#include "platform/shell.h"

namespace zt::app {

namespace {

using Lista = std::vector<opt::TurboLeftover>;

// ---- The other tools' prompts ----

struct Pedidos {
    // Guards the counter and the map, which are touched from whichever thread opens, closes or
    // lists a prompt.
    std::mutex m;
    // Raised before use, so the first id is 1 and two prompts of the same thread get different
    // keys.
    uint64_t proximo = 0;
    // Holds the thread that asks next to the kind of prompt, because the list of open prompts is
    // checked by thread and reported by kind.
    std::map<uint64_t, std::pair<std::thread::id, PedidoAlheio>> abertos;
};

// The first call creates the registry; initialization of a local static is thread-safe, so two
// threads asking at once get the same one.
Pedidos& pedidos() {
    static auto* p = new Pedidos();  // threads left in a prompt outlive static destruction
    return *p;
}

// What a late "Sim" to that prompt does, in one sentence (the prompt alone).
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
        case PedidoAlheio::Defender:
            return "Um pedido de permissão do Windows para a verificação do Windows Defender ficou aberto: com Sim, "
                   "ela roda sozinha, e o Defender põe em quarentena o que achar.";
        case PedidoAlheio::Grupo:
            return "Um pedido de permissão do Windows para tirar a sua conta do grupo “Usuários de log de desempenho” "
                   "ficou aberto: com Sim, ela sai do grupo.";
    }
    return "";
}

// The same among other prompts: "no de …" and what a "Sim" does, longest first.
std::vector<std::string> prompt_clauses(PedidoAlheio p) {
    // The first form serves the page as well as the tray, since pedido_alheio takes the front of
    // this list. A new kind therefore needs a case with at least one clause, starting in lower
    // case: the callers capitalize it and add the full stop.
    switch (p) {
        case PedidoAlheio::Padrao:
            return {"no de Restaurar padrões, com Sim eles são restaurados (\"Desfazer a última restauração\" volta "
                    "atrás)",
                    "no de Restaurar padrões, com Sim eles são restaurados", "no de Restaurar padrões, Sim os restaura"};
        case PedidoAlheio::PadraoDesfazer:
            return {"no de desfazer a restauração, com Sim os valores de antes voltam",
                    "no de desfazer a restauração, Sim a desfaz"};
        case PedidoAlheio::Dns:
            return {"no da troca de DNS, com Sim ele é trocado (\"Voltar ao automático\" desfaz)",
                    "no da troca de DNS, com Sim ele é trocado"};
        case PedidoAlheio::DnsVoltar: return {"no da volta do DNS ao automático, com Sim ele volta"};
        case PedidoAlheio::DnsRepor:
            return {"no da volta dos servidores de DNS que você confirmou, com Sim eles voltam",
                    "no da volta dos servidores de DNS, com Sim eles voltam"};
        case PedidoAlheio::Dpc:
            return {"no da medição de latência (DPC), com Sim ela roda sem mudar nada",
                    "no da medição de latência, Sim não muda nada"};
        case PedidoAlheio::Prova:
            return {"no da Prova de FPS, com Sim o medidor abre e fecha sem medir nada",
                    "no da Prova de FPS, Sim não mede nada"};
        case PedidoAlheio::FpsAoVivo:
            return {"no do FPS ao vivo, com Sim o medidor abre e fecha sem medir nada",
                    "no do FPS ao vivo, Sim não mede nada"};
        case PedidoAlheio::Defender:
            return {"no da verificação do Windows Defender, com Sim ela roda sozinha e põe em quarentena o que achar",
                    "no da verificação do Windows Defender, com Sim ela roda sozinha"};
        case PedidoAlheio::Grupo:
            return {"no de tirar a sua conta do grupo “Usuários de log de desempenho”, com Sim ela sai",
                    "no de tirar a sua conta do grupo, com Sim ela sai"};
    }
    return {};
}

// ---- Changes in words ----

// What each action changes, as the optimizer's page says it, with its article.
struct OQueMuda {
    // The article is kept apart from the name because some sentences need "a prioridade do
    // processador" and others the bare name; it has to agree with the name in gender and number.
    std::string_view id, nome, artigo;
};
// The array's size is spelled out, so it changes along with the rows. The name "serviço do
// fabricante" also matters to change_in_words, which looks for the leading "serviço " to avoid
// saying the word twice.
constexpr std::array<OQueMuda, 14> kOQueMuda = {{
    {"A-PROC-PRIORITY", "prioridade do processador", "a"},
    {"A-PROC-ECOQOS", "modo de eficiência", "o"},
    {"A-PROC-CPUSET", "núcleos do processador", "os"},
    {"A-PROC-MEMPRIO", "prioridade de memória", "a"},
    {"A-PROC-WS-TRIM-COND", "memória em uso", "a"},
    {"A-PWR-PLAN", "plano de energia", "o"},
    {"A-GAME-MODE", "Modo de Jogo do Windows", "o"},
    {"A-PWR-LATENCY", "economia de energia de USB e PCIe", "a"},
    {"A-MOUSE-ACCEL-OFF", "aceleração do mouse", "a"},
    {"A-GAMEDVR-OFF", "gravação do Xbox Game Bar", "a"},
    {"A-PWR-PARK-RESTORE", "estacionamento de núcleos", "o"},
    {"A-TEMP-QUARANTINE", "arquivos temporários antigos", "os"},
    {"A-SVC-OEM-DISABLE", "serviço do fabricante", "o"},
    {"A-SEC-TWEAKPACK-REVERT", "Memory Management", "o"},
}};

// An id outside the table gives null, and both callers have a fallback: change_in_words uses the
// action's own text, with_article a generic "a mudança".
const OQueMuda* o_que_muda(std::string_view action_id) {
    for (const auto& m : kOQueMuda)
        if (m.id == action_id) return &m;
    return nullptr;
}

// "<image> (<pid>)", a process target's label: the image alone.
std::optional<std::string_view> imagem_do_processo(std::string_view rotulo) {
    if (rotulo.size() < 4 || rotulo.back() != ')') return std::nullopt;
    // The last " (" is taken, so an image name with brackets of its own stays whole: "app
    // (x86).exe (42)" gives "app (x86).exe". A label that starts with " (" has no image and is
    // refused.
    const size_t abre = rotulo.rfind(" (");
    if (abre == std::string_view::npos || abre == 0) return std::nullopt;
    // Minus three for " (" and ")": in "jogo.exe (1234)", 15 bytes long with abre at 8, the number
    // is the 4 bytes from position 10. The closing bracket checked above keeps the subtraction
    // from going below zero.
    const std::string_view pid = rotulo.substr(abre + 2, rotulo.size() - abre - 3);
    // Digits only, so a target such as "Nome (beta)" is not taken for a process and keeps its
    // brackets.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return rotulo.substr(0, abre);
}

// At most `max` UTF-16 units, cut between characters with "…".
std::string cortar(std::string_view s, size_t max) {
    // A max of 0 means no limit here, not an empty result.
    if (utf16_units(s) <= max || max == 0) return std::string(s);
    std::string out;
    size_t usadas = 0;
    size_t i = 0;
    while (i < s.size()) {
        size_t n = 1;
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte of a UTF-8 character gives its length, so the cut never falls inside a
        // character of well-formed text.
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0) n = 3;
        else if (c >= 0xC0) n = 2;
        // A four-byte character takes two UTF-16 units, the same count as in utf16_units; the two
        // must agree for the limit to hold.
        const size_t u = n == 4 ? 2 : 1;
        // The extra 1 keeps room for the "…". With "coração" and a max of 5, four letters go in,
        // the fifth would need 4 + 1 + 1 = 6, and the result is "cora…", exactly 5 units. A
        // character whose bytes run past the end of the text also stops the loop.
        if (usadas + u + 1 > max || i + n > s.size()) break;
        out.append(s.substr(i, n));
        usadas += u;
        i += n;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "…";
}

using Nomear = std::string (*)(const opt::TurboLeftover&);

// The changes joined in words, at most 4 named ("a, b, c e d e mais N").
std::string lista(const Lista& cs, Nomear nome = &change_in_words) {
    constexpr size_t kNomeados = 4;
    std::string out;
    for (size_t i = 0; i < cs.size() && i < kNomeados; ++i) {
        // The " e " goes before an item only when it is the last of the whole list. Three changes
        // read "a, b e c"; six read "a, b, c, d e mais 2", with the rest counted after the loop.
        if (i) out += i + 1 == cs.size() ? " e " : ", ";
        out += nome(cs[i]);
    }
    if (cs.size() > kNomeados) out += fmt::format(" e mais {}", cs.size() - kNomeados);
    return out;
}

// One change named (kept short) and how many more: for the tray, whose words are counted.
std::string um_e_mais(const Lista& cs, size_t max_nome = 70, Nomear nome = &change_in_words) {
    if (cs.empty()) return "";
    // The limit covers the name alone; " e mais N" comes on top of it, so three changes with a
    // long first name may exceed max_nome by that ending.
    std::string out = cortar(nome(cs.front()), max_nome);
    if (cs.size() > 1) out += fmt::format(" e mais {}", cs.size() - 1);
    return out;
}

// Changes ASCII letters only: a sentence that starts with an accented letter or a quotation mark
// comes back as it was.
std::string maiuscula(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// ---- The fixes ----

// "a correção de Memory Management", "a correção do estacionamento de núcleos".
std::string correcao(const opt::TurboLeftover& c) {
    // Every form returned here starts with "a ". pedido_do_motor relies on it when it drops the
    // first two bytes to write "no da correção …".
    if (c.action_id == opt::kParkingFix) return "a correção do estacionamento de núcleos";
    if (c.action_id == opt::kTweakpackFix) return "a correção de Memory Management";
    return "a correção " + change_in_words(c);
}

// The fixes taken out of a list of changes.
Lista tirar_correcoes(Lista& de) {
    // The fixes leave `de` and are returned, both lists keeping their order. A caller that only
    // wants them gone may ignore the result.
    Lista out;
    for (auto it = de.begin(); it != de.end();) {
        if (opt::is_fix(it->action_id)) {
            out.push_back(std::move(*it));
            // erase returns the next element, so the iterator is advanced by hand only in the
            // other branch.
            it = de.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

// Each fix named once, in order.
Lista uma_vez(const Lista& cs) {
    // Compared by action id alone: the same fix recorded for two targets gives one sentence,
    // worded from the first record.
    Lista out;
    for (const auto& c : cs)
        if (std::none_of(out.begin(), out.end(), [&](const auto& o) { return o.action_id == c.action_id; }))
            out.push_back(c);
    return out;
}

// What became of a fix the engine's elevated copy was making or undoing: a sentence per fix,
// longest form first.
using Sentence = std::vector<std::string>;
std::vector<Sentence> frases_correcoes(const TurboEnd& f) {
    std::vector<Sentence> out;
    // The copy's outcome is not known at this point, hence "pode ter sido feita". Both forms point
    // to the fix's own undo, because \"Reverter tudo\" is for the Turbo.
    for (const auto& c : uma_vez(f.fix_in_copy)) {
        const std::string nome = maiuscula(correcao(c));
        out.push_back({fmt::format("{} pode ter sido feita e fica: ela não é parte do Turbo, e o \"Desfazer\" dela, em "
                                   "Correções, volta atrás.",
                                   nome),
                       fmt::format("{} pode ter sido feita e fica, com o seu \"Desfazer\".", nome)});
    }
    // Here the doubt runs the other way: the undo may or may not have finished. The fixes being
    // made come before these, and the tray gives up the later sentences first when room is short.
    for (const auto& c : uma_vez(f.fix_undoing)) {
        const std::string nome = correcao(c);
        out.push_back({fmt::format("O Windows ainda desfazia {}: se ela ainda aparecer como feita, use o \"Desfazer\" "
                                   "dela de novo.",
                                   nome),
                       fmt::format("{} pode ter sido desfeita.", maiuscula(nome))});
    }
    return out;
}

// ---- The prompts left open ----

// One prompt left open, in the forms the words need.
struct Pedido {
    std::string page_alone;      // the page's sentence when it is the only prompt
    Sentence tray_alone;            // the tray's, longest first
    std::string page_among;      // the page's clause among others ("no do Turbo (…), clique em Não")
    Sentence tray_among;            // the tray's, longest first; none: nothing to answer
};

// The engine's prompt: what it would make or undo, and the answer that leaves the machine as the
// end left it ("Não" to a change of the Turbo) or puts a change back ("Sim" to an undo).
std::optional<Pedido> pedido_do_motor(const TurboEnd& f) {
    // prompt_open decides, not the lists: without it the four prompt lists are not looked at.
    if (!f.prompt_open) return std::nullopt;
    Pedido p;
    // The lists are tried in a fixed order and the first that is not empty gives all the words.
    // Changes of the Turbo come first because theirs is the prompt to be answered "Não"; an undo
    // asks for "Sim", and the fixes only say what each answer does.
    if (!f.in_prompt.empty()) {
        const std::string l = lista(f.in_prompt, &with_article);
        p.page_alone = fmt::format("Um pedido de permissão do Windows ficou aberto para mudar {}: clique em Não.", l);
        p.tray_alone = {"Um pedido de permissão do Windows ficou aberto: clique em Não."};
        p.page_among = fmt::format("no do Turbo (para mudar {}), clique em Não", l);
        p.tray_among = {"no do Turbo, clique em Não"};
    } else if (!f.undo_in_prompt.empty()) {
        p.page_alone = fmt::format("Um pedido de permissão do Windows ficou aberto para desfazer {}: clique em Sim para "
                           "desfazer agora.",
                           lista(f.undo_in_prompt, &with_article));
        // The same sentence with the change's name held to 70 and then to 40 units, giving caber a
        // shorter step before the name is lost altogether. For a name of 40 units or fewer both
        // forms are equal.
        for (const size_t nome : {size_t{70}, size_t{40}})
            p.tray_alone.push_back(fmt::format("Um pedido de permissão do Windows ficou aberto: clique em Sim para "
                                               "desfazer {}.",
                                               um_e_mais(f.undo_in_prompt, nome, &with_article)));
        // The last resort names no change, so its length does not depend on the data.
        p.tray_alone.push_back("Um pedido de permissão do Windows ficou aberto: clique em Sim para desfazer o Turbo.");
        p.page_among = fmt::format("no do Turbo, clique em Sim para desfazer {}", lista(f.undo_in_prompt, &with_article));
        for (const size_t nome : {size_t{70}, size_t{40}})
            p.tray_among.push_back(
                fmt::format("no do Turbo, clique em Sim para desfazer {}", um_e_mais(f.undo_in_prompt, nome, &with_article)));
        p.tray_among.push_back("no do Turbo, clique em Sim para desfazer o Turbo");
        p.tray_among.push_back("no do Turbo, clique em Sim");
    } else if (!f.fix_in_prompt.empty()) {
        // A fix the user asked for: a late "Sim" makes it, and it stays with its own undo.
        const std::string nome = correcao(f.fix_in_prompt.front());
        p.page_alone = fmt::format("Um pedido de permissão do Windows para {} ficou aberto: com Sim, ela é feita e fica, e o "
                           "\"Desfazer\" dela volta atrás.",
                           nome);
        // The page's sentence doubles as the tray's longest form; the second drops the part about
        // the undo.
        p.tray_alone = {p.page_alone, fmt::format("Um pedido de permissão do Windows para {} ficou aberto: com Sim, ela é feita.",
                                          nome)};
        const std::string de = nome.substr(2);  // "correção de …"
        p.page_among = fmt::format("no da {}, com Sim ela é feita e fica, e o \"Desfazer\" dela volta atrás", de);
        p.tray_among = {fmt::format("no da {}, com Sim ela é feita e fica", de),
                           fmt::format("no da {}, com Sim ela é feita", de)};
    } else if (!f.fix_undo_in_prompt.empty()) {
        const std::string nome = correcao(f.fix_undo_in_prompt.front());
        p.page_alone = fmt::format("Um pedido de permissão do Windows para desfazer {} ficou aberto: com Sim, ela é desfeita; "
                           "com Não, ela fica até o \"Desfazer\" dela.",
                           nome);
        p.tray_alone = {p.page_alone, fmt::format("Um pedido de permissão do Windows para desfazer {} ficou aberto: com Sim, ela é "
                                          "desfeita.",
                                          nome)};
        p.page_among = fmt::format("no de desfazer {}, com Sim ela é desfeita", nome);
        p.tray_among = {p.page_among};
    } else {
        // The prompt is open but nothing says what for. Both "among" forms stay empty, so among
        // other prompts it is counted but gets no clause of its own.
        p.page_alone = "Um pedido de permissão do Windows ficou aberto.";
        p.tray_alone = {p.page_alone};
    }
    return p;
}

Pedido pedido_alheio(PedidoAlheio a) {
    Pedido p;
    p.page_alone = std::string(frase_pedido(a));
    p.tray_alone = {p.page_alone};
    p.tray_among = prompt_clauses(a);
    // Needs at least one clause from prompt_clauses.
    p.page_among = p.tray_among.front();
    return p;
}

// The engine's first, then the other tools' in their order.
std::vector<Pedido> pedidos_abertos(const TurboEnd& f) {
    std::vector<Pedido> out;
    // The engine's prompt has to be at the front: end_tray_words takes ps.front() for it whenever
    // prompt_open is set.
    if (auto p = pedido_do_motor(f)) out.push_back(std::move(*p));
    for (PedidoAlheio a : f.other_prompts) out.push_back(pedido_alheio(a));
    return out;
}

// "Dois pedidos de permissão do Windows ficaram abertos".
std::string quantos_abertos(size_t n) {
    static constexpr std::array<std::string_view, 9> kNumeros = {"Dois", "Três",  "Quatro", "Cinco", "Seis",
                                                                  "Sete", "Oito", "Nove",   "Dez"};
    // The words start at two, so the index is n - 2: 3 gives "Três", 10 gives "Dez", and 11 falls
    // back to digits. The test n >= 2 comes first because the subtraction would wrap for less. The
    // rest of the sentence is plural, so callers come here with two or more.
    const std::string numero = n >= 2 && n - 2 < kNumeros.size() ? std::string(kNumeros[n - 2]) : std::to_string(n);
    return numero + " pedidos de permissão do Windows ficaram abertos";
}

std::optional<std::string> aviso(const TurboEnd& f) {
    const std::vector<Pedido> ps = pedidos_abertos(f);
    if (ps.empty()) return std::nullopt;
    // A single prompt gets its full sentence; the short clauses starting with "no de …" make sense
    // only after the count of prompts.
    if (ps.size() == 1) return ps.front().page_alone;
    // Two prompts, for example the Turbo's and the DNS change, read "Dois pedidos … ficaram
    // abertos. No do Turbo (…), clique em Não. No da troca de DNS, …".
    std::string out = quantos_abertos(ps.size()) + ".";
    for (const auto& p : ps)
        if (!p.page_among.empty()) out += " " + maiuscula(p.page_among) + ".";
    return out;
}

// Sentences, in order of importance, as many as fit in `max`: each in the first of its forms
// (longest first) that fits; to make room for one more, the earlier ones take shorter forms, the
// longest first, one step at a time. The first sentence is always there, cut if it must be.
std::string caber(const std::vector<Sentence>& frases, size_t max) {
    // The pointers lead into `frases`, which is neither copied nor changed while they are in use.
    std::vector<std::pair<const Sentence*, size_t>> escolhidas;  // a sentence and the form taken
    auto tamanho = [&] {
        size_t n = 0;
        // Counts the space between two sentences, as the final joining writes it. Measured in
        // UTF-16 units, not bytes, so accents do not use up extra room.
        for (const auto& [f, i] : escolhidas) n += (n ? 1 : 0) + utf16_units((*f)[i]);
        return n;
    };
    // Adds a sentence in its first form that fits beside those already chosen and tells whether
    // one did; on false, nothing has changed.
    auto juntar = [&](const Sentence& formas) {
        const size_t ja = tamanho();
        for (size_t i = 0; i < formas.size(); ++i)
            if (ja + (ja ? 1 : 0) + utf16_units(formas[i]) <= max) {
                escolhidas.emplace_back(&formas, i);
                return true;
            }
        return false;
    };
    std::string cortada;
    for (const Sentence& formas : frases) {
        if (formas.empty() || juntar(formas)) continue;
        // Kept so that the earlier sentences get their longer forms back if shortening them all
        // still makes no room.
        const auto antes = escolhidas;
        bool cabe = false;
        while (!cabe) {
            // The longest chosen sentence that still has a shorter form gives way first; on a tie
            // the earlier one does. Say max is 20, the first sentence has forms of 15 and 8 units
            // and the second one of 10. 15 + 1 + 10 = 26 is too long, so the first drops to 8, and
            // 8 + 1 + 10 = 19 fits.
            std::pair<const Sentence*, size_t>* maior = nullptr;
            for (auto& e : escolhidas)
                if (e.second + 1 < e.first->size() &&
                    (!maior || utf16_units((*e.first)[e.second]) > utf16_units((*maior->first)[maior->second])))
                    maior = &e;
            // No chosen sentence has a shorter form left, so this one cannot be fitted.
            if (!maior) break;
            ++maior->second;
            cabe = juntar(formas);
        }
        if (cabe) continue;
        // The sentence is left out, but the loop goes on: a later and shorter one may still fit.
        escolhidas = antes;
        // Reached with nothing chosen only when not even the shortest form of the first sentence
        // fits. That form is cut to max and returned alone, without trying the less important
        // ones.
        if (escolhidas.empty() && cortada.empty()) cortada = cortar(formas.back(), max);
        if (!cortada.empty()) break;
    }
    if (!cortada.empty()) return cortada;
    std::string out;
    for (const auto& [f, i] : escolhidas) out += (out.empty() ? "" : " ") + (*f)[i];
    return out;
}

// Callers compare this count with zero and with the size of the list, which tells apart three
// cases: nothing needs the administrator, everything does, or some of it.
size_t admin_de(const Lista& cs) {
    return static_cast<size_t>(std::count_if(cs.begin(), cs.end(), [](const auto& c) { return c.admin; }));
}

// Everything of the Turbo that is, or may be, still changed: the records, then what the copy was
// doing.
Lista tudo_que_ficou(const TurboEnd& f) {
    // The recorded changes go first, so the tray, which names only the first change, prefers a
    // certain one to one in doubt.
    Lista out = f.left;
    out.insert(out.end(), f.in_copy.begin(), f.in_copy.end());
    out.insert(out.end(), f.undoing.begin(), f.undoing.end());
    return out;
}

std::optional<std::string> depois(const TurboEnd& f) {
    using E = TurboEnd::State;
    if (f.state == E::Unsure)
        return std::string("Ao abrir de novo, o Zantor desfaz o que ficou; o que precisa de permissão de "
                           "administrador fica para o \"Reverter tudo\".");
    // With the Turbo off there is nothing left for the next start to undo, even if a prompt is
    // still open.
    if (f.state != E::Partly) return std::nullopt;
    const Lista todos = tudo_que_ficou(f);
    const size_t admin = admin_de(todos);
    // Changes the copy was making or undoing may turn out either way, so the sentence then speaks
    // of what may have been left.
    const bool talvez = !f.in_copy.empty() || !f.undoing.empty();
    // Tested before the comparison with the size, so an empty list would end here and not count as
    // \"all need the administrator\".
    if (admin == 0) return std::string("O Zantor desfaz isso sozinho quando abrir de novo.");
    if (admin == todos.size())
        return std::string(talvez ? "Ao abrir o Zantor de novo, use \"Reverter tudo\" para desfazer o que tiver ficado."
                                  : "Ao abrir o Zantor de novo, use \"Reverter tudo\" para desfazer isso.");
    // The mixed case: the next start undoes part by itself and \"Reverter tudo\" takes the rest.
    return std::string("Ao abrir de novo, o Zantor desfaz o que puder sozinho; o resto fica para o \"Reverter tudo\".");
}

std::optional<std::string> correcoes(const TurboEnd& f) {
    std::string out;
    // front() is the longest form; the page has no limit on length, unlike the tray.
    for (const Sentence& frase : frases_correcoes(f)) out += (out.empty() ? "" : " ") + frase.front();
    if (out.empty()) return std::nullopt;
    return out;
}

// Takes from `de` one change equal to each of `estes` (the records the copy was undoing are said
// apart from those that stay).
void tirar(Lista& de, const Lista& estes) {
    // Takes out one match per entry, so duplicates count: {X, X, Y} less {X} leaves {X, Y}. An
    // entry with no equal in `de` changes nothing.
    for (const auto& c : estes)
        if (auto it = std::find(de.begin(), de.end(), c); it != de.end()) de.erase(it);
}

}  // namespace

PedindoPermissao::PedindoPermissao(PedidoAlheio para) {
    Pedidos& p = pedidos();
    std::lock_guard l(p.m);
    id_ = ++p.proximo;
    // Registers the calling thread, so the object has to be created on the very thread that will
    // wait in the prompt; the list of open prompts asks the shell about that thread's id.
    p.abertos.emplace(id_, std::make_pair(std::this_thread::get_id(), para));
}

PedindoPermissao::~PedindoPermissao() {
    Pedidos& p = pedidos();
    std::lock_guard l(p.m);
    // Erased by its own id and not by thread, so another entry of the same thread stays
    // registered.
    p.abertos.erase(id_);
}

std::vector<PedidoAlheio> pedidos_alheios_abertos() {
    // Copied under the lock and examined after it is released, so no thread opening or closing a
    // prompt has to wait while the shell is asked.
    std::vector<std::pair<std::thread::id, PedidoAlheio>> marcados;
    {
        Pedidos& p = pedidos();
        std::lock_guard l(p.m);
        for (const auto& [id, v] : p.abertos) marcados.push_back(v);
    }
    std::vector<PedidoAlheio> out;
    // Being registered is not enough: the thread must be waiting on a prompt right now, which
    // leaves out one that has registered but not yet asked, or was already answered. Two threads
    // with the same kind of prompt give one entry.
    for (const auto& [linha, para] : marcados)
        if (shell::waiting_on_prompt(linha) && std::find(out.begin(), out.end(), para) == out.end()) out.push_back(para);
    // Sorted by the enum's values, so the order of the sentences does not depend on which prompt
    // opened first.
    std::sort(out.begin(), out.end());
    return out;
}

// Counts without converting: "ação" is 6 bytes and 4 units. It expects valid UTF-8, as it looks
// only at the kind of each byte.
size_t utf16_units(std::string_view s) {
    size_t n = 0;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        n += c >= 0xF0 ? 2 : 1;            // four bytes: a surrogate pair
    }
    return n;
}

std::string change_in_words(const opt::TurboLeftover& c) {
    const OQueMuda* m = o_que_muda(c.action_id);
    // An action outside the table is told in the text that came with the change.
    const std::string o_que = m ? std::string(m->nome) : c.action;
    std::string_view alvo = c.target;
    // For these targets the brackets are left out, so a change of the power plan reads just "plano
    // de energia" and not the same words twice.
    if (alvo.empty() || alvo.starts_with("plano de energia") || alvo.starts_with("registro ")) return o_que;
    // The process number is dropped: "jogo.exe (1234)" becomes "prioridade do processador
    // (jogo.exe)".
    if (auto imagem = imagem_do_processo(alvo)) return fmt::format("{} ({})", o_que, *imagem);
    // "serviço X" after "serviço do fabricante": the name alone.
    constexpr std::string_view kServico = "serviço ";
    // Target "serviço X" then reads "serviço do fabricante (X)". Both texts must start with the
    // word, and something must follow it in the target, so the brackets are never left empty.
    if (alvo.starts_with(kServico) && alvo.size() > kServico.size() && o_que.starts_with(kServico))
        alvo.remove_prefix(kServico.size());
    return fmt::format("{} ({})", o_que, alvo);
}

std::string with_article(const opt::TurboLeftover& c) {
    const OQueMuda* m = o_que_muda(c.action_id);
    // Without a row there is no article to agree with the name, so the change is quoted after a
    // noun whose article is known.
    if (!m) return "a mudança \"" + change_in_words(c) + "\"";
    return fmt::format("{} {}", m->artigo, change_in_words(c));
}

TurboEnd end_from_answer(const opt::OptimizerView& view) {
    TurboEnd f;
    f.left = opt::turbo_leftovers(view);
    // The rule shared by the three builders: Off when nothing of the Turbo is left, Partly
    // otherwise. None of them sets Unsure.
    f.state = f.left.empty() ? TurboEnd::State::Off : TurboEnd::State::Partly;
    return f;
}

TurboEnd end_from_close(std::vector<opt::TurboLeftover> restante) {
    TurboEnd f;
    f.left = std::move(restante);
    // The fixes taken out are dropped, and this has to come before the state is worked out: a fix
    // alone must not make the Turbo count as partly on.
    tirar_correcoes(f.left);
    f.state = f.left.empty() ? TurboEnd::State::Off : TurboEnd::State::Partly;
    return f;
}

TurboEnd end_taken_over(std::vector<opt::TurboLeftover> restante, std::vector<opt::TurboLeftover> mudancas,
                        std::vector<opt::TurboLeftover> desfeitas, bool prompt_open) {
    TurboEnd f;
    f.left = std::move(restante);
    tirar_correcoes(f.left);  // the records of the fixes are theirs to undo
    // The fixes are split off before the branch below, since both of its sides move what remains
    // of the lists into the result.
    Lista faz_correcao = tirar_correcoes(mudancas);
    Lista desfaz_correcao = tirar_correcoes(desfeitas);
    f.prompt_open = prompt_open;
    // With the prompt still open, the answer decides what happens, so `left` keeps the records
    // whose undo is waiting. Without it the copy was already at work, and its changes go to the
    // lists of things in doubt.
    if (prompt_open) {
        f.in_prompt = std::move(mudancas);
        f.undo_in_prompt = std::move(desfeitas);
        f.fix_in_prompt = std::move(faz_correcao);
        f.fix_undo_in_prompt = std::move(desfaz_correcao);
    } else {
        f.in_copy = std::move(mudancas);
        // A record being undone would otherwise appear twice, in `left` and in `undoing`, and be
        // counted twice by tudo_que_ficou. It must run before the next line, which moves
        // `desfeitas` away.
        tirar(f.left, desfeitas);
        f.undoing = std::move(desfeitas);
        f.fix_in_copy = std::move(faz_correcao);
        f.fix_undoing = std::move(desfaz_correcao);
    }
    // The prompt lists are left out on purpose of the count: a change still waiting for an answer
    // has not been made. With no records left and one change in the prompt, the state is Off and
    // the notice still asks for a "Não".
    const bool ficou = !f.left.empty() || !f.in_copy.empty() || !f.undoing.empty();
    f.state = ficou ? TurboEnd::State::Partly : TurboEnd::State::Off;
    return f;
}

std::string end_event_payload(const TurboEnd& f, std::optional<std::string_view> atualizacao) {
    using E = TurboEnd::State;
    // Stays an array even when empty, while the three texts below become null when there is
    // nothing to say.
    json::Json restante = json::Json::array();
    for (const auto& c : f.left) restante.push_back(change_in_words(c));
    // The changes in doubt join the same list, each with a note that sets it apart from the
    // recorded ones.
    for (const auto& c : f.in_copy)
        restante.push_back(change_in_words(c) + " (o Windows ainda fazia isso: pode ter ficado feito)");
    for (const auto& c : f.undoing) restante.push_back(change_in_words(c) + " (o Windows ainda estava desfazendo)");
    const auto a = aviso(f);
    const auto d = depois(f);
    const auto c = correcoes(f);
    json::Json doc = {
        {"turbo", f.state == E::Off ? "desligado" : f.state == E::Partly ? "em-parte" : "incerto"},
        {"restante", std::move(restante)},
        {"aviso", a ? json::Json(*a) : json::Json()},
        {"depois", d ? json::Json(*d) : json::Json()},
        {"correcoes", c ? json::Json(*c) : json::Json()},
    };
    // This key exists only when a value was passed; it is not written as null like the others.
    if (atualizacao) doc["atualizacao"] = std::string(*atualizacao);
    return json::dump(doc);
}

std::optional<std::string> end_tray_words(const TurboEnd& f) {
    using E = TurboEnd::State;
    const std::vector<Pedido> ps = pedidos_abertos(f);
    const std::vector<Sentence> das_correcoes = frases_correcoes(f);
    // Nothing to tell: no notification at all. An Off state with a prompt or a fix pending still
    // goes on.
    if (f.state == E::Off && ps.empty() && das_correcoes.empty()) return std::nullopt;
    std::vector<Sentence> frases;
    // What to do first: the prompts, whose answers the user gives now. Alone, its own sentence;
    // among others, how many are open and what the engine's gets (the one "Não" is for).
    const bool desfaz_no_aviso = f.prompt_open && f.in_prompt.empty() && !f.undo_in_prompt.empty();
    // When set, ps.front() is the engine's prompt, as pedidos_abertos puts it first.
    const bool do_motor = f.prompt_open;
    std::vector<Sentence> dos_outros;
    // A lone prompt of another tool is not placed here but after the Turbo's own sentence, further
    // down.
    if (ps.size() == 1 && do_motor) {
        frases.push_back(ps.front().tray_alone);
    } else if (ps.size() >= 2) {
        const std::string quantos = quantos_abertos(ps.size());
        Sentence primeira;
        if (do_motor)
            for (const auto& c : ps.front().tray_among) primeira.push_back(quantos + ": " + c + ".");
        // Without the engine's prompt, or when it has no clause to offer, the count stands alone.
        if (primeira.empty()) primeira.push_back(quantos + ".");
        frases.push_back(std::move(primeira));
        // Starts at 1 when the engine's prompt is there, since its clause is already part of the
        // first sentence. The others wait in dos_outros to be added last, as the first to go when
        // room is short.
        for (size_t i = do_motor ? 1 : 0; i < ps.size(); ++i) {
            Sentence formas;
            for (const auto& c : ps[i].tray_among) formas.push_back(maiuscula(c) + ".");
            dos_outros.push_back(std::move(formas));
        }
    }
    // Then what the next start does, naming what is left when there is room.
    const Lista todos = tudo_que_ficou(f);
    if (f.state == E::Unsure) {
        frases.push_back({"O Zantor fechou antes de terminar de desligar o Turbo: ao abrir de novo, ele desfaz o que "
                          "ficou, e o que precisa de administrador fica para o \"Reverter tudo\".",
                          "O Zantor fechou antes de desligar todo o Turbo: ao abrir de novo, use \"Reverter tudo\"."});
    } else if (f.state == E::Partly) {
        const size_t admin = admin_de(todos);
        // True when everything left is exactly what the open prompt would undo. The sentence can
        // then be just "Se não, …", which leans on the prompt's sentence before it and names
        // nothing again.
        const bool so_o_do_aviso =
            desfaz_no_aviso && std::all_of(todos.begin(), todos.end(), [&](const auto& c) {
                return std::find(f.undo_in_prompt.begin(), f.undo_in_prompt.end(), c) != f.undo_in_prompt.end();
            });
        // Chooses between "pode ter ficado" and a plain statement, as in depois.
        const bool talvez = !f.in_copy.empty() || !f.undoing.empty();
        if (admin == 0)
            frases.push_back({fmt::format("Ao abrir de novo, o Zantor desfaz sozinho o que ficou: {}.", um_e_mais(todos)),
                              "Ao abrir de novo, o Zantor desfaz sozinho o que ficou."});
        else if (so_o_do_aviso)
            frases.push_back({"Se não, use \"Reverter tudo\" ao abrir o Zantor de novo."});
        else if (admin == todos.size())
            frases.push_back({talvez ? fmt::format("Ao abrir o Zantor de novo, use \"Reverter tudo\" para desfazer o que "
                                                   "pode ter ficado: {}.",
                                                   um_e_mais(todos))
                                     : fmt::format("Ao abrir o Zantor de novo, use \"Reverter tudo\" para desfazer {}.",
                                                   um_e_mais(todos, 70, &with_article)),
                              "Ao abrir o Zantor de novo, use \"Reverter tudo\"."});
        else
            frases.push_back({fmt::format("Ao abrir de novo, o Zantor desfaz o que puder sozinho; use \"Reverter tudo\" "
                                          "para o resto ({}).",
                                          um_e_mais(todos)),
                              "Ao abrir de novo, use \"Reverter tudo\" para o que o Zantor não desfizer sozinho.",
                              "Use \"Reverter tudo\" para o resto ao abrir o Zantor de novo."});
    } else {
        // Off, yet there is a prompt or a fix to mention: this says first that the Turbo itself is
        // done.
        frases.push_back({"O Turbo foi desligado."});
    }
    // A fix is no part of the Turbo: it stays with its own undo.
    frases.insert(frases.end(), das_correcoes.begin(), das_correcoes.end());
    // The other tools' prompts: alone, each its sentence; among others, each its clause.
    if (ps.size() == 1 && !do_motor) frases.push_back(ps.front().tray_alone);
    // The order of `frases` is the order of importance for caber: what comes last here is left out
    // first.
    frases.insert(frases.end(), dos_outros.begin(), dos_outros.end());
    return caber(frases, kNotificationMax);
}

std::string no_wait_label(const std::vector<opt::TurboLeftover>& pendentes) {
    if (pendentes.empty()) return "Sair sem esperar";
    // The verb agrees with the total, not with the one change named: one gives "X fica para o …",
    // three give "X e mais 2 ficam para o …".
    return fmt::format("Sair sem esperar ({} {} para o \"Reverter tudo\")", um_e_mais(pendentes),
                       pendentes.size() > 1 ? "ficam" : "fica");
}

std::string wait_notification(const std::vector<opt::TurboLeftover>& pendentes) {
    std::vector<Sentence> frases;
    // Comes first because caber keeps the first sentence whatever happens; the way out without
    // waiting is added if it fits.
    frases.push_back({std::string(kWaitPromptTip) + "."});
    if (!pendentes.empty()) {
        const bool varios = pendentes.size() > 1;
        Sentence formas;
        // Forms with the name at 70 and 40 units, then one without names, from longest to shortest
        // as caber expects.
        for (const size_t nome : {size_t{70}, size_t{40}})
            formas.push_back(fmt::format("Ou escolha \"Sair sem esperar\" no ícone: {} {} como {} até o \"Reverter tudo\".",
                                         um_e_mais(pendentes, nome), varios ? "ficam" : "fica",
                                         varios ? "estão" : "está"));
        formas.emplace_back("Ou escolha \"Sair sem esperar\" no ícone.");
        frases.push_back(std::move(formas));
    }
    return caber(frases, kNotificationMax);
}

std::string closing_event(std::optional<std::string_view> espera) {
    // The key is there in both cases: without a text to wait on, the event carries null.
    return json::dump(json::Json{{"espera", espera ? json::Json(std::string(*espera)) : json::Json()}});
}

}  // namespace zt::app
