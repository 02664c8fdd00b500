// Game Mode, Game Bar recording and mouse acceleration beyond their contract: missing values and
// keys, values of the wrong type, target checks, saved states that cannot be written back, and a
// current mouse state that could never be restored.
#include "agent/optimizer/ops/registry_actions.h"

#include "agent/optimizer/ops/action_run_test_util.h"
#include "agent/optimizer/ops/user_action_test_util.h"
#include "common/json.h"
#include "platform/mouse.h"
#include "platform/simulated/power_sim.h"

namespace zt::opt::testing {
namespace {

constexpr const char* kGameBar = "Software\\Microsoft\\GameBar";
constexpr const char* kConfigStore = "System\\GameConfigStore";
constexpr const char* kDvrKey = "Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
const Target kGameBarTarget = RegistryTarget{"HKCU\\Software\\Microsoft\\GameBar"};
const Target kDvrTarget = RegistryTarget{"HKCU\\System\\GameConfigStore"};
const Target kMouseTarget = RegistryTarget{"HKCU\\Control Panel\\Mouse"};

std::optional<reg::Value> user_value(const char* key, const char* name) {
    auto v = reg::get_value(reg::Hive::CurrentUser, key, name);
    return v ? std::optional<reg::Value>(*v) : std::nullopt;
}

struct RegistryActions : UserActionTest {
    const Action& game_mode() const { return action("A-GAME-MODE"); }
    const Action& dvr() const { return action("A-GAMEDVR-OFF"); }
    const Action& accel() const { return action("A-MOUSE-ACCEL-OFF"); }
};

TEST_F(RegistryActions, GameModeMissingValueIsOnAndASavedAbsenceDeletesItAgain) {
    ASSERT_TRUE(reg::delete_value(reg::Hive::CurrentUser, kGameBar, "AutoGameModeEnabled"));
    const Json missing = game_mode().capture(kGameBarTarget).value();
    EXPECT_EQ(json::dump(missing), R"({"value":null})");
    EXPECT_EQ(run_item(game_mode(), kGameBarTarget, Json::object()), "já estava no estado-alvo");
    EXPECT_FALSE(user_value(kGameBar, "AutoGameModeEnabled"));

    // Written later (by the user, say); the snapshot of "missing" deletes it again, twice over.
    set_dword(kGameBar, "AutoGameModeEnabled", 1);
    ASSERT_TRUE(game_mode().revert(kGameBarTarget, missing));
    EXPECT_FALSE(user_value(kGameBar, "AutoGameModeEnabled"));
    ASSERT_TRUE(game_mode().revert(kGameBarTarget, missing));

    // 0 -> 1 and back.
    set_dword(kGameBar, "AutoGameModeEnabled", 0);
    const Json off = game_mode().capture(kGameBarTarget).value();
    EXPECT_EQ(run_item(game_mode(), kGameBarTarget, Json::object()), "aplicado");
    EXPECT_EQ(user_value(kGameBar, "AutoGameModeEnabled")->as_dword(), 1u);
    ASSERT_TRUE(game_mode().revert(kGameBarTarget, off));
    EXPECT_EQ(user_value(kGameBar, "AutoGameModeEnabled")->as_dword(), 0u);
}

TEST_F(RegistryActions, GameModeWrongTypesTargetsAndAMissingKeyNeverCreatedByAnApply) {
    struct Case {
        reg::Value value;
        std::string error;
    } types[] = {
        {reg::Value::sz("1"), "captura: AutoGameModeEnabled com tipo inesperado"},
        {reg::Value::binary({1, 0}), "captura: AutoGameModeEnabled com tipo inesperado"},
        {reg::Value::qword(1), "captura: RegQueryValueEx(AutoGameModeEnabled): erro 234"},
        {reg::Value::sz("ligado"), "captura: RegQueryValueEx(AutoGameModeEnabled): erro 234"},
    };
    for (const auto& c : types) {
        ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kGameBar, "AutoGameModeEnabled", c.value));
        EXPECT_EQ(run_item(game_mode(), kGameBarTarget, Json::object()), c.error);
    }

    EXPECT_TRUE(game_mode().validate(RegistryTarget{"hkcu\\software\\microsoft\\gamebar"}, Json::object()));
    for (const Target& t : {Target(RegistryTarget{"HKLM\\Software\\Microsoft\\GameBar"}),
                            Target(RegistryTarget{"HKCU\\Software\\Microsoft\\GameBar\\"}), Target(PowerSchemeTarget{})}) {
        EXPECT_EQ(to_text(game_mode().validate(t, Json::object()).error()),
                  "pré-condição: alvo fora da chave do Modo de Jogo");
        EXPECT_EQ(to_text(game_mode().revert(t, {{"value", 0}}).error()),
                  "pré-condição: alvo fora da chave do Modo de Jogo");
    }

