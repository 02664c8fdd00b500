// The page's command dispatcher: matches a command name (by its length, then byte for byte),
// reads the command's arguments and shared states, and runs its body on the calling thread
// (inline and synchronous commands) or as a task of the asynchronous runtime.
#pragma once
#include <span>
#include <string_view>

#include "host/invoke.h"

namespace zt::app {

enum class CommandKind { Inline, Synchronous, Asynchronous };

struct CommandEntry {
    std::string_view name;
    CommandKind kind;
    void (*run)(host::Invocation& inv);  // reads arguments and states, runs the body, answers
};

// The 78 commands.
std::span<const CommandEntry> command_table();
// The entry of a name, or null.
const CommandEntry* find_command(std::string_view name);

// True when the name is a command (the call is then answered by it, now or later).
bool invoke_handler(host::Invocation& inv);

}  // namespace zt::app
