// zantor-dev: developer commands over a simulated machine. Each file registers its commands.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zt::dev {

struct Args {
    std::vector<std::string> words;  // positional words after the command's own name(s)
    std::map<std::string, std::string> options;  // --name value
    std::vector<std::string> flags;                // --name without value

    bool has_flag(const std::string& f) const;
    std::optional<std::string> option(const std::string& name) const;
};

struct Command {
    std::string name;    // "reg get", "machine new", ...
    std::string usage;   // one line
    bool needs_machine = true;
    // Options of this command that take a value ("--from").
    std::vector<std::string> value_options;
    std::function<int(const Args&)> run;
};

std::vector<Command>& commands();

struct Registrar {
    explicit Registrar(Command c) { commands().push_back(std::move(c)); }
};

// Prints a failure on stderr and returns exit status 1.
int fail(const std::string& msg);

}  // namespace zt::dev
