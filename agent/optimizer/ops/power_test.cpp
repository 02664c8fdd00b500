// The power actions beyond their contract: the plan's rank table and the "kept" decision, GUID
// forms, a scheme this PC lacks, the scheme-change watcher's own-switch window, and the state
// readers of core parking and power latency.
#include "agent/optimizer/ops/power.h"

#include "agent/optimizer/plan/conflicts.h"
#include "agent/optimizer/ops/action_run_test_util.h"
#include "agent/optimizer/ops/user_action_test_util.h"
#include "common/json.h"
#include "platform/simulated/power_sim.h"

namespace zt::opt::testing {
namespace {

using namespace std::chrono_literals;
namespace g = power::guids;

// Held as std::string so that the tests can join them with + into the expected JSON texts.
const std::string kBalanced(g::kBalanced);
const std::string kHigh(g::kHighPerformance);
const std::string kSaver(g::kPowerSaver);
const std::string kUltimate(g::kUltimate);
// Lower case, as guid_to_string prints it, so state texts can be compared directly.
const std::string kCustom = "0123abcd-0000-1111-2222-333344445555";

// A scheme of the user's own: a copy with the given personality (none: no personality setting).
void add_scheme(const std::string& guid, const std::string& name, const std::optional<std::string>& personality) {
    sim::with_state([&](Json& s, bool& changed) {
        Json settings = Json::object();
        // Without a personality the setting is left out altogether, so power_scheme_rank has
        // nothing to read and gives no rank.
        if (personality)
            settings[power_setting_key(g::kNoSubgroup, g::kPersonality)] = {{"ac", *personality}, {"dc", *personality}};
        settings[power_setting_key(g::kUsbSubgroup, g::kUsbSelectiveSuspend)] = {{"ac", 1}, {"dc", 1}};
        s["power"]["schemes"].push_back({{"guid", guid}, {"name", name}, {"settings", settings}});
        changed = true;
    });
}

struct PowerActions : UserActionTest {
    // The last change is kept outside the fixture, so it is cleared here for the tests that expect
    // none before their own notification.
    void SetUp() override { last_power_change_clear(); }
    const Action& plan() const { return action("A-PWR-PLAN"); }
    const Action& parking() const { return action("A-PWR-PARK-RESTORE"); }
    const Action& latency() const { return action("A-PWR-LATENCY"); }
    // Captures the active scheme first, because desired() weighs the request against it: the same
    // GUID can lead to a switch under one active scheme and to a kept state under another.
    Json desired_for(const std::string& guid) const {
        auto cur = plan().capture(PowerSchemeTarget{});
        EXPECT_TRUE(cur);
        auto d = plan().desired(PowerSchemeTarget{}, Json{{"guid", guid}}, *cur);
        EXPECT_TRUE(d) << to_text(d.error());
        return d ? *d : Json();
    }
};

TEST_F(PowerActions, RankTableAndTheKeptDecision) {
    add_scheme(kCustom, "Bitsum Highest Performance", kHigh);  // a copy of high performance
    const std::string odd = "fedcba98-7654-3210-fedc-ba9876543210";
    add_scheme(odd, "Sem personalidade", std::nullopt);
    EXPECT_EQ(power_scheme_rank(power::guid(kUltimate)), 3);
    EXPECT_EQ(power_scheme_rank(power::guid(kHigh)), 2);
    EXPECT_EQ(power_scheme_rank(power::guid(kBalanced)), 1);
    EXPECT_EQ(power_scheme_rank(power::guid(kSaver)), 0);
    EXPECT_EQ(power_scheme_rank(power::guid(kCustom)), 2);
    // No rank is different from rank 0: with 0, the case below that goes from balanced (1) to this
    // scheme would keep balanced.
    EXPECT_EQ(power_scheme_rank(power::guid(odd)), std::nullopt);
    // Ultimate by its GUID, whatever its personality says.
    drop_power_setting(kUltimate, g::kNoSubgroup, g::kPersonality);
    EXPECT_EQ(power_scheme_rank(power::guid(kUltimate)), 3);

    // Each row gives the active scheme, the requested one, the scheme the desired state must name
    // and whether it must be marked as kept.
    struct Case {
        std::string active, wanted, result;
        bool kept;
    } cases[] = {
        {kUltimate, kHigh, kUltimate, true},   // never down from Ultimate
        {kHigh, kBalanced, kHigh, true},
        {kCustom, kBalanced, kCustom, true},   // a high-performance copy ranks as one
        {kCustom, kHigh, kCustom, true},
        {kBalanced, kHigh, kHigh, false},
        {kHigh, kUltimate, kUltimate, false},
        {kSaver, kBalanced, kBalanced, false},
        {odd, kSaver, kSaver, false},          // no rank: the requested scheme always wins
        {kBalanced, odd, odd, false},
        {kHigh, kHigh, kHigh, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.active + " -> " + c.wanted);
        set_active_scheme_text(c.active);
        const Json want = desired_for(c.wanted);
        EXPECT_EQ(want["guid"], c.result);
        // Tests for presence, since the member is left out when the scheme is not kept.
        EXPECT_EQ(want.contains("kept"), c.kept);
        const Json current = plan().capture(PowerSchemeTarget{}).value();
        // A match is expected whenever the result is the active scheme, marked as kept or not; the
        // last row, high performance to itself, is a match without the mark.
        EXPECT_EQ(plan().matches(current, want), c.result == c.active);
    }
    set_active_scheme_text(kUltimate);
    EXPECT_EQ(json::dump(desired_for(kHigh)), R"({"guid":")" + kUltimate + R"(","kept":true,"name":"Desempenho Máximo"})");
    // The desired state names the active Ultimate scheme, so the run finds nothing to change and
    // makes no switch.
    EXPECT_EQ(run_item(plan(), PowerSchemeTarget{}, {{"guid", kHigh}}), "já estava no estado-alvo");
    EXPECT_EQ(active_scheme_text(), kUltimate);
}

TEST_F(PowerActions, GuidFormsAndASchemeThisPcLacks) {
    const Target t = PowerSchemeTarget{};
    std::string upper = kHigh;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(plan().validate(t, {{"guid", upper}}));
    // The GUID is parsed and printed again, which brings the upper-case request to the lower-case
    // text of kHigh.
    EXPECT_EQ(desired_for(upper)["guid"], kHigh);
    // Refused in turn are braces, a number, an absent member, null params and a plus sign in place
    // of the first hexadecimal digit, which a lenient number parser would let through.
    for (const Json& bad : {Json{{"guid", "{" + kHigh + "}"}}, Json{{"guid", 5}}, Json::object(), Json(nullptr),
                            Json{{"guid", "+c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"}}}) {
        EXPECT_EQ(to_text(plan().validate(t, bad).error()), "pré-condição: GUID de plano inválido") << json::dump(bad);
        EXPECT_EQ(to_text(plan().apply(t, bad).error()), "pré-condição: GUID de plano inválido");
        // The same precondition text, with the rollback prefix in front, because revert passes
        // through apply.
        EXPECT_EQ(to_text(plan().revert(t, bad).error()), "rollback: pré-condição: GUID de plano inválido");
    }
    // Well formed but not on this PC. The message shows lower case because it prints the parsed
    // GUID and not the text it was given.
    EXPECT_EQ(to_text(plan().validate(t, {{"guid", "0123ABCD-0000-1111-2222-333344445555"}}).error()),
              "pré-condição: plano 0123abcd-0000-1111-2222-333344445555 não existe neste PC (o app não cria planos)");
    // None of the refused calls above has moved the active scheme.
    EXPECT_EQ(active_scheme_text(), kBalanced);
}

TEST_F(PowerActions, FriendlyNamesLoseBlanksAndTerminators) {
    sim::with_state([&](Json& s, bool& changed) {
        // Entries 1 and 2 of the simulated list are the high performance and power saver schemes
        // asked for below. The terminator is added as a char, since inside the literal it would
        // end the text.
        s["power"]["schemes"][1]["name"] = std::string("  Alto desempenho \t") + '\0';
        s["power"]["schemes"][2]["name"] = nullptr;
        changed = true;
    });
    EXPECT_EQ(power_friendly_name(power::guid(kHigh)), "Alto desempenho");
    EXPECT_EQ(power_friendly_name(power::guid(kSaver)), std::nullopt);
    set_active_scheme_text(kSaver);
    // Captured all the same, with a null name; only the validate of a requested scheme needs one.
    EXPECT_EQ(json::dump(plan().capture(PowerSchemeTarget{}).value()), R"({"guid":")" + kSaver + R"(","name":null})");
}

TEST_F(PowerActions, TheWatcherTellsTheProgramsOwnSwitchesWithinFiveSeconds) {
    power_scheme_watcher();
    ASSERT_EQ(power_scheme_watcher_registered(), true);
    ASSERT_EQ(run_item(plan(), PowerSchemeTarget{}, {{"guid", kHigh}}), "aplicado");
    const uint64_t own_at = own_power_change_ms();
    // The test clock moves only when it is advanced, so the stamp equals the present time exactly.
    EXPECT_EQ(own_at, unix_ms_now());
    // Exactly at the limit: a distance of 5000 ms still counts as own.
    clock.advance(5000ms);
    // Notifications wait until the test delivers them, so the handler sees the time of delivery
    // and not that of the switch.
    ASSERT_EQ(sim::deliver_power_notifications(), 1u);
    auto seen = last_power_change();
    ASSERT_TRUE(seen);
    EXPECT_EQ(guid_text(seen->scheme), kHigh);
    EXPECT_TRUE(seen->own);
    EXPECT_EQ(seen->at_ms, static_cast<int64_t>(own_at + 5000));

    // Another program switches 1 ms later than the window allows.
    ASSERT_TRUE(power::set_active_scheme(power::guid(kSaver)));
    // The clock now stands 5001 ms after the stamp, the first distance outside the window. The
    // switch above called the platform directly, past activate(), so it did not renew the stamp.
    clock.advance(1ms);
    ASSERT_EQ(sim::deliver_power_notifications(), 1u);
    seen = last_power_change();
    EXPECT_EQ(guid_text(seen->scheme), kSaver);
    EXPECT_FALSE(seen->own);
    EXPECT_EQ(seen->at_ms, static_cast<int64_t>(own_at + 5001));
    EXPECT_EQ(own_power_change_ms(), own_at) << "the watcher only reads the stamp";
}

TEST_F(PowerActions, TheWatcherIgnoresOtherNotificationsAndCountsAnEarlierOneAsOwn) {
    const power::Guid high = power::guid(kHigh);
    const power::SettingRecord good{power::guid(g::kActivePowerScheme), std::vector<uint8_t>(high.begin(), high.end())};
    power::SettingRecord short_one = good;
    short_one.data.pop_back();
    // Each of these three calls fails one check of the handler: another notification type, no
    // record, and 15 bytes in place of 16.
    on_power_notification(0x8012, &good);
    on_power_notification(power::kPowerSettingChange, nullptr);
    on_power_notification(power::kPowerSettingChange, &short_one);
    EXPECT_FALSE(last_power_change());

    set_own_power_change_ms(unix_ms_now() + 60'000);  // stamped after the notification's time
    on_power_notification(power::kPowerSettingChange, &good);
    ASSERT_TRUE(last_power_change());
    // The stamp lies 60 seconds ahead, so the distance is taken as 0; a wrapped subtraction would
    // give a huge number and a foreign change.
    EXPECT_TRUE(last_power_change()->own);
    // With the stamp at 0 the distance is all the time since 1970, which is over the window.
    set_own_power_change_ms(0);
    on_power_notification(power::kPowerSettingChange, &good);
    EXPECT_FALSE(last_power_change()->own);
}

TEST_F(PowerActions, EveryPowerActionStampsItsSwitch) {
    struct Case {
        const char* id;
        std::function<void()> prepare;
        Json params;
    } cases[] = {
        {"A-PWR-PLAN", nullptr, {{"guid", kHigh}}},
        {"A-PWR-LATENCY", nullptr, Json::object()},
        {"A-PWR-PARK-RESTORE",
         [] { set_power_setting(kBalanced, g::kProcessorSubgroup, g::kCpMinCores, "ac", 100); }, Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The plan case leaves high performance active, so each case has to start from balanced
        // again.
        set_active_scheme_text(kBalanced);
        // Core parking needs a value away from the scheme's default; otherwise the run would have
        // nothing to apply.
        if (c.prepare) c.prepare();
        set_own_power_change_ms(0);
        // Moves the time on, so that each case must produce a stamp of its own.
        clock.advance(1s);
        EXPECT_EQ(run_item(action(c.id), PowerSchemeTarget{}, c.params), "aplicado");
        EXPECT_EQ(own_power_change_ms(), unix_ms_now());
    }
    // Stamped even when the switch then fails.
    set_own_power_change_ms(0);
    // The failure is injected for a single call. The stamp is set before that call, so it must be
    // there although apply reports an error.
    sim::inject_failure("power.set_active", 5, {}, 1);
    EXPECT_FALSE(plan().apply(PowerSchemeTarget{}, {{"guid", kHigh}}));
    EXPECT_EQ(own_power_change_ms(), unix_ms_now());
}

TEST_F(PowerActions, CoreParkingHybridConfirmationAndTarget) {
    // Only real booleans count: a confirmHybrid of 1 does not confirm, and a hybrid of "true" as
    // text does not ask for confirmation. An array as params has no members and is accepted as not
    // hybrid.
    struct Case {
        Target target;
        Json params;
        std::string error;  // empty: accepted
    } cases[] = {
        {PowerSchemeTarget{}, {{"hybrid", true}},
         "pré-condição: CPU híbrida: CPMINCORES alto pode ser intencional; confirme para continuar"},
        {PowerSchemeTarget{}, {{"hybrid", true}, {"confirmHybrid", 1}},
         "pré-condição: CPU híbrida: CPMINCORES alto pode ser intencional; confirme para continuar"},
        {PowerSchemeTarget{}, {{"hybrid", true}, {"confirmHybrid", true}}, ""},
        {PowerSchemeTarget{}, {{"hybrid", false}, {"confirmHybrid", false}}, ""},
        {PowerSchemeTarget{}, {{"hybrid", "true"}}, ""},
        {PowerSchemeTarget{}, Json::array(), ""},
        {RegistryTarget{"HKCU\\x"}, Json::object(), "pré-condição: alvo precisa ser o plano de energia"},
    };
    for (const auto& c : cases) {
        auto v = parking().validate(c.target, c.params);
        EXPECT_EQ(v ? std::string() : to_text(v.error()), c.error) << json::dump(c.params);
        auto l = latency().validate(c.target, c.params);
        // Latency gets the same rows but looks at the target alone, so it accepts every row with a
        // power scheme, even those core parking refuses.
        EXPECT_EQ(l.ok(), std::holds_alternative<PowerSchemeTarget>(c.target));
    }
}

TEST_F(PowerActions, CoreParkingStateReaderDefaultAndVerifyTexts) {
    const Target t = PowerSchemeTarget{};
    // The values 101 and -1 lie just outside the range; 50.0 and "50" have the wrong type although
    // 50 itself would pass. The row with a text value and no GUID shows that the GUID is checked
    // first.
    struct Case {
        Json state;
        std::string error;
    } cases[] = {
        {{{"guid", kBalanced}, {"cpMinCores", 101}}, "pré-condição: snapshot sem CPMINCORES válido (0–100)"},
        {{{"guid", kBalanced}, {"cpMinCores", -1}}, "pré-condição: snapshot sem CPMINCORES válido (0–100)"},
        {{{"guid", kBalanced}, {"cpMinCores", 50.0}}, "pré-condição: snapshot sem CPMINCORES válido (0–100)"},
        {{{"guid", kBalanced}, {"cpMinCores", "50"}}, "pré-condição: snapshot sem CPMINCORES válido (0–100)"},
        {{{"cpMinCores", "50"}}, "pré-condição: snapshot sem GUID de plano"},
        {{{"guid", "{" + kBalanced + "}"}, {"cpMinCores", 5}}, "pré-condição: snapshot sem GUID de plano"},
        {Json::array(), "pré-condição: snapshot sem GUID de plano"},
    };
    // The whole simulated state is compared afterwards, to show that a refused state has written
    // nothing at all.
    const Json before = world();
    for (const auto& c : cases) {
        // Both calls give the same text: a state that cannot be parsed gets no rollback prefix
        // here, unlike with the plan action.
        EXPECT_EQ(to_text(parking().revert(t, c.state).error()), c.error) << json::dump(c.state);
        EXPECT_EQ(to_text(parking().apply(t, c.state).error()), c.error);
    }
    EXPECT_EQ(world(), before);

    set_power_setting(kBalanced, g::kProcessorSubgroup, g::kCpMinCores, "ac", 100);
    const Json cur = parking().capture(t).value();
    EXPECT_EQ(json::dump(cur), R"({"cpMinCores":100,"guid":")" + kBalanced + R"("})");
    // Fails one call only, so the second desired() below gets through and returns the simulated
    // default of 10.
    sim::inject_failure("power.read_ac_default", 5, {}, 1);
    EXPECT_EQ(to_text(parking().desired(t, Json::object(), cur).error()),
              "pré-condição: PowerReadACDefaultIndex(CPMINCORES): erro 5");
    const Json want = parking().desired(t, Json::object(), cur).value();
    EXPECT_EQ(want["cpMinCores"], 10);
    ASSERT_TRUE(parking().apply(t, want));
    // Changes the value after apply and outside the action, so that verify has a difference to
    // report.
    set_power_setting(kBalanced, g::kProcessorSubgroup, g::kCpMinCores, "ac", 50);
    EXPECT_EQ(to_text(parking().verify(t, want).error()), "verificação: CPMINCORES ficou em 50%, esperado 10%");

    // The write goes to the recorded scheme and activates it, even after the user moved on.
    set_active_scheme_text(kSaver);
    ASSERT_TRUE(parking().revert(t, cur));
    EXPECT_EQ(active_scheme_text(), kBalanced);
    // The scheme holds the captured 100 again, neither the applied 10 nor the 50 set in between.
    EXPECT_EQ(power::read_index(power::Source::Ac, power::guid(kBalanced), power::guid(g::kProcessorSubgroup),
                                power::guid(g::kCpMinCores))
                  .value(),
              100u);
}

TEST_F(PowerActions, LatencyWithAnUnreadableSettingAndItsStateReader) {
    const Target t = PowerSchemeTarget{};
    // With the setting gone its read fails, which capture records as null.
    drop_power_setting(kBalanced, g::kPcieSubgroup, g::kPcieAspm);
    const Json cur = latency().capture(t).value();
    EXPECT_EQ(json::dump(cur), R"({"aspm":null,"guid":")" + kBalanced + R"(","usb":1})");
    const Json want = latency().desired(t, Json::object(), cur).value();
    // The null is carried over and not turned into 0, so apply writes only USB.
    EXPECT_EQ(json::dump(want), R"({"aspm":null,"guid":")" + kBalanced + R"(","usb":0})");
    EXPECT_EQ(run_item(latency(), t, Json::object()), "aplicado");
    EXPECT_EQ(latency().capture(t).value()["usb"], 0);

    // The GUIDs are in turn wrapped in braces, one digit short in the first group and absent; each
    // must be refused although the USB value is valid.
    struct Case {
        Json state;
        std::string error;
    } bad[] = {
        {{{"guid", "{" + kBalanced + "}"}, {"usb", 1}}, "pré-condição: snapshot sem GUID de plano"},
        {{{"guid", kBalanced.substr(1)}, {"usb", 1}}, "pré-condição: snapshot sem GUID de plano"},
        {{{"usb", 1}}, "pré-condição: snapshot sem GUID de plano"},
    };
    for (const auto& c : bad) EXPECT_EQ(to_text(latency().revert(t, c.state).error()), c.error);

    // Only indices 0 to 3 are written back: a 7 or a text restores nothing there.
    set_power_setting(kBalanced, g::kPcieSubgroup, g::kPcieAspm, "ac", 0);
    ASSERT_TRUE(latency().revert(t, {{"guid", kBalanced}, {"usb", 7}, {"aspm", 2}}));
    ASSERT_TRUE(latency().revert(t, {{"guid", kBalanced}, {"usb", "1"}, {"aspm", 2}}));
    // ASPM came back as 2, while USB still has the 0 from the run above, as neither 7 nor "1" was
    // written.
    EXPECT_EQ(json::dump(latency().capture(t).value()), R"({"aspm":2,"guid":")" + kBalanced + R"(","usb":0})");
}

TEST_F(PowerActions, LatencyRevertedWhileAnotherSchemeIsActiveActivatesNothing) {
    const Target t = PowerSchemeTarget{};
    const Json cur = latency().capture(t).value();
    ASSERT_EQ(run_item(latency(), t, Json::object()), "aplicado");
    set_active_scheme_text(kHigh);
    // With the stamp at 0 any activation would show, because activate() stores the present time
    // before it switches.
    set_own_power_change_ms(0);
    ASSERT_TRUE(latency().revert(t, cur));
    EXPECT_EQ(active_scheme_text(), kHigh);
    EXPECT_EQ(own_power_change_ms(), 0u) << "no switch asked for";
    // Capture reads the active scheme only, so balanced must be active again before its restored
    // values can be compared.
    set_active_scheme_text(kBalanced);
    EXPECT_TRUE(json::strict_equal(latency().capture(t).value(), cur));
    // The first run has the restored values to change; the second finds them at 0 already and
    // applies nothing.
    EXPECT_EQ(run_item(latency(), t, Json::object()), "aplicado");
    EXPECT_EQ(run_item(latency(), t, Json::object()), "já estava no estado-alvo");
}

}  // namespace
}  // namespace zt::opt::testing
