// The simulated command interpreter: "&&" stops at the first command that fails, the commands
// before it done, and one command can be made to fail alone by its text.
#include "platform/simulated/cmd_standin.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::sim {
namespace {

constexpr const char* kInterface =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}";
constexpr const char* kLinha =
    "/d /c reg add HKLM\\SOFTWARE\\Zantor\\DnsAnterior /v {A} /t REG_SZ /d 192.168.0.53 /f /reg:64 && "
    "netsh interface ipv4 set dnsservers name=12 source=static address=8.8.8.8 register=primary validate=no && "
    "netsh interface ipv4 add dnsservers name=12 address=8.8.4.4 index=2 validate=no && ipconfig /flushdns";

std::string name_server() {
    auto v = reg::get_value(reg::Hive::LocalMachine, kInterface, "NameServer");
    return v ? v->as_string().value_or("?") : "(nenhum)";
}

std::string seal() {
    auto v = reg::get_value(reg::Hive::LocalMachine, "SOFTWARE\\Zantor\\DnsAnterior", "{A}");
    return v ? v->as_string().value_or("?") : "(nenhum)";
}

int flushes() { return read_state()["network"].value("dnsFlushes", 0); }

TEST(SimCommandInterpreter, ACommandMadeToFailEndsTheLineWithTheOnesBeforeItDone) {
    const struct {
        const char* call;
        const char* part;
        std::string servers;  // the card's after the line
        std::string seal;
        int flushes;
    } cases[] = {
        {"cmd.reg", "DnsAnterior", "192.168.0.53", "(nenhum)", 0},
        {"cmd.netsh", "set dnsservers", "192.168.0.53", "192.168.0.53", 0},
        {"cmd.netsh", "add dnsservers", "8.8.8.8", "192.168.0.53", 0},
        {"cmd.ipconfig", "/flushdns", "8.8.8.8,8.8.4.4", "192.168.0.53", 0},
        {"cmd.netsh", "name=99", "8.8.8.8,8.8.4.4", "192.168.0.53", 1},  // matches no command: the line runs whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.part);
        testing::TempMachine machine;
        ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, kInterface, "NameServer", reg::Value::sz("192.168.0.53")));
        inject_failure(c.call, 7, c.part, 1);
        const auto code = run_command_interpreter(kLinha);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, c.flushes == 1 ? 0u : 7u);
        EXPECT_EQ(name_server(), c.servers);
        EXPECT_EQ(seal(), c.seal);
        EXPECT_EQ(flushes(), c.flushes);
        // Made to fail once: the same line again runs whole.
        EXPECT_EQ(run_command_interpreter(kLinha), 0u);
        EXPECT_EQ(name_server(), "8.8.8.8,8.8.4.4");
    }
}

}  // namespace
}  // namespace zt::sim
