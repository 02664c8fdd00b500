// The user-level actions on the real system: Game Mode and Game Bar recording through the
// registry, the mouse thresholds through SystemParametersInfoW, apply then revert through the
// real calls; the power calls answer consistently; the file calls the temporary-file actions need.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "agent/optimizer/registry/builtin_actions.h"
#include "agent/optimizer/ops/cleanup.h"
#include "agent/optimizer/ops/power.h"
#include "common/json.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/mouse.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "tests/support/scratch_dir.h"
#include "platform/windows/win_util.h"

namespace zt {
namespace {

using json::Json;
using opt::Target;
using reg::Hive;
using testing::ScratchDir;

const opt::Action& action(const opt::ActionList& list, std::string_view id) {
    auto a = opt::find_action(list, id);
    if (!a) throw std::runtime_error(opt::to_text(a.error()));
    return **a;
}

// Apply as the engine does (validate, capture, desired, apply, verify); the captured state.
Json apply_and_verify(const opt::Action& a, const Target& t) {
    EXPECT_TRUE(a.validate(t, Json::object()));
    auto cur = a.capture(t);
    EXPECT_TRUE(cur) << opt::to_text(cur.error());
    if (!cur) return Json();
    auto want = a.desired(t, Json::object(), *cur);
    EXPECT_TRUE(want) << opt::to_text(want.error());
    if (!want) return *cur;
    auto applied = a.apply(t, *want);
    EXPECT_TRUE(applied) << opt::to_text(applied.error());
    auto checked = a.verify(t, *want);
    EXPECT_TRUE(checked) << opt::to_text(checked.error());
    return *cur;
}

// Keeps a registry value as it was before the test and puts it back afterwards.
class KeptValue {
public:
    KeptValue(std::string key, std::string name) : key_(std::move(key)), name_(std::move(name)) {
        key_existed_ = reg::key_exists(Hive::CurrentUser, key_);
        if (auto v = reg::get_value(Hive::CurrentUser, key_, name_)) old_ = *v;
    }
    ~KeptValue() {
        if (!key_existed_) {
            (void)reg::delete_tree(Hive::CurrentUser, key_);
            return;
        }
        if (old_) (void)reg::set_value(Hive::CurrentUser, key_, name_, *old_);
        else (void)reg::delete_value(Hive::CurrentUser, key_, name_);
    }

private:
    std::string key_, name_;
    bool key_existed_ = false;
    std::optional<reg::Value> old_;
};

TEST(WinUserActions, GameModeAppliesAndPutsBackTheValueOrItsAbsence) {
    const std::string key = "Software\\Microsoft\\GameBar";
    KeptValue kept(key, "AutoGameModeEnabled");
    ASSERT_TRUE(reg::create_key(Hive::CurrentUser, key));
    const opt::ActionList list = opt::action_registry();
    const opt::Action& gm = action(list, "A-GAME-MODE");
    const Target t = opt::RegistryTarget{"HKCU\\Software\\Microsoft\\GameBar"};

    ASSERT_TRUE(reg::set_value(Hive::CurrentUser, key, "AutoGameModeEnabled", reg::Value::dword(0)));
    const Json off = apply_and_verify(gm, t);
    EXPECT_EQ(json::dump(off), R"({"value":0})");
    EXPECT_EQ(reg::get_value(Hive::CurrentUser, key, "AutoGameModeEnabled")->as_dword(), 1u);
    ASSERT_TRUE(gm.revert(t, off));
    EXPECT_EQ(reg::get_value(Hive::CurrentUser, key, "AutoGameModeEnabled")->as_dword(), 0u);

    // A snapshot of "missing" deletes the value again; deleting it twice is fine.
    ASSERT_TRUE(gm.revert(t, {{"value", nullptr}}));
    EXPECT_EQ(reg::get_value(Hive::CurrentUser, key, "AutoGameModeEnabled").error().code, 2u);
    ASSERT_TRUE(gm.revert(t, {{"value", nullptr}}));
    EXPECT_EQ(json::dump(gm.capture(t).value()), R"({"value":null})");

    ASSERT_TRUE(reg::set_value(Hive::CurrentUser, key, "AutoGameModeEnabled", reg::Value::sz("1")));
    EXPECT_EQ(opt::to_text(gm.capture(t).error()), "captura: AutoGameModeEnabled com tipo inesperado");
    ASSERT_TRUE(reg::set_value(Hive::CurrentUser, key, "AutoGameModeEnabled", reg::Value::qword(1)));
    EXPECT_EQ(opt::to_text(gm.capture(t).error()), "captura: RegQueryValueEx(AutoGameModeEnabled): erro 234");
}

TEST(WinUserActions, GameModeNeverCreatesAMissingKey) {
    const std::string key = "Software\\ZantorTeste\\GameBarAusente";
    (void)reg::delete_tree(Hive::CurrentUser, "Software\\ZantorTeste");
    EXPECT_EQ(reg::open_key(Hive::CurrentUser, key, false).error().code, 2u);
    EXPECT_EQ(reg::open_key(Hive::CurrentUser, key, true).error().code, 2u);
    EXPECT_FALSE(reg::key_exists(Hive::CurrentUser, key));
    ASSERT_TRUE(reg::create_key(Hive::CurrentUser, key));
    EXPECT_TRUE(reg::open_key(Hive::CurrentUser, key, true));
    EXPECT_TRUE(reg::delete_tree(Hive::CurrentUser, "Software\\ZantorTeste"));
}

TEST(WinUserActions, GameBarRecordingOffAndBack) {
    const std::string store = "System\\GameConfigStore";
    const std::string dvr = "Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
    KeptValue kept_store(store, "GameDVR_Enabled");
    KeptValue kept_dvr(dvr, "AppCaptureEnabled");
    ASSERT_TRUE(reg::create_key(Hive::CurrentUser, store));
    ASSERT_TRUE(reg::create_key(Hive::CurrentUser, dvr));
    ASSERT_TRUE(reg::set_value(Hive::CurrentUser, store, "GameDVR_Enabled", reg::Value::dword(1)));
    (void)reg::delete_value(Hive::CurrentUser, dvr, "AppCaptureEnabled");

    const opt::ActionList list = opt::action_registry();
    const opt::Action& a = action(list, "A-GAMEDVR-OFF");
    const Target t = opt::RegistryTarget{"HKCU\\System\\GameConfigStore"};
    const Json before = apply_and_verify(a, t);
    EXPECT_EQ(json::dump(before),
              R"({"AppCaptureEnabled":{"key":true,"value":null},"GameDVR_Enabled":{"key":true,"value":1}})");
    EXPECT_EQ(reg::get_value(Hive::CurrentUser, store, "GameDVR_Enabled")->as_dword(), 0u);
    EXPECT_EQ(reg::get_value(Hive::CurrentUser, dvr, "AppCaptureEnabled")->as_dword(), 0u);
    ASSERT_TRUE(a.revert(t, before));
    EXPECT_EQ(reg::get_value(Hive::CurrentUser, store, "GameDVR_Enabled")->as_dword(), 1u);
    EXPECT_EQ(reg::get_value(Hive::CurrentUser, dvr, "AppCaptureEnabled").error().code, 2u);
}

TEST(WinUserActions, MouseThresholdsThroughTheSystemParameters) {
    auto original = mouse::get_params();
    if (!original) GTEST_SKIP() << "SPI_GETMOUSE: " << original.error().text();
    const opt::ActionList list = opt::action_registry();
    const opt::Action& a = action(list, "A-MOUSE-ACCEL-OFF");
    const Target t = opt::RegistryTarget{"HKCU\\Control Panel\\Mouse"};

    ASSERT_TRUE(mouse::set_params({6, 10, 1}, true, true));
    EXPECT_EQ(mouse::get_params().value(), (mouse::Params{6, 10, 1}));
    const Json before = apply_and_verify(a, t);
    EXPECT_EQ(json::dump(before), R"({"mouse":[6,10,1]})");
    EXPECT_EQ(mouse::get_params().value(), (mouse::Params{0, 0, 0}));
    ASSERT_TRUE(a.revert(t, before));
    EXPECT_EQ(mouse::get_params().value(), (mouse::Params{6, 10, 1}));
    // Stored in the user profile as the system keeps it.
    EXPECT_EQ(reg::get_value(Hive::CurrentUser, "Control Panel\\Mouse", "MouseThreshold2")->as_string(), "10");
    EXPECT_TRUE(mouse::set_params(*original, true, true));
}

// The mouse's broadcast names its setting, as the system's own broadcast after SPIF_SENDCHANGE
// does (wParam: the uiAction), so a program that reloads only what changed reloads the mouse. A
// window of this thread hears it: at once where the asynchronous send is taken, from the
// broadcasting thread where it is refused (Wine refuses every asynchronous WM_SETTINGCHANGE).
// Needs a display (scripts/wine-desktop.sh).
std::vector<WPARAM> g_settings_heard;

LRESULT CALLBACK hearing(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_SETTINGCHANGE) g_settings_heard.push_back(w);
    return ::DefWindowProcW(h, msg, w, l);
}

TEST(WinDifusaoDoMouse, TheBroadcastNamesTheMouseSetting) {
    auto original = mouse::get_params();
    if (!original) GTEST_SKIP() << "SPI_GETMOUSE: " << original.error().text();
    WNDCLASSW wc{};
    wc.lpfnWndProc = &hearing;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Zantor.TesteDifusao";
    ::RegisterClassW(&wc);
    HWND window = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) GTEST_SKIP() << "sem tela para uma janela (roda em scripts/wine-desktop.sh)";
    g_settings_heard.clear();
    // A thread that has not read its queue for 5 s counts as hung, and the broadcast passes its
    // windows by (SMTO_ABORTIFHUNG): on a busy machine the tests before this one take that long.
    // This thread reads its queue first, as a program's window thread always does.
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
    ASSERT_TRUE(mouse::set_params(*original, false, true));  // the same values, for this session only
    // Sent from another thread, the message is taken while this one waits for input (the bound
    // is a hang guard).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto heard = [] {
        return std::find(g_settings_heard.begin(), g_settings_heard.end(), static_cast<WPARAM>(SPI_SETMOUSE)) !=
               g_settings_heard.end();
    };
    while (!heard() && std::chrono::steady_clock::now() < until) {
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
    }
    ::DestroyWindow(window);
    EXPECT_NE(std::find(g_settings_heard.begin(), g_settings_heard.end(), static_cast<WPARAM>(SPI_SETMOUSE)),
              g_settings_heard.end())
        << g_settings_heard.size() << " mensagem(ns)";
}

