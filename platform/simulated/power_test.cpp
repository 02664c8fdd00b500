// The simulated power schemes, mouse parameters, DNS flush and the file calls the temporary-file
// actions need: what the fixture machines hold, every call's failure by injection, and the
// scheme-change notification reaching this process when another process switches the scheme.
#include "platform/power.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/fs.h"
#include "platform/mouse.h"
#include "platform/dns.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/simulated/fs_sim.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/power_sim.h"
#include "tests/support/child_mode.h"
#include "tests/support/temp_machine.h"

namespace zt {
namespace {

using namespace std::chrono_literals;
using power::Guid;
using power::Source;
using testing::TempMachine;

const Guid kBalanced = power::guid(power::guids::kBalanced);
const Guid kHigh = power::guid(power::guids::kHighPerformance);
const Guid kSaver = power::guid(power::guids::kPowerSaver);
const Guid kUltimate = power::guid(power::guids::kUltimate);
const Guid kUsbSub = power::guid(power::guids::kUsbSubgroup);
const Guid kUsb = power::guid(power::guids::kUsbSelectiveSuspend);
const Guid kProcSub = power::guid(power::guids::kProcessorSubgroup);
const Guid kCpMin = power::guid(power::guids::kCpMinCores);

TEST(GuidText, WindowsLayoutAndStrictForm) {
    const Guid g = power::guid("8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C");
    const Guid want{0xda, 0x7f, 0x5e, 0x8c, 0xbf, 0xe8, 0x96, 0x4a, 0x9a, 0x85, 0xa6, 0xe2, 0x3a, 0x8c, 0x63, 0x5c};
    EXPECT_EQ(g, want);
    EXPECT_EQ(power::guid_to_string(g), "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
    for (const char* bad : {"{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}", "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635", "",
                            "+c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", "8c5e7fda-e8bf-4a96-9a85+a6e23a8c635c",
                            " c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", "8c5e7fdae-8bf-4a96-9a85-a6e23a8c635c"})
        EXPECT_FALSE(power::parse_guid(bad)) << bad;
}

TEST(SimPower, FixtureHoldsTheFourStandardSchemesWithTheirNamesAndSettings) {
    TempMachine m;
    EXPECT_EQ(power::list_schemes().value(), (std::vector<Guid>{kBalanced, kHigh, kSaver, kUltimate}));
    EXPECT_EQ(power::active_scheme().value(), kBalanced);
    auto name = power::friendly_name(kHigh);
    ASSERT_TRUE(name);
    EXPECT_EQ(text::wide_bytes_to_string(name->data(), name->size()), "Alto desempenho");
    EXPECT_EQ(name->size(), 2 * (15 + 1)) << "UTF-16 with its terminating zero";
    EXPECT_EQ(power::read_index(Source::Ac, kBalanced, kUsbSub, kUsb).value(), 1u);
    EXPECT_EQ(power::read_index(Source::Ac, kHigh, kProcSub, kCpMin).value(), 100u);
    EXPECT_EQ(power::read_default_index(Source::Ac, kBalanced, kProcSub, kCpMin).value(), 10u);

    // The personality is a 16-byte value; Ultimate carries the high-performance one.
    auto p = power::read_value(Source::Ac, kUltimate, power::guid(power::guids::kNoSubgroup),
                               power::guid(power::guids::kPersonality), 16);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->type, 3u);
    EXPECT_EQ(p->data, std::vector<uint8_t>(kHigh.begin(), kHigh.end()));
    auto small = power::read_value(Source::Ac, kUltimate, power::guid(power::guids::kNoSubgroup),
                                   power::guid(power::guids::kPersonality), 4);
    EXPECT_EQ(small.error().code, win_error::more_data);
    auto dword = power::read_value(Source::Dc, kBalanced, kUsbSub, kUsb, 16);
    ASSERT_TRUE(dword);
    EXPECT_EQ(dword->type, 4u);
    EXPECT_EQ(dword->data, (std::vector<uint8_t>{1, 0, 0, 0}));

    TempMachine laptop("hybrid-intel");
    EXPECT_EQ(power::list_schemes().value().size(), 3u);
    EXPECT_EQ(power::friendly_name(kUltimate).error().code, win_error::file_not_found);
}

TEST(SimPower, WritesStayWithTheirSchemeAndUnknownPlacesFail) {
    TempMachine m;
    ASSERT_TRUE(power::write_index(Source::Ac, kHigh, kUsbSub, kUsb, 0));
    ASSERT_TRUE(power::write_index(Source::Dc, kHigh, kUsbSub, kUsb, 0));
    EXPECT_EQ(power::read_index(Source::Ac, kHigh, kUsbSub, kUsb).value(), 0u);
    EXPECT_EQ(power::read_index(Source::Ac, kBalanced, kUsbSub, kUsb).value(), 1u);
    EXPECT_EQ(power::read_default_index(Source::Ac, kHigh, kUsbSub, kUsb).value(), 1u) << "defaults never move";

    const Guid custom = power::guid("0123abcd-0000-1111-2222-333344445555");
    EXPECT_EQ(power::set_active_scheme(custom).error().code, win_error::file_not_found);
    EXPECT_EQ(power::read_index(Source::Ac, custom, kUsbSub, kUsb).error().code, win_error::file_not_found);
    EXPECT_EQ(power::write_index(Source::Ac, kHigh, kUsbSub, kCpMin, 1).error().code, win_error::file_not_found);
    EXPECT_EQ(power::active_scheme().value(), kBalanced);

    ASSERT_TRUE(power::set_active_scheme(kSaver));
    EXPECT_EQ(power::active_scheme().value(), kSaver);
}

TEST(SimPower, EveryCallFailsByInjectionWithItsCode) {
    TempMachine m;
    const std::string usb_path = "381b4222-f694-41f0-9685-ff5bb260df2e\\2a737441";
    sim::inject_failure("power.enumerate", 5, {}, 1);
    EXPECT_EQ(power::list_schemes().error().code, 5u);
    sim::inject_failure("power.get_active", 6, {}, 1);
    EXPECT_EQ(power::active_scheme().error().code, 6u);
    sim::inject_failure("power.set_active", 5, "a1841308", 1);
    EXPECT_EQ(power::set_active_scheme(kSaver).error().code, 5u);
    sim::inject_failure("power.read_name", 5, {}, 1);
    EXPECT_EQ(power::friendly_name(kBalanced).error().code, 5u);
    sim::inject_failure("power.read_ac_index", 5, usb_path, 1);
    EXPECT_EQ(power::read_index(Source::Ac, kBalanced, kUsbSub, kUsb).error().code, 5u);
    EXPECT_TRUE(power::read_index(Source::Dc, kBalanced, kUsbSub, kUsb)) << "only the AC read was failed";
    sim::inject_failure("power.write_dc_index", 5, {}, 1);
    EXPECT_EQ(power::write_index(Source::Dc, kBalanced, kUsbSub, kUsb, 0).error().code, 5u);
    sim::inject_failure("power.read_ac_default", 5, {}, 1);
    EXPECT_EQ(power::read_default_index(Source::Ac, kBalanced, kUsbSub, kUsb).error().code, 5u);
    sim::inject_failure("power.read_ac_value", 5, {}, 1);
    EXPECT_EQ(power::read_value(Source::Ac, kBalanced, kUsbSub, kUsb, 4).error().code, 5u);
    EXPECT_EQ(power::active_scheme().value(), kBalanced);
    EXPECT_EQ(power::read_index(Source::Dc, kBalanced, kUsbSub, kUsb).value(), 1u);
}

std::mutex g_seen_lock;
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> g_seen;

void record(uint32_t type, const power::SettingRecord* rec) {
    std::lock_guard l(g_seen_lock);
    g_seen.emplace_back(type, rec ? rec->data : std::vector<uint8_t>{});
    if (rec) {
        EXPECT_EQ(rec->setting, power::guid(power::guids::kActivePowerScheme));
    }
}

int child_switch_scheme(const std::vector<std::string>& args) {
    auto g = power::parse_guid(args.at(0));
    return g && power::set_active_scheme(*g) ? 0 : 1;
}
ZT_CHILD_MODE("switch-scheme", child_switch_scheme);

TEST(SimPower, ASwitchByAnotherProcessReachesTheRegisteredHandlerInOrder) {
    TempMachine m;
    ASSERT_TRUE(power::set_active_scheme(kSaver));  // before the registration: never delivered
    ASSERT_TRUE(power::register_active_scheme_notification(record));
    {
        std::lock_guard l(g_seen_lock);
        g_seen.clear();
    }
    EXPECT_EQ(sim::deliver_power_notifications(), 0u);

    auto child = shell::spawn_self({"--zt-child", "switch-scheme", std::string(power::guids::kHighPerformance)});
    ASSERT_TRUE(child) << child.error().text();
    auto code = child->wait(30s);
    ASSERT_TRUE(code && code->has_value());
    EXPECT_EQ(**code, 0u);
    ASSERT_TRUE(power::set_active_scheme(kBalanced));  // this process's own switch is reported too

    EXPECT_EQ(sim::deliver_power_notifications(), 2u);
    EXPECT_EQ(sim::deliver_power_notifications(), 0u) << "each switch once";
    std::lock_guard l(g_seen_lock);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].first, power::kPowerSettingChange);
    EXPECT_EQ(g_seen[0].second, std::vector<uint8_t>(kHigh.begin(), kHigh.end()));
    EXPECT_EQ(g_seen[1].second, std::vector<uint8_t>(kBalanced.begin(), kBalanced.end()));
    EXPECT_EQ(power::active_scheme().value(), kBalanced);
}