    ASSERT_TRUE(reg::delete_tree(reg::Hive::CurrentUser, kGameBar));
    EXPECT_EQ(run_item(game_mode(), kGameBarTarget, Json::object()), "pré-condição: RegOpenKeyEx(GameBar): erro 2");
    EXPECT_EQ(to_text(game_mode().apply(kGameBarTarget, {{"value", 1}}).error()),
              "aplicação: RegOpenKeyEx(GameBar): erro 2");
    EXPECT_FALSE(reg::key_exists(reg::Hive::CurrentUser, kGameBar));
}

// The user deletes the GameBar key after the change: its undo still ends. An absent value is
// what was there; a value from before comes back in a new key (a missing one would read as on).
TEST_F(RegistryActions, GameModeUndoAfterTheKeyWasDeleted) {
    struct Case {
        const char* name;
        Json state;
        std::optional<uint32_t> after;  // none: no key
        std::string error;              // empty: the undo ends
    } cases[] = {
        {"absent before", {{"value", nullptr}}, std::nullopt, ""},
        {"off before", {{"value", 0}}, 0u, ""},
        {"cannot create the key", {{"value", 0}}, std::nullopt, "rollback: RegCreateKeyEx(GameBar): erro 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)reg::create_key(reg::Hive::CurrentUser, kGameBar);
        set_dword(kGameBar, "AutoGameModeEnabled", 1);
        ASSERT_TRUE(reg::delete_tree(reg::Hive::CurrentUser, kGameBar));
        if (!c.error.empty()) sim::inject_failure("reg.create_key", 5);
        auto r = game_mode().revert(kGameBarTarget, c.state);
        sim::clear_failures();
        EXPECT_EQ(r ? std::string() : to_text(r.error()), c.error);
        if (c.after) {
            EXPECT_EQ(user_value(kGameBar, "AutoGameModeEnabled")->as_dword(), *c.after);
        } else {
            EXPECT_FALSE(reg::key_exists(reg::Hive::CurrentUser, kGameBar));
        }
    }
}

TEST_F(RegistryActions, GameDvrMissingValuesAndKeysAreStateNotErrors) {
    // A value missing in an existing key is created with 0 and deleted again.
    ASSERT_TRUE(reg::delete_value(reg::Hive::CurrentUser, kConfigStore, "GameDVR_Enabled"));
    // A missing key is never created, by apply nor revert.
    ASSERT_TRUE(reg::delete_tree(reg::Hive::CurrentUser, kDvrKey));
    const Json before = world();
    const Json cur = dvr().capture(kDvrTarget).value();
    EXPECT_EQ(json::dump(cur),
              R"({"AppCaptureEnabled":{"key":false,"value":null},"GameDVR_Enabled":{"key":true,"value":null}})");
    EXPECT_EQ(run_item(dvr(), kDvrTarget, Json::object()), "aplicado");
    EXPECT_EQ(user_value(kConfigStore, "GameDVR_Enabled")->as_dword(), 0u);
    EXPECT_FALSE(reg::key_exists(reg::Hive::CurrentUser, kDvrKey));
    ASSERT_TRUE(dvr().revert(kDvrTarget, cur));
    EXPECT_EQ(world(), before);

    // Both keys missing: nothing to do.
    ASSERT_TRUE(reg::delete_tree(reg::Hive::CurrentUser, kConfigStore));
    EXPECT_EQ(run_item(dvr(), kDvrTarget, Json::object()), "já estava no estado-alvo");
    EXPECT_FALSE(reg::key_exists(reg::Hive::CurrentUser, kConfigStore));
}

TEST_F(RegistryActions, GameDvrValuesOfTheWrongTypeAndTargets) {
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kDvrKey, "AppCaptureEnabled", reg::Value::sz("ligado")));
    EXPECT_EQ(run_item(dvr(), kDvrTarget, Json::object()), "captura: ler AppCaptureEnabled: erro 234");
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, kDvrKey, "AppCaptureEnabled", reg::Value::binary({1, 0, 0, 0})));
    EXPECT_EQ(run_item(dvr(), kDvrTarget, Json::object()), "captura: AppCaptureEnabled com tipo inesperado");

    EXPECT_TRUE(dvr().validate(RegistryTarget{"hkcu\\SYSTEM\\gameconfigstore"}, Json::object()));
    EXPECT_EQ(to_text(dvr().validate(RegistryTarget{"HKLM\\System\\GameConfigStore"}, Json::object()).error()),
              "pré-condição: alvo fora da chave do Game Bar");
    // Entries that are not a key's are skipped; a saved value that is not a number deletes it.
    set_dword(kDvrKey, "AppCaptureEnabled", 1);
    ASSERT_TRUE(dvr().revert(kDvrTarget, {{"GameDVR_Enabled", {{"key", "true"}, {"value", 5}}},
                                          {"AppCaptureEnabled", {{"key", true}, {"value", -1}}}}));
    EXPECT_EQ(user_value(kConfigStore, "GameDVR_Enabled")->as_dword(), 1u);
    EXPECT_FALSE(user_value(kDvrKey, "AppCaptureEnabled"));
}