TEST(WinPower, TheCallsAnswerConsistently) {
    // Whatever the system can tell: a scheme with its name, or the call's own error code.
    auto active = power::active_scheme();
    if (!active) {
        EXPECT_NE(active.error().code, 0u);
        const opt::ActionList list = opt::action_registry();
        EXPECT_EQ(opt::to_text(action(list, "A-PWR-PLAN").capture(opt::PowerSchemeTarget{}).error()),
                  "captura: PowerGetActiveScheme: erro " + std::to_string(active.error().code));
        return;
    }
    auto schemes = power::list_schemes();
    if (schemes) {
        EXPECT_NE(std::find(schemes->begin(), schemes->end(), *active), schemes->end());
    }
    (void)opt::power_friendly_name(*active);
    (void)opt::power_scheme_rank(*active);
    EXPECT_EQ(opt::power_scheme_rank(power::guid(power::guids::kUltimate)), 3);
    opt::power_scheme_watcher();
    EXPECT_TRUE(opt::power_scheme_watcher_registered().has_value());
}

TEST(WinFsForCleanup, TimesAttributesAndMovesThatNeverReplace) {
    ScratchDir dir;
    ASSERT_TRUE(fs::write_file(dir / "a.txt", "a"));
    ASSERT_TRUE(fs::write_file(dir / "b.txt", "bb"));
    const uint64_t t = 133'500'000'001'234'567ull;
    ASSERT_TRUE(fs::set_modified_time(dir / "a.txt", t));
    auto m = fs::metadata(dir / "a.txt");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->modified_filetime, t);
    EXPECT_EQ(m->attributes & fs::attr::directory, 0u);
    EXPECT_NE(fs::metadata(dir.path())->attributes & fs::attr::directory, 0u);
    ASSERT_TRUE(::SetFileAttributesW(win::wide(dir / "b.txt").c_str(), FILE_ATTRIBUTE_SYSTEM));
    EXPECT_NE(fs::metadata(dir / "b.txt")->attributes & fs::attr::system, 0u);
    ASSERT_TRUE(::SetFileAttributesW(win::wide(dir / "b.txt").c_str(), FILE_ATTRIBUTE_NORMAL));

    auto taken = fs::rename_no_replace(dir / "a.txt", dir / "b.txt");
    ASSERT_FALSE(taken);
    EXPECT_TRUE(taken.error().code == 183 || taken.error().code == 80) << taken.error().code;
    EXPECT_EQ(fs::read_file(dir / "b.txt").value(), "bb");
    ASSERT_TRUE(fs::rename_no_replace(dir / "a.txt", dir / "c.txt"));
    EXPECT_EQ(fs::metadata(dir / "c.txt")->modified_filetime, t);

    auto f = fs::WriteFile::open_append(dir / "c.txt");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("z"));
    ASSERT_TRUE(f->flush());
    ASSERT_TRUE(f->close());
    EXPECT_EQ(fs::read_file(dir / "c.txt").value(), "az");
}