// The delivery thread runs beside the program for hours: it sleeps until a switch is logged,
// never on a timer, and still delivers another process's switch at once.
TEST(SimPower, TheDeliveryThreadSleepsUntilASwitch) {
    TempMachine m;
    ASSERT_TRUE(power::register_active_scheme_notification(record));
    {
        std::lock_guard l(g_seen_lock);
        g_seen.clear();
    }
    sim::set_power_notifications_manual(false);
    // Real time: the thread's own timing is what is measured, from when it has gone back to sleep.
    for (int i = 0; i < 3000 && !sim::power_delivery_settled(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(sim::power_delivery_settled());
    const uint64_t settled = sim::power_delivery_wakeups();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sim::power_delivery_wakeups(), settled) << "woke up with nothing to deliver";

    auto child = shell::spawn_self({"--zt-child", "switch-scheme", std::string(power::guids::kHighPerformance)});
    ASSERT_TRUE(child) << child.error().text();
    auto code = child->wait(30s);
    ASSERT_TRUE(code && code->has_value());
    bool delivered = false;
    for (int i = 0; i < 1000 && !delivered; ++i) {
        {
            std::lock_guard l(g_seen_lock);
            delivered = !g_seen.empty();
        }
        if (!delivered) std::this_thread::sleep_for(10ms);
    }
    sim::set_power_notifications_manual(true);
    ASSERT_TRUE(delivered);
    std::lock_guard l(g_seen_lock);
    ASSERT_FALSE(g_seen.empty());  // once per registration of the handler in this process
    for (const auto& seen : g_seen) EXPECT_EQ(seen.second, std::vector<uint8_t>(kHigh.begin(), kHigh.end()));
    EXPECT_LE(sim::power_delivery_wakeups() - settled, 4u);
}

TEST(SimMouse, ParametersLiveInTheUserProfileAndTheBroadcastIsCounted) {
    TempMachine m;
    EXPECT_EQ(mouse::get_params().value(), (mouse::Params{6, 10, 1}));
    const uint64_t sent = sim::setting_change_broadcasts();
    ASSERT_TRUE(mouse::set_params({0, 0, 0}, true, true));
    EXPECT_EQ(sim::setting_change_broadcasts(), sent + 1);
    EXPECT_EQ(mouse::get_params().value(), (mouse::Params{0, 0, 0}));
    EXPECT_EQ(reg::get_value(reg::Hive::CurrentUser, "Control Panel\\Mouse", "MouseThreshold2")->as_string(), "0");

    // Texts read as the system reads them; a missing value is the Windows default.
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, "Control Panel\\Mouse", "MouseThreshold1", reg::Value::sz("25x")));
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, "Control Panel\\Mouse", "MouseThreshold2", reg::Value::sz("abc")));
    ASSERT_TRUE(reg::delete_value(reg::Hive::CurrentUser, "Control Panel\\Mouse", "MouseSpeed"));
    EXPECT_EQ(mouse::get_params().value(), (mouse::Params{25, 0, 1}));

    sim::inject_failure("spi.set_mouse", 5, {}, 1);
    EXPECT_EQ(mouse::set_params({1, 1, 1}, true, true).error().code, 5u);
    EXPECT_EQ(sim::setting_change_broadcasts(), sent + 1);
    sim::inject_failure("spi.get_mouse", 5, {}, 1);
    EXPECT_FALSE(mouse::get_params());
}

