// engine commands: start the optimizer engine on the simulated machine, send commands, print the view.
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "agent/optimizer/engine/engine.h"
#include "common/json.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

// One engine start, the commands in order (stopping at the first failure), one shutdown. Prints
// the view JSON of the last command, or its error sentence with exit status 1. With
// --no-shutdown the process ends right after printing, without the engine's shutdown, as an
// abrupt end would: what is applied stays applied until the next start's crash revert.
int run_engine(std::vector<opt::EngineCommand> commands, const Args& a) {
    for (const auto& f : a.flags)
        if (f != "pretty" && f != "no-shutdown") return fail(fmt::format("opção desconhecida: --{}", f));
    auto engine = opt::engine_start();
    if (!engine) return fail(engine.error());
    std::optional<opt::EngineReply> last;
    for (auto& c : commands) {
        last = opt::optimizer_request(engine->sender, std::move(c));
        if (!*last) break;
    }
    std::string text;
    if (*last) {
        text = opt::optimizer_view_json(std::move(*last).value());
        if (a.has_flag("pretty")) {
            if (auto doc = json::parse_strict(text)) text = json::dump_pretty(*doc);
        }
    }
    if (a.has_flag("no-shutdown")) {
        if (*last) fmt::print("{}\n", text);
        else fmt::print(stderr, "{}\n", last->error());
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(*last ? 0 : 1);
    }
    (void)opt::optimizer_request(engine->sender, opt::EngineCommand::shutdown());
    engine->thread.join();
    if (!*last) return fail(last->error());
    fmt::print("{}\n", text);
    return 0;
}

// The document to load first: --file PATH, else the built-in document of id (none: the one the
// engine starts with).
std::vector<opt::EngineCommand> load_first(const Args& a, const std::string* id) {
    if (auto file = a.option("file")) return {opt::EngineCommand::load_file(*file)};
    if (id) return {opt::EngineCommand::load_builtin(*id)};
    return {};
}

Registrar engine_state({"engine state",
                        "engine state [--pretty] [--no-shutdown]  inicia o otimizador na máquina e mostra a visão (JSON)",
                        true, {}, [](const Args& a) {
                            if (!a.words.empty()) return fail("uso: zantor-dev engine state [--pretty] [--no-shutdown]");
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

// simulate and activate: load the built-in document of ID (or --file), then the command.
Command profile_command(std::string name, std::string usage, opt::EngineCommand (*make)(std::string)) {
    const std::string usage_error = fmt::format("uso: zantor-dev engine {} ID [--file CAMINHO] [--pretty] [--no-shutdown]", name);
    return Command{"engine " + name, std::move(usage), true, {"file"}, [usage_error, make](const Args& a) {
                       if (a.words.size() != 1) return fail(usage_error);
                       auto commands = load_first(a, &a.words[0]);
                       commands.push_back(make(a.words[0]));
                       return run_engine(std::move(commands), a);
                   }};
}

// deactivate and revert-all: optionally load a document first (ID or --file), then the command.
Command plain_command(std::string name, std::string usage, opt::EngineCommand (*make)()) {
    const std::string usage_error = fmt::format("uso: zantor-dev engine {} [ID] [--file CAMINHO] [--pretty] [--no-shutdown]", name);
    return Command{"engine " + name, std::move(usage), true, {"file"}, [usage_error, make](const Args& a) {
                       if (a.words.size() > 1) return fail(usage_error);
                       auto commands = load_first(a, a.words.empty() ? nullptr : &a.words[0]);
                       commands.push_back(make());
                       return run_engine(std::move(commands), a);
                   }};
}

Registrar engine_simulate(profile_command(
    "simulate", "engine simulate ID [--file CAMINHO]   simula o perfil (modelo embutido ou --file) e mostra a visão",
    opt::EngineCommand::simulate));
Registrar engine_activate(profile_command(
    "activate", "engine activate ID [--file CAMINHO]   ativa o perfil e mostra a visão (--no-shutdown: sai sem encerrar)",
    opt::EngineCommand::activate));
Registrar engine_deactivate(plain_command(
    "deactivate", "engine deactivate [ID] [--file CAMINHO]  desliga o perfil ativo e mostra a visão",
    opt::EngineCommand::deactivate));
Registrar engine_revert_all(plain_command(
    "revert-all", "engine revert-all [ID] [--file CAMINHO]  Reverter tudo e mostra a visão", opt::EngineCommand::revert_all));

}  // namespace

}  // namespace zt::dev
