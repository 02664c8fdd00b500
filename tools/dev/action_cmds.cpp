// action command: runs one action against a simulated process and shows what it saw and did.
#include <fmt/format.h>

#include "agent/optimizer/registry/builtin_actions.h"
#include "common/json.h"
#include "platform/simulated/process_table.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

using json::Json;
using namespace zt::opt;

constexpr const char* kUsage =
    "uso: zantor-dev action ID apply|simulate|revert --pid PID [--params JSON] [--state JSON]\n"
    "  apply     valida, captura, calcula o estado desejado, aplica e verifica (reverte se falhar)\n"
    "  simulate  mostra o estado atual e o desejado sem mudar nada\n"
    "  revert    com --state: grava esse estado salvo; sem --state: captura, aplica e reverte ao capturado";

// Accepts decimal digits only, so a sign, a space or a hex prefix gives nullopt. The limit of 10
// digits keeps std::stoull from throwing on overflow; the later comparison catches what 10 digits
// can still exceed: "4294967296" passes the digit check but is UINT32_MAX + 1 and is refused.
std::optional<uint32_t> parse_pid(const std::string& s) {
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const uint64_t v = std::stoull(s);
    if (v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// An absent option yields the fallback, while text that does not parse is an error naming the
// option, so a typo never silently becomes the default.
Result<Json> json_option(const Args& a, const std::string& name, Json fallback) {
    auto text = a.option(name);
    if (!text) return fallback;
    auto v = json::parse_strict(*text);
    if (!v) return err(fmt::format("--{}: {}", name, v.error()));
    return std::move(*v);
}

// Looks the process up again at each call, so the result shows the table at that moment; JSON null
// means the pid is no longer there.
Json process_now(uint32_t pid) {
    auto p = sim::find_process(pid);
    return p ? *p : Json(nullptr);
}

// Takes its own copy of the document and adds the process as it stands now, so call it after the
// last change to the process.
int print(Json out, uint32_t pid) {
    out["process"] = process_now(pid);
    fmt::print("{}\n", json::dump_pretty(out));
    return 0;
}

int run(const Args& a) {
    if (a.words.size() != 2) return fail(kUsage);
    const std::string& id = a.words[0];
    const std::string& mode = a.words[1];
    if (mode != "apply" && mode != "simulate" && mode != "revert") return fail(kUsage);
    auto pid_text = a.option("pid");
    if (!pid_text) return fail(kUsage);
    auto pid = parse_pid(*pid_text);
    if (!pid) return fail(fmt::format("pid inválido: {}", *pid_text));
    auto params = json_option(a, "params", Json::object());
    if (!params) return fail(params.error());
    auto saved = json_option(a, "state", nullptr);
    if (!saved) return fail(saved.error());
    if (a.option("state") && mode != "revert") return fail("--state só vale para revert");

    const ActionList actions = action_registry();
    auto found = find_action(actions, id);
    if (!found) return fail(to_text(found.error()));
    const Action& act = **found;
    auto proc = sim::find_process(*pid);
    if (!proc) return fail(fmt::format("nenhum processo com o pid {}", *pid));
    // The creation time goes along with the pid because a pid can be reused by a later process.
    const Target target = ProcessTarget{*pid, (*proc)["name"].get<std::string>(), (*proc)["createTime"].get<int64_t>()};

    // A saved state goes straight to revert: nothing is validated or captured, and --params has no
    // effect here.
    if (mode == "revert" && a.option("state")) {
        if (auto r = act.revert(target, *saved); !r) return fail(to_text(r.error()));
        return print({{"state", *saved}, {"outcome", "revertido"}}, *pid);
    }

    if (auto v = act.validate(target, *params); !v) return fail(to_text(v.error()));
    auto current = act.capture(target);
    if (!current) return fail(to_text(current.error()));
    auto desired = act.desired(target, *params, *current);
    if (!desired) return fail(to_text(desired.error()));
    // An action with a cooldown counts as a change even when the captured state already matches
    // the desired one, so it is still applied.
    const bool cooldown = act.spec().cooldown_s.has_value();
    const bool would_change = cooldown || !act.matches(*current, *desired);
    Json out = {{"captured", *current}, {"desired", *desired}};

    if (mode == "simulate") {
        out["wouldChange"] = would_change;
        return print(std::move(out), *pid);
    }
    // Also ends a revert without --state: with nothing to apply, there is nothing to undo.
    if (!would_change) {
        out["outcome"] = "já estava no estado-alvo";
        return print(std::move(out), *pid);
    }
    // Verify runs only after a successful apply; a failure of either leads to the same return to
    // the captured state.
    OptStatus done = act.apply(target, *desired);
    if (done) done = act.verify(target, *desired);
    if (!done) {
        // If this revert works, the command exits 0 with the cause in "outcome"; if it fails, it
        // exits 1 with a rollback error.
        if (auto r = act.revert(target, *current); !r)
            return fail(to_text(OptError::rollback(to_text(r.error()))));
        out["outcome"] = "revertido automaticamente: " + to_text(done.error());
        return print(std::move(out), *pid);
    }
    if (mode == "apply") {
        out["outcome"] = "aplicado";
        return print(std::move(out), *pid);
    }
    // Taken before the revert, since the "process" that print adds will show the state after it.
    out["applied"] = process_now(*pid);
    if (auto r = act.revert(target, *current); !r) return fail(to_text(r.error()));
    out["outcome"] = "aplicado e revertido";
    return print(std::move(out), *pid);
}

Registrar action_cmd({"action",
                      "action ID apply|simulate|revert --pid PID [--params JSON] [--state JSON]   "
                      "roda uma ação num processo simulado (revert sem --state: captura, aplica e reverte)",
                      true, {"pid", "params", "state"}, run});

}  // namespace

}  // namespace zt::dev