TEST(SimNet, DnsFlushAnswersFalseWhenFailed) {
    TempMachine m;
    EXPECT_TRUE(dns::flush_cache());
    sim::inject_failure("dns.flush", 1, {}, 1);
    EXPECT_FALSE(dns::flush_cache());
}

TEST(SimFs, RangeReadsAndTheBytesCounted) {
    TempMachine m;
    const std::string path = "C:\\Users\\Gamer\\AppData\\Local\\Temp\\contagem.wal";
    const auto before = sim::io_bytes("\\CONTAGEM.wal");
    ASSERT_TRUE(fs::write_file(path, "0123456789"));
    ASSERT_TRUE(fs::append_file(path, "abc"));
    EXPECT_EQ(fs::read_at(path, 8, 4).value(), "89ab");
    EXPECT_EQ(fs::read_at(path, 11, 100).value(), "bc");
    EXPECT_EQ(fs::read_at(path, 40, 4).value(), "");
    EXPECT_EQ(fs::read_file(path).value(), "0123456789abc");
    const auto after = sim::io_bytes("\\CONTAGEM.wal");
    EXPECT_EQ(after.written - before.written, 13u);
    EXPECT_EQ(after.read - before.read, 4u + 2u + 13u);
    sim::inject_failure("fs.read", 32, "contagem", 1);
    EXPECT_EQ(fs::read_at(path, 0, 1).error().code, 32u);
    EXPECT_EQ(fs::read_at("C:\\nada.wal", 0, 1).error().code, 2u);
}

