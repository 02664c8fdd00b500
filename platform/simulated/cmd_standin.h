// The simulated machine's command interpreter, started elevated for the DNS switch: it
// understands exactly the netsh, ipconfig and reg command lines the program runs and nothing else.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace zt::sim {

// Whether exe is the command interpreter in the machine's system folder.
bool is_command_interpreter(std::string_view exe);

// Runs the parameters ("/d /c <command> && <command> ..."), each command in turn until one
// fails, as cmd does. Each run is appended to machine.json "network"."commandLines". A known
// netsh command changes the adapter's static NameServer value, a known reg command writes or
// deletes a text value of HKLM; "network"."netsh" can make netsh
// answer {"exitCode": N} (nothing changed) or {"hang": true} (it never ends: none is answered).
// One command can be made to fail alone as the named calls "cmd.netsh", "cmd.reg" and
// "cmd.ipconfig" whose path is the command's text (sim::inject_failure("cmd.netsh", 1,
// "add dnsservers", 1)): it changes nothing and the line ends there with that code, the commands
// before it done, as cmd's "&&" leaves them.
// Anything else cmd does not know ends with exit code 1.
std::optional<uint32_t> run_command_interpreter(std::string_view parameters);

}  // namespace zt::sim
