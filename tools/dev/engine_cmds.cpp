// engine commands: start the optimizer engine on the simulated machine, send commands, print the view.
#include <fmt/format.h>

#include "agent/optimizer/engine.h"
#include "common/json.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

// One engine start, the commands in order (stopping at the first failure), one shutdown. Prints
// the view JSON of the last command, or its error sentence with exit status 1.
int run_engine(std::vector<opt::EngineCommand> commands, const Args& a) {
    for (const auto& f : a.flags)
        if (f != "pretty") return fail(fmt::format("opção desconhecida: --{}", f));
    auto engine = opt::engine_start();
    if (!engine) return fail(engine.error());
    std::optional<opt::EngineReply> last;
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

Registrar engine_state({"engine state",
                        "engine state [--pretty]               inicia o otimizador na máquina e mostra a visão (JSON)",
                        true, {}, [](const Args& a) {
                            if (!a.words.empty()) return fail("uso: zantor-dev engine state [--pretty]");
                            return run_engine({opt::EngineCommand::state()}, a);
                        }});

Registrar engine_load_builtin({"engine load-builtin",
                               "engine load-builtin ID [--pretty]     carrega um modelo embutido e mostra a visão",
                               true, {}, [](const Args& a) {
                                   if (a.words.size() != 1)
                                       return fail("uso: zantor-dev engine load-builtin ID [--pretty]");
                                   return run_engine({opt::EngineCommand::load_builtin(a.words[0])}, a);
                               }});

Registrar engine_load_file({"engine load-file",
                            "engine load-file CAMINHO [--pretty]   carrega um arquivo de perfis (caminho C:\\...) e mostra a visão",
                            true, {}, [](const Args& a) {
                                if (a.words.size() != 1)
                                    return fail("uso: zantor-dev engine load-file CAMINHO [--pretty]");
                                return run_engine({opt::EngineCommand::load_file(a.words[0])}, a);
                            }});

}  // namespace

}  // namespace zt::dev