TEST(SimFs, FileTimesAttributesAndMovesThatNeverReplace) {
    TempMachine m;
    const std::string dir = "C:\\Users\\Gamer\\AppData\\Local\\Temp";
    ASSERT_TRUE(fs::write_file(dir + "\\a.txt", "a"));
    ASSERT_TRUE(fs::write_file(dir + "\\b.txt", "bb"));
    const uint64_t t = 133'500'000'001'234'567ull;  // 100 ns precision kept
    ASSERT_TRUE(fs::set_modified_time(dir + "\\a.txt", t));
    auto meta = fs::metadata(dir + "\\a.txt");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->modified_filetime, t);
    EXPECT_EQ(meta->attributes, fs::attr::archive);
    EXPECT_EQ(fs::metadata(dir)->attributes & fs::attr::directory, fs::attr::directory);

    sim::set_file_attributes(dir + "\\A.TXT", fs::attr::system | fs::attr::hidden);
    EXPECT_EQ(fs::metadata(dir + "\\a.txt")->attributes, fs::attr::system | fs::attr::hidden);
    sim::set_file_attributes(dir + "\\a.txt", 0);
    EXPECT_EQ(fs::metadata(dir + "\\a.txt")->attributes, fs::attr::archive);
    EXPECT_FALSE(sim::read_state().contains("fileAttributes"));

    auto taken = fs::rename_no_replace(dir + "\\a.txt", dir + "\\B.TXT");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().code, win_error::already_exists);
    EXPECT_EQ(fs::read_file(dir + "\\b.txt").value(), "bb");
    ASSERT_TRUE(fs::rename_no_replace(dir + "\\a.txt", dir + "\\c.txt"));
    EXPECT_EQ(fs::read_file(dir + "\\c.txt").value(), "a");
    EXPECT_EQ(fs::metadata(dir + "\\c.txt")->modified_filetime, t);

    auto appended = fs::WriteFile::open_append(dir + "\\c.txt");
    ASSERT_TRUE(appended);
    ASSERT_TRUE(appended->write("z"));
    ASSERT_TRUE(appended->flush());
    ASSERT_TRUE(appended->close());
    EXPECT_EQ(fs::read_file(dir + "\\c.txt").value(), "az");
}

}  // namespace
}  // namespace zt
