/*
 * Tests the action that returns five Memory Management values to their defaults, against a
 * simulated machine instead of the real registry. The fixture seeds values through set(), runs the
 * whole sequence through fix() and keeps the captured state in saved, which a test can then hand
 * to revert(). The default and comparison rules are also checked directly on snapshots, without
 * the registry. Error cases inject failures into registry calls and compare the complete message,
 * including its stage prefix.
 */
#include "agent/optimizer/ops/tweakpack.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "tests/support/temp_machine.h"

namespace zt::opt {
namespace {

using opt::MmSnapshot;
using opt::MmValue;

constexpr std::string_view kKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

class Tweakpack : public ::testing::Test {
protected:
    // ASSERT_TRUE in a void helper leaves only the helper, so after a failed write the test is
    // marked failed but its body runs on.
    void set(std::string_view name, const reg::Value& v) {
        ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, kKey, name, v));
    }
    // A failed read of any kind becomes nullopt, so a missing value and a read error look alike to
    // the caller.
    std::optional<reg::Value> get(std::string_view name) {
        auto v = reg::get_value(reg::Hive::LocalMachine, kKey, name);
        return v ? std::optional<reg::Value>(*v) : std::nullopt;
    }
    // The product type decides whether fix() touches LargeSystemCache: 1 counts as a workstation,
    // 3 does not.
    void product(int type) {
        sim::with_state([&](Json& s, bool& changed) {
            s["os"]["productType"] = type;
            changed = true;
        });
    }
    template <class R>
    static std::string text(const R& r) {
        // Success gives a fixed word, so a test expecting an error text fails with a readable
        // difference when the call succeeds.
        return r ? std::string("(sucesso)") : to_text(r.error());
    }
    // The apply path without a store: capture, desired, matches, apply, verify.
    std::string fix() {
        auto current = action.capture(target);
        if (!current) return text(current);
        auto want = action.desired(target, nullptr, *current);
        if (!want) return text(want);
        if (action.matches(*current, *want)) return "já estava no estado-alvo";
        if (auto a = action.apply(target, *want); !a) return text(a);
        if (auto v = action.verify(target, *want); !v) return text(v);
        // Reached only after verify succeeds; an early return, including the already-at-target
        // one, leaves the previous saved state in place.
        saved = *current;
        return "aplicado";
    }

    // Declared first so that the simulated machine exists before the action is built and is
    // destroyed after it.
    zt::testing::TempMachine machine;
    TweakpackRevertAction action;
    const Target target = RegistryTarget{std::string(kMmTargetPath)};
    Json saved;
};

TEST_F(Tweakpack, TheOverridePairGoesAndComesBack) {
    set("FeatureSettingsOverride", reg::Value::dword(3));
    set("FeatureSettingsOverrideMask", reg::Value::dword(3));
    ASSERT_EQ(fix(), "aplicado");
    EXPECT_FALSE(get("FeatureSettingsOverride"));
    EXPECT_FALSE(get("FeatureSettingsOverrideMask"));
    EXPECT_EQ(get("LargeSystemCache"), reg::Value::dword(0));  // untouched: already the default
    ASSERT_TRUE(action.revert(target, saved));
    EXPECT_EQ(get("FeatureSettingsOverride"), reg::Value::dword(3));
    EXPECT_EQ(get("FeatureSettingsOverrideMask"), reg::Value::dword(3));
    EXPECT_FALSE(get("ClearPageFileAtShutdown"));  // absent before, deleted again
}

