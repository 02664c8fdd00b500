/*
 * Turns the command line into one call of a registered command and returns its result as the exit
 * code. The list behind commands() is filled by the Registrar objects of the command files, so
 * main only searches it. It takes out --machine, finds the command by its leading words and sorts
 * the remaining words into Args. The machine is selected before the command runs, because commands
 * read it through process-wide state. Two special first arguments skip all this and enter the
 * elevated workers.
 */
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "agent/optimizer/registry/elevated_worker.h"
#include "agent/restore/elevated_mode.h"
#include "common/text.h"
#include "platform/simulated/machine.h"
#include "tools/dev/command.h"

namespace zt::dev {

// A static inside the function is built on first use, so the list exists whichever file's
// Registrar is initialised first.
std::vector<Command>& commands() {
    static std::vector<Command> all;
    return all;
}

bool Args::has_flag(const std::string& f) const {
    for (const auto& x : flags)
        if (x == f) return true;
    return false;
}

std::optional<std::string> Args::option(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
}

// Returns the exit code 1, so callers can print and leave with `return fail(...)`.
int fail(const std::string& msg) {
    fmt::print(stderr, "{}\n", msg);
    return 1;
}

namespace {

void usage() {
    fmt::print(stderr, "uso: zantor-dev [--machine PASTA] COMANDO ...\n\ncomandos:\n");
    for (const auto& c : commands()) fmt::print(stderr, "  {}\n", c.usage);
}

}  // namespace

}  // namespace zt::dev

int main(int argc, char** argv) {
    using namespace zt::dev;
    // The elevated copies of this process (its own executable, started through the prompt).
    if (argc >= 2 && std::strcmp(argv[1], "--elevated-batch") == 0)
        return zt::opt::elevated_batch_main(std::vector<std::string>(argv + 2, argv + argc));
    if (argc >= 2 && std::strcmp(argv[1], "--zt-padrao") == 0)
        return zt::padrao::padrao_worker_main(std::vector<std::string>(argv + 2, argv + argc));
    std::vector<std::string> in(argv + 1, argv + argc);
    // Everything the commands store is UTF-8 text; anything else is refused before it gets there.
    for (size_t i = 0; i < in.size(); ++i)
        if (!zt::text::is_valid_utf8(in[i])) return fail(fmt::format("o argumento {} não é texto UTF-8 válido", i + 1));
    std::string machine;
    std::vector<std::string> rest;
    for (size_t i = 0; i < in.size(); ++i) {
        // Accepted at any position, even after the command's name, and the last one wins if
        // repeated.
        if (in[i] == "--machine") {
            if (i + 1 >= in.size()) return fail("--machine precisa de uma pasta");
            machine = in[++i];
        } else {
            rest.push_back(in[i]);
        }
    }
    if (rest.empty() || rest[0] == "--help" || rest[0] == "help") {
        usage();
        return rest.empty() ? 2 : 0;
    }
    // Longest command name that matches the leading words.
    const Command* cmd = nullptr;
    // Number of words in the best match so far, and afterwards the index where the command's own
    // arguments begin.
    size_t used = 0;
    for (const auto& c : commands()) {
        std::vector<std::string> parts;
        size_t s = 0;
        // For "reg get", `s` goes 0, 4, 8: the last step passes the length 7 and ends the loop.
        while (s <= c.name.size()) {
            auto e = c.name.find(' ', s);
            if (e == std::string::npos) e = c.name.size();
            parts.push_back(c.name.substr(s, e - s));
            s = e + 1;
        }
        if (parts.size() > rest.size() || parts.size() <= used) continue;
        bool match = true;
        for (size_t k = 0; k < parts.size(); ++k)
            if (rest[k] != parts[k]) match = false;
        if (match) {
            cmd = &c;
            used = parts.size();
        }
    }
    if (!cmd) {
        usage();
        return fail(fmt::format("comando desconhecido: {}", rest[0]));
    }
    Args args;
    for (size_t i = used; i < rest.size(); ++i) {
        const auto& w = rest[i];
        // A bare "--" is too short to name an option and stays a plain word.
        if (w.size() > 2 && w.rfind("--", 0) == 0) {
            const auto name = w.substr(2);
            bool takes = false;
            for (const auto& o : cmd->value_options)
                if (o == name) takes = true;
            if (takes) {
                if (i + 1 >= rest.size()) return fail(fmt::format("{} precisa de um valor", w));
                // Takes the next word whatever it looks like, even one starting with "--".
                args.options[name] = rest[++i];
            } else {
                args.flags.push_back(name);
            }
        } else {
            args.words.push_back(w);
        }
    }
    if (cmd->needs_machine) {
        if (machine.empty()) {
            // The environment is only a fallback for a missing --machine, and an empty variable
            // counts as unset.
            if (const char* e = std::getenv(zt::sim::kMachineEnv); e && *e) machine = e;
        }
        if (machine.empty()) return fail("escolha a máquina simulada com --machine PASTA");
        if (!std::filesystem::exists(machine + "/machine.json"))
            return fail(fmt::format("não há máquina simulada em {} (crie com: zantor-dev machine new {})", machine, machine));
        zt::sim::use_machine(machine);
    }
    try {
        return cmd->run(args);
    } catch (const std::exception& e) {
        // A value of an unexpected type in the machine's files, say: an error, not an abort.
        return fail(fmt::format("falha: {}", e.what()));
    }
}