TEST(WinFsForCleanup, OldEntriesOfARealTreeGoAndNewOnesStay) {
    ScratchDir dir;
    const uint64_t now = clk::filetime_now();
    ASSERT_TRUE(fs::create_dirs(dir / "velha"));
    ASSERT_TRUE(fs::write_file(dir / "velha\\x.tmp", "xx"));
    ASSERT_TRUE(fs::write_file(dir / "velho.log", "1234"));
    ASSERT_TRUE(fs::write_file(dir / "novo.log", "n"));
    ASSERT_TRUE(fs::set_modified_time(dir / "velha\\x.tmp", now - 3 * opt::kCleanupAge));
    ASSERT_TRUE(fs::set_modified_time(dir / "velha", now - 3 * opt::kCleanupAge));
    ASSERT_TRUE(fs::set_modified_time(dir / "velho.log", now - opt::kCleanupAge));
    uint32_t count = 0;
    uint64_t bytes = 0;
    opt::cleanup_old_files(dir.path(), now, 0, count, bytes);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(bytes, 6u);
    EXPECT_FALSE(fs::exists(dir / "velha"));
    EXPECT_TRUE(fs::exists(dir / "novo.log"));
    EXPECT_TRUE(fs::is_dir(dir.path()));
}

}  // namespace
}  // namespace zt