TEST_F(RegistryActions, MouseTargetsAndSavedStatesThatCannotBeWrittenBack) {
    for (const char* ok : {"HKCU\\Control Panel\\Mouse", "hkcu\\control panel\\mouse"})
        EXPECT_TRUE(accel().validate(RegistryTarget{ok}, Json::object())) << ok;
    for (const Target& t : {Target(RegistryTarget{"HKCU\\Control Panel\\Mouse\\"}),
                            Target(RegistryTarget{"HKCU\\Control Panel\\Keyboard"}), Target(FolderTarget{kTemp})})
        EXPECT_EQ(to_text(accel().validate(t, Json::object()).error()), "pré-condição: alvo fora da chave do mouse");

    struct Case {
        Json state;
        std::string error;
    } bad[] = {
        {{{"mouse", {6, 10, 21}}}, "pré-condição: valor do mouse fora da faixa"},
        {{{"mouse", {6, -1, 1}}}, "pré-condição: valor do mouse fora da faixa"},
        {{{"mouse", {6.0, 10, 1}}}, "pré-condição: valor do mouse fora da faixa"},
        {{{"mouse", {"6", 10, 1}}}, "pré-condição: valor do mouse fora da faixa"},
        {{{"mouse", {6, 10}}}, "pré-condição: snapshot do mouse inválido"},
        {Json::object(), "pré-condição: snapshot do mouse inválido"},
        {{{"mouse", "6,10,1"}}, "pré-condição: snapshot do mouse inválido"},
    };
    const Json before = world();
    const uint64_t sent = sim::setting_change_broadcasts();
    for (const auto& c : bad) {
        EXPECT_EQ(to_text(accel().revert(kMouseTarget, c.state).error()), c.error) << json::dump(c.state);
        EXPECT_EQ(to_text(accel().apply(kMouseTarget, c.state).error()), c.error);
    }
    EXPECT_EQ(world(), before);
    EXPECT_EQ(sim::setting_change_broadcasts(), sent);

    // Extra keys play no part; the write is stored and broadcast.
    ASSERT_TRUE(accel().revert(kMouseTarget, {{"mouse", {4, 8, 2}}, {"nota", "x"}}));
    EXPECT_EQ(mouse::get_params().value(), (mouse::Params{4, 8, 2}));
    EXPECT_EQ(sim::setting_change_broadcasts(), sent + 1);
    EXPECT_TRUE(accel().matches({{"mouse", {4, 8, 2}}, {"nota", 1}}, {{"mouse", {4, 8, 2}}}));
    EXPECT_TRUE(accel().matches(Json::object(), {{"outra", 1}}));
    EXPECT_FALSE(accel().matches({{"mouse", {4, 8, 2}}}, Json::object()));
}

TEST_F(RegistryActions, AMouseStateTheRevertCouldNotWriteBackIsRefusedBeforeAnyWrite) {
    ASSERT_TRUE(reg::set_value(reg::Hive::CurrentUser, "Control Panel\\Mouse", "MouseThreshold2",
                               reg::Value::sz("25")));
    const Json before = world();
    const uint64_t sent = sim::setting_change_broadcasts();
    EXPECT_EQ(run_item(accel(), kMouseTarget, Json::object()), "pré-condição: valor do mouse fora da faixa");
    EXPECT_EQ(world(), before);
    EXPECT_EQ(sim::setting_change_broadcasts(), sent);

    // At [0, 0, 0] already: nothing written, nothing broadcast.
    ASSERT_TRUE(mouse::set_params({0, 0, 0}, true, false));
    EXPECT_EQ(run_item(accel(), kMouseTarget, Json::object()), "já estava no estado-alvo");
    EXPECT_EQ(sim::setting_change_broadcasts(), sent);
}

}  // namespace
}  // namespace zt::opt::testing