TEST_F(Tweakpack, DefaultsOfEachValue) {
    // Each MmValue is a registry type number with its raw little-endian bytes, so dword3 and
    // qword3 hold the same number in 4 and 8 bytes. In a snapshot the first two slots are the
    // override pair and the third is LargeSystemCache. The pair goes only when both hold 3: 3 with
    // 0, or 3 alone, stays. A DWORD of just two bytes is no numeric zero and becomes dword0.
    const MmValue dword3{4, {3, 0, 0, 0}}, qword3{11, {3, 0, 0, 0, 0, 0, 0, 0}}, dword0{4, {0, 0, 0, 0}},
        dword1{4, {1, 0, 0, 0}}, qword0{11, std::vector<uint8_t>(8, 0)}, text1{1, {'1', 0}}, absent{};
    struct Case {
        MmSnapshot current;
        bool workstation;
        MmSnapshot expected;
    } cases[] = {
        {{{dword3, dword3, absent, absent, absent}}, true, {{absent, absent, absent, absent, absent}}},
        {{{qword3, qword3, absent, absent, absent}}, true, {{absent, absent, absent, absent, absent}}},
        {{{dword3, dword0, absent, absent, absent}}, true, {{dword3, dword0, absent, absent, absent}}},
        {{{dword3, absent, absent, absent, absent}}, true, {{dword3, absent, absent, absent, absent}}},
        {{{absent, absent, dword1, dword1, text1}}, true, {{absent, absent, dword0, dword0, dword0}}},
        {{{absent, absent, dword1, qword0, absent}}, false, {{absent, absent, dword1, qword0, absent}}},
        {{{absent, absent, MmValue{4, {1, 0}}, absent, absent}}, true, {{absent, absent, dword0, absent, absent}}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(mm_default(cases[i].current, cases[i].workstation), cases[i].expected) << i;

    // A desired numeric zero accepts an absent value or any numeric zero; the pair is byte for byte.
    const MmSnapshot want{{absent, absent, dword0, dword0, dword0}};
    // Slots three and five are absent and slot four is an eight-byte zero, yet all three agree
    // with the desired dword0.
    EXPECT_TRUE(memory_management_equal({{absent, absent, absent, qword0, absent}}, want));
    EXPECT_FALSE(memory_management_equal({{absent, absent, absent, dword1, absent}}, want));
    // The leniency does not reach the pair: a zero where absence is desired counts as a
    // difference.
    EXPECT_FALSE(memory_management_equal({{dword0, absent, dword0, dword0, dword0}}, want));
    EXPECT_TRUE(memory_management_equal({{absent, absent, absent, absent, absent}},
                                        {{absent, absent, absent, absent, absent}}));
    // The leniency runs one way only: when absence is desired, a present zero does not match.
    const MmSnapshot want_absent{{absent, absent, absent, absent, absent}};
    EXPECT_FALSE(memory_management_equal({{absent, absent, dword0, absent, absent}}, want_absent));
}

TEST_F(Tweakpack, LargeSystemCacheOnlyOnWorkstations) {
    set("LargeSystemCache", reg::Value::dword(1));
    // With type 3 the value 1 is already the target, so fix() stops at matches and writes nothing;
    // the same value is rewritten once the type is 1.
    product(3);
    ASSERT_EQ(fix(), "já estava no estado-alvo");
    EXPECT_EQ(get("LargeSystemCache"), reg::Value::dword(1));
    product(1);
    ASSERT_EQ(fix(), "aplicado");
    EXPECT_EQ(get("LargeSystemCache"), reg::Value::dword(0));
    // At the default now.
    EXPECT_EQ(fix(), "já estava no estado-alvo");
}

TEST_F(Tweakpack, ReadAndWriteErrors) {
    set("LargeSystemCache", reg::Value::binary(std::vector<uint8_t>(65, 1)));
    EXPECT_EQ(text(action.capture(target)), "captura: LargeSystemCache: valor maior que 64 bytes");
    set("LargeSystemCache", reg::Value::dword(1));
    // Code 5 on the key has its own message; another code, such as 1018 below, is reported by
    // number.
    sim::inject_failure("reg.list", 5, "Memory Management", 1);
    EXPECT_EQ(text(action.capture(target)), "captura: acesso negado à chave Memory Management");
    sim::inject_failure("reg.list", 1018, "Memory Management", 1);
    EXPECT_EQ(text(action.capture(target)), "captura: RegOpenKeyEx: erro 1018");
    sim::inject_failure("reg.get", 1021, "DisablePagingExecutive", 1);
    EXPECT_EQ(text(action.capture(target)), "captura: RegQueryValueEx(DisablePagingExecutive): erro 1021");
    // LargeSystemCache is 1 here, so capture and desired succeed and apply has a value to write,
    // which meets the failure.
    sim::inject_failure("reg.set", 5, "LargeSystemCache", 1);
    EXPECT_EQ(fix(), "aplicação: RegSetValueEx(LargeSystemCache): erro 5");
    sim::inject_failure("reg.delete", 5, "ClearPageFileAtShutdown", 1);
    // ClearPageFileAtShutdown is absent in the captured state, so revert goes through the delete
    // call even though there is nothing to remove.
    EXPECT_EQ(text(action.revert(target, *action.capture(target))), "rollback: RegDeleteValue(ClearPageFileAtShutdown): erro 5");
    EXPECT_EQ(text(action.revert(target, Json::object())), "rollback: snapshot de Memory Management inválido");
    EXPECT_EQ(text(action.desired(target, nullptr, Json(1))), "pré-condição: snapshot de Memory Management inválido");
    // matches can only answer yes or no, so two identical but unreadable states count as
    // different.
    EXPECT_FALSE(action.matches(Json(1), Json(1)));
}

TEST_F(Tweakpack, TargetIsTheKeyInAnyLetterCase) {
    EXPECT_TRUE(action.validate(RegistryTarget{"hklm\\system\\currentcontrolset\\control\\session manager\\memory management"},
                                nullptr));
    // Neither the parent key nor another kind of target is accepted.
    for (const Target& t : {Target(RegistryTarget{"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager"}),
                            Target(ServiceTarget{"x"})}) {
        EXPECT_EQ(text(action.validate(t, nullptr)), "pré-condição: alvo fora de Memory Management");
        EXPECT_EQ(text(action.capture(t)), "pré-condição: alvo fora de Memory Management");
        // The target is checked before the state: the same empty object with the right target
        // gives the invalid-snapshot error instead.
        EXPECT_EQ(text(action.revert(t, Json::object())), "pré-condição: alvo fora de Memory Management");
    }
    // The view reads a stored state through the same reader.
    auto values = mm_values_of_state(*action.capture(target));
    ASSERT_TRUE(values);
    ASSERT_TRUE(values->large_system_cache);
    EXPECT_EQ(values->large_system_cache->type, 4u);
    EXPECT_FALSE(values->feature_settings_override);
    EXPECT_FALSE(mm_values_of_state(Json::object()));
}

}  // namespace
}  // namespace zt::opt
