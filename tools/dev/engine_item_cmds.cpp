// engine toggle: switch one plan item of a simulated (or activated) profile on or off.
#include <fmt/format.h>

#include "agent/optimizer/engine/engine.h"
#include "common/json.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

constexpr const char* kToggleUsage =
    "uso: zantor-dev engine toggle ID CHAVE on|off [--file CAMINHO] [--activate] [--pretty]";

// Queues every command before the engine starts, so a usage mistake is reported without a thread
// to stop. The order matters: load the profile, simulate or activate it, then toggle the item in
// it.
int toggle(const Args& a) {
    for (const auto& f : a.flags)
        if (f != "pretty" && f != "activate") return fail(fmt::format("opção desconhecida: --{}", f));
    if (a.words.size() != 3 || (a.words[2] != "on" && a.words[2] != "off")) return fail(kToggleUsage);
    const std::string& id = a.words[0];
    std::vector<opt::EngineCommand> commands;
    // ID is still needed with --file, because the activate or simulate command below names the
    // profile by it.
    if (auto file = a.option("file")) commands.push_back(opt::EngineCommand::load_file(*file));
    else commands.push_back(opt::EngineCommand::load_builtin(id));
    commands.push_back(a.has_flag("activate") ? opt::EngineCommand::activate(id) : opt::EngineCommand::simulate(id));
    commands.push_back(opt::EngineCommand::toggle(a.words[1], a.words[2] == "on"));

    auto engine = opt::engine_start();
    if (!engine) return fail(engine.error());
    std::optional<opt::EngineReply> last;
    // Each command builds on what the one before it left, so the first refusal ends the loop and
    // stays in `last`. Three commands are always queued, which is why `last` can be dereferenced
    // afterwards.
    for (auto& c : commands) {
        last = opt::optimizer_request(engine->sender, std::move(c));
        if (!*last) break;
    }
    (void)opt::optimizer_request(engine->sender, opt::EngineCommand::shutdown());
    engine->thread.join();
    if (!*last) return fail(last->error());
    std::string text = opt::optimizer_view_json(std::move(*last).value());
    if (a.has_flag("pretty")) {
        if (auto doc = json::parse_strict(text)) text = json::dump_pretty(*doc);
    }
    fmt::print("{}\n", text);
    return 0;
}

Registrar engine_toggle({"engine toggle",
                         "engine toggle ID CHAVE on|off [--file CAMINHO] [--activate]  simula (ou ativa) o perfil e "
                         "liga ou desliga um item; mostra a visão",
                         true, {"file"}, toggle});

}  // namespace

}  // namespace zt::dev
