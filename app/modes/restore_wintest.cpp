// Zantor.exe's "--zt-padrao" on the real system, against the system's own tools: the priority
// value and the print spooler's start type a tweak pack changed are put back by the mode, and
// Wine's reg.exe reads the values back; sc.exe then starts the spooler, which it refused while
// the service was disabled. Wine 8's sc.exe has no "qc", so the start type itself is read with
// reg.exe from the service's key, where the service manager keeps it.
#include <gtest/gtest.h>

#include <chrono>

#include "common/json.h"
#include "common/winpath.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/shell.h"
#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"
#include "tests/support/run_reading_output.h"

namespace zt::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPrioridade = "SYSTEM\\CurrentControlSet\\Control\\PriorityControl";

std::string program_path() {
    wchar_t buf[32768];
    const DWORD n = ::GetModuleFileNameW(nullptr, buf, 32768);
    std::string p = win::narrow(std::wstring(buf, n));
    for (int i = 0; i < 3; ++i) p = winpath::parent(p).value_or("");
    return winpath::join(p, "app\\main\\Zantor.exe");
}

std::string system32(const char* exe) {
    wchar_t buf[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
    return winpath::join(win::narrow(std::wstring(buf, n)), exe);
}

using testing::Ran;
using testing::run_reading_output;

Ran reg_query(const std::string& key, const std::string& name) {
    return run_reading_output(system32("reg.exe"), {"query", "HKLM\\" + key, "/v", name});
}

Result<void, OsError> set_spooler_start(uint32_t type) {
    auto m = svc::connect();
    if (!m) return err(m.error());
    auto s = svc::open(*m, "Spooler", svc::access::change_config | svc::access::query_config);
    if (!s) return err(s.error());
    return svc::change_start_type(*s, type);
}

TEST(WinPadraoMode, PutsAValueAndAStartTypeBackAsTheSystemsToolsSeeThem) {
    if (!fs::exists(program_path())) GTEST_SKIP() << "Zantor.exe not built at " << program_path();
    testing::ScratchDir dir;
    const auto saved_local = env::get("LOCALAPPDATA");
    ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", win::wide(dir.path()).c_str()));
    const std::string elev = dir / "Zantor\\elev";
    ASSERT_TRUE(fs::create_dirs(elev));
    const auto saved_priority = reg::get_value(reg::Hive::LocalMachine, kPrioridade, "Win32PrioritySeparation");
    uint32_t saved_start = svc::start_type::demand;
    {
        auto m = svc::connect();
        ASSERT_TRUE(m);
        auto s = svc::open(*m, "Spooler", svc::access::query_config);
        ASSERT_TRUE(s) << s.error().text();
        auto c = svc::query_config(*s, svc::config_size(*s));
        ASSERT_TRUE(c);
        saved_start = c->start_type;
    }

    // What a tweak pack leaves: the value through reg.exe, the service disabled.
    const Ran add = run_reading_output(system32("reg.exe"), {"add", std::string("HKLM\\") + kPrioridade, "/v", "Win32PrioritySeparation",
                                              "/t", "REG_DWORD", "/d", "26", "/f"});
    ASSERT_EQ(add.code, 0u) << add.out;
    (void)run_reading_output(system32("sc.exe"), {"stop", "Spooler"});
    ASSERT_TRUE(set_spooler_start(svc::start_type::disabled));
    EXPECT_NE(run_reading_output(system32("sc.exe"), {"start", "Spooler"}).code, 0u) << "a disabled service does not start";
    EXPECT_NE(reg_query(kPrioridade, "Win32PrioritySeparation").out.find("0x1a"), std::string::npos);

    const std::string result = winpath::join(elev, "Zantor-padrao-wine.json");
    auto child = shell::spawn(program_path(), {"--zt-padrao", "aplicar", "prioridade,servico-spooler", "rp", result});
    ASSERT_TRUE(child);
    auto ended = child->wait(60s);
    ASSERT_TRUE(ended && *ended);
    EXPECT_EQ(**ended, 0u);
    auto text = fs::read_file(result);
    ASSERT_TRUE(text);
    auto doc = json::parse_strict(*text);
    ASSERT_TRUE(doc) << *text;
    EXPECT_EQ((*doc)["ok"]["itens"].dump(),
              R"([{"erro":null,"id":"prioridade","ok":true},{"erro":null,"id":"servico-spooler","ok":true}])")
        << *text;
    EXPECT_TRUE((*doc)["ok"]["pontoRestauracao"].is_boolean()) << *text;  // Wine's System Restore is a stub
    EXPECT_EQ((*doc)["ok"]["reiniciar"], true);

    const Ran priority = reg_query(kPrioridade, "Win32PrioritySeparation");
    EXPECT_NE(priority.out.find("REG_DWORD"), std::string::npos) << priority.out;
    EXPECT_NE(priority.out.find("0x2"), std::string::npos) << priority.out;
    EXPECT_EQ(priority.out.find("0x1a"), std::string::npos) << priority.out;
    const Ran start = reg_query("SYSTEM\\CurrentControlSet\\Services\\Spooler", "Start");
    EXPECT_NE(start.out.find("0x2"), std::string::npos) << start.out;
    const Ran sc = run_reading_output(system32("sc.exe"), {"start", "Spooler"});
    EXPECT_EQ(sc.code, 0u) << sc.out;
    (void)run_reading_output(system32("sc.exe"), {"stop", "Spooler"});

    // The prefix is shared by every run: put back what it had.
    EXPECT_TRUE(set_spooler_start(saved_start));
    if (saved_priority) (void)reg::set_value(reg::Hive::LocalMachine, kPrioridade, "Win32PrioritySeparation", *saved_priority);
    else (void)reg::delete_value(reg::Hive::LocalMachine, kPrioridade, "Win32PrioritySeparation");
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", saved_local ? win::wide(*saved_local).c_str() : nullptr);
}

}  // namespace
}  // namespace zt::app
