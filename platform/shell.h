// Starting processes: plain children, and this program's own executable through the elevation prompt.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace zt::shell {

// A started process; the handle is closed on destruction (the process keeps running).
class Child {
public:
    struct Impl;
    explicit Child(std::unique_ptr<Impl> impl);
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    uint32_t pid() const;
    // Waits up to limit. The exit code, or none when the process still runs at the limit.
    OsResult<std::optional<uint32_t>> wait(std::chrono::milliseconds limit);
    Result<void, OsError> terminate(uint32_t exit_code);

private:
    std::unique_ptr<Impl> impl_;
};

// Quotes arguments for a Windows command line (the rules CommandLineToArgvW reverses).
std::string quote_arg(std::string_view arg);
std::string build_command_line(const std::vector<std::string>& args);
// Splits a command line's arguments as CommandLineToArgvW does for every argument after the first.
std::vector<std::string> split_command_line(std::string_view line);

// Starts an executable with arguments, without a window.
OsResult<Child> spawn(std::string_view exe, const std::vector<std::string>& args);
// Starts this program's own executable with arguments.
OsResult<Child> spawn_self(const std::vector<std::string>& args);
// Starts an executable through the elevation prompt ("runas"). A declined prompt gives code 1223.
// Simulated: the prompt policy decides; machine.json's "elevationPrompts" counts the prompts shown.
OsResult<Child> run_as_admin(std::string_view exe, const std::vector<std::string>& args);
// The same with the parameter string passed exactly as given. A launch that reports success
// without a process handle gives code 6.
OsResult<Child> run_as_admin_params(std::string_view exe, std::string_view parameters);
// Starts a program with a window of its own (an installer) as the shell opens it, and leaves it
// to run: no handle is kept. A program that asks for administrator rights gets the prompt. On
// the simulated machine nothing runs: the start is recorded in machine.json "launched".
Result<void, OsError> launch(std::string_view exe, const std::vector<std::string>& args);

}  // namespace zt::shell
