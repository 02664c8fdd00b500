/*
 * Reads, changes and puts back three per-user Windows settings: Game Mode, game recording and
 * mouse acceleration. State travels as Json: capture produces it, desired derives the wanted
 * state, apply writes that, and revert writes back what capture returned. Nothing is kept in the
 * action objects between calls, so the captured Json is all that a revert has to go on. The
 * registry write helpers return plain error text, and the calling method adds the phase, which is
 * why apply and revert can share them. Game Mode checks its target in capture, apply and revert
 * too, while the other two look at it in validate alone.
 */
#include "agent/optimizer/ops/registry_actions.h"

#include <fmt/format.h>

#include "agent/optimizer/ops/user_action.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/mouse.h"
#include "platform/registry.h"

namespace zt::opt {

namespace {

using reg::Hive;

// False for a target of any other kind as well as for another path. Case is ignored, as the
// registry itself ignores it in key names.
bool registry_target_is(const Target& t, std::string_view path) {
    const auto* r = std::get_if<RegistryTarget>(&t);
    return r && text::iequals_ascii(r->path, path);
}

// A DWORD as RegQueryValueExW into a 4-byte buffer reads it: the data, the code 234 (ERROR_MORE_DATA)
// for a longer value, or none for a value of another type.
struct DwordRead {
    std::optional<uint32_t> value;  // REG_DWORD
    bool too_long = false;
};

// Size is looked at before type, so a long string gives too_long, while a short value of another
// type leaves both fields unset. The bytes are joined lowest first: 2C 01 00 00 gives 0x2C + (0x01
// << 8) = 300. Data shorter than four bytes is filled up with zeros.
DwordRead read_as_dword(const reg::Value& v) {
    DwordRead r;
    if (v.data.size() > 4) {
        r.too_long = true;
        return r;
    }
    if (v.type != reg::Type::Dword) return r;
    uint32_t n = 0;
    for (size_t i = 0; i < v.data.size(); ++i) n |= static_cast<uint32_t>(v.data[i]) << (8 * i);
    r.value = n;
    return r;
}

// Writes a non-negative integer's low 32 bits as REG_DWORD, or deletes the value for anything else
// (a missing value is fine). The error code of the write.
Result<void, OsError> write_or_delete(Hive h, std::string_view key, std::string_view name, const Json* v) {
    // A null pointer, meaning the state has no such member, is handled like a JSON null. That is
    // how a snapshot of an absent value is restored: by deleting whatever has been written since.
    const auto n = v ? json_unsigned(*v) : std::nullopt;
    if (n) return reg::set_value(h, key, name, reg::Value::dword(static_cast<uint32_t>(*n)));
    auto r = reg::delete_value(h, key, name);
    if (!r && r.error().code != win_error::file_not_found) return r;
    return {};
}

// ---- Game Mode ----

constexpr std::string_view kGameBarTarget = "HKCU\\Software\\Microsoft\\GameBar";
// The same path as the target above but without the hive, which the registry calls take as a
// separate argument.
constexpr std::string_view kGameBarKey = "Software\\Microsoft\\GameBar";
constexpr std::string_view kAutoGameMode = "AutoGameModeEnabled";

// Shared by validate, capture, apply and revert, so that none of them touches the registry for a
// target that isn't the Game Mode key.
OptStatus gamemode_target_check(const Target& t) {
    if (!registry_target_is(t, kGameBarTarget)) return err(OptError::precondition("alvo fora da chave do Modo de Jogo"));
    return {};
}

// Tests only that the key exists and grants the access asked for. The opened key is dropped at
// once; later calls name the hive and path again.
Result<void, std::string> open_gamebar_key(bool write) {
    if (auto r = reg::open_key(Hive::CurrentUser, kGameBarKey, write); !r)
        return err(fmt::format("RegOpenKeyEx(GameBar): erro {}", r.error().code));
    return {};
}

// Opening for writing first gives a missing or locked key its own error text, before the value is
// touched.
Result<void, std::string> write_auto_game_mode(const Json* value) {
    if (auto o = open_gamebar_key(true); !o) return o;
    if (auto r = write_or_delete(Hive::CurrentUser, kGameBarKey, kAutoGameMode, value); !r)
        return err(fmt::format("gravar AutoGameModeEnabled: erro {}", r.error().code));
    return {};
}

// The value Game Mode acts on: a non-negative integer's low 32 bits; anything else counts as 1 (on).
uint32_t effective_game_mode(const Json& state) {
    const Json* v = json_member(state, "value");
    const auto n = v ? json_unsigned(*v) : std::nullopt;
    return n ? static_cast<uint32_t>(*n) : 1u;
}

// ---- Game DVR ----

constexpr std::string_view kGameDvrTarget = "HKCU\\System\\GameConfigStore";

// Where a value lives in the registry. The name doubles as the member name in the captured state,
// so it links a saved entry to its key.
struct DvrValue {
    std::string_view key;
    std::string_view name;
};
constexpr DvrValue kDvrValues[2] = {
    {"System\\GameConfigStore", "GameDVR_Enabled"},
    {"Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR", "AppCaptureEnabled"},
};

// Three cases are told apart: key false when the key didn't open, key true with a null value when
// the value was absent, and key true with a number.
Json dvr_entry(bool key, const Json& value) {
    Json e = Json::object();
    e["key"] = key;
    e["value"] = value;
    return e;
}

// Used by both apply and revert. Only entries captured with key true are written, and a null value
// there deletes the registry value. A malformed entry is passed over, and the first write that
// fails ends the loop.
Result<void, std::string> gamedvr_write(const Json& state) {
    for (const auto& d : kDvrValues) {
        const Json* entry = json_member(state, d.name);
        if (!entry || !entry->is_object()) continue;
        const Json* key = json_member(*entry, "key");
        if (!key || !key->is_boolean() || !key->get<bool>()) continue;
        // A key that doesn't open for writing now is passed over and not created.
        if (!reg::open_key(Hive::CurrentUser, d.key, true)) continue;
        if (auto r = write_or_delete(Hive::CurrentUser, d.key, d.name, json_member(*entry, "value")); !r)
            return err(fmt::format("gravar {}: erro {}", d.name, r.error().code));
    }
    return {};
}

// ---- Mouse ----

constexpr std::string_view kMouseTarget = "HKCU\\Control Panel\\Mouse";

// Accepts exactly three integers from 0 to 20: [6,10,1] passes, [6,10,21] is out of range. The
// limit is checked before the cast, so a huge number can't wrap into a valid one.
OptResult<mouse::Params> mouse_state_parse(const Json& state) {
    const Json* m = json_member(state, "mouse");
    if (!m || !m->is_array() || m->size() != 3) return err(OptError::precondition("snapshot do mouse inválido"));
    mouse::Params p{};
    for (size_t i = 0; i < 3; ++i) {
        const auto n = json_unsigned((*m)[i]);
        if (!n || *n > 20) return err(OptError::precondition("valor do mouse fora da faixa"));
        p[i] = static_cast<int32_t>(*n);
    }
    return p;
}

Result<void, OsError> write_mouse(const mouse::Params& p) { return mouse::set_params(p, true, true); }

}  // namespace

// ---- GameModeAction ----

GameModeAction::GameModeAction() : SettingAction("A-GAME-MODE") {}

OptStatus GameModeAction::validate(const Target& target, const Json&) const {
    if (auto c = gamemode_target_check(target); !c) return c;
    // Read access is enough here; a key that doesn't open is reported as a precondition, before
    // anything is captured.
    if (auto o = open_gamebar_key(false); !o) return err(OptError::precondition(o.error()));
    return {};
}

OptResult<Json> GameModeAction::capture(const Target& target) const {
    if (auto c = gamemode_target_check(target); !c) return err(c.error());
    if (auto o = open_gamebar_key(false); !o) return err(OptError::capture(o.error()));
    auto v = reg::get_value(Hive::CurrentUser, kGameBarKey, kAutoGameMode);
    // An absent value is a normal state, kept as null so that revert deletes the value again;
    // other read errors fail the capture.
    if (!v && v.error().code == win_error::file_not_found) return Json{{"value", nullptr}};
    if (!v) return err(OptError::capture(fmt::format("RegQueryValueEx(AutoGameModeEnabled): erro {}", v.error().code)));
    const DwordRead d = read_as_dword(*v);
    if (d.too_long)
        return err(OptError::capture(fmt::format("RegQueryValueEx(AutoGameModeEnabled): erro {}", win_error::more_data)));
    if (!d.value) return err(OptError::capture("AutoGameModeEnabled com tipo inesperado"));
    return Json{{"value", *d.value}};
}

OptResult<Json> GameModeAction::desired(const Target&, const Json&, const Json&) const {
    return Json{{"value", 1u}};
}

// Compares the effect, not the stored form: {"value":null} and {"value":1} match, so a machine
// without the value already counts as on, while 0 or 2 doesn't match 1.
bool GameModeAction::matches(const Json& current, const Json& desired) const {
    return effective_game_mode(current) == effective_game_mode(desired);
}

OptStatus GameModeAction::apply(const Target& target, const Json& desired) const {
    if (auto c = gamemode_target_check(target); !c) return c;
    if (auto w = write_auto_game_mode(json_member(desired, "value")); !w) return err(OptError::apply(w.error()));
    return {};
}

OptStatus GameModeAction::revert(const Target& target, const Json& state) const {
    if (auto c = gamemode_target_check(target); !c) return c;
    const Json* value = json_member(state, "value");
    // A key deleted since (by the user, say) took the value with it, which reads as Game Mode on:
    // an absent value is what was there, and a number from before is put back in a new key.
    auto opened = reg::open_key(Hive::CurrentUser, kGameBarKey, true);
    // Only a missing key is dealt with here. After any other open error the write below opens the
    // key again and reports the code.
    if (!opened && opened.error().code == win_error::file_not_found) {
        // With no number to restore, the missing key already is the wanted state, so none is
        // created.
        if (!(value ? json_unsigned(*value) : std::nullopt)) return {};
        if (auto made = reg::create_key(Hive::CurrentUser, kGameBarKey); !made)
            return err(OptError::rollback(fmt::format("RegCreateKeyEx(GameBar): erro {}", made.error().code)));
    }
    if (auto w = write_auto_game_mode(value); !w) return err(OptError::rollback(w.error()));
    return {};
}

// Null or no value is worded as the Windows default, apart from an explicit 1. A value that isn't
// a non-negative integer falls back to the general wording.
std::string GameModeAction::state_words(const Json& state) const {
    const Json* v = json_member(state, "value");
    if (!v || v->is_null()) return "o Modo de Jogo como o Windows o deixa (ligado)";
    const auto n = json_unsigned(*v);
    if (!n) return Action::state_words(state);
    return *n == 0 ? "o Modo de Jogo desligado" : *n == 1 ? "o Modo de Jogo ligado" : fmt::format("o Modo de Jogo com o valor {}", *n);
}

// ---- GameDvrAction ----

GameDvrAction::GameDvrAction() : SettingAction("A-GAMEDVR-OFF") {}

OptStatus GameDvrAction::validate(const Target& target, const Json&) const {
    if (!registry_target_is(target, kGameDvrTarget))
        return err(OptError::precondition("alvo fora da chave do Game Bar"));
    return {};
}

OptResult<Json> GameDvrAction::capture(const Target&) const {
    Json state = Json::object();
    // Written in ascending key order: AppCaptureEnabled, then GameDVR_Enabled.
    Json entries[2];
    for (size_t i = 0; i < 2; ++i) {
        const DvrValue& d = kDvrValues[i];
        // Any failure to open, not only a missing key, is recorded as key false, and gamedvr_write
        // then leaves that value alone.
        if (!reg::open_key(Hive::CurrentUser, d.key, false)) {
            entries[i] = dvr_entry(false, nullptr);
            continue;
        }
        auto v = reg::get_value(Hive::CurrentUser, d.key, d.name);
        if (!v && v.error().code == win_error::file_not_found) {
            entries[i] = dvr_entry(true, nullptr);
            continue;
        }
        if (!v) return err(OptError::capture(fmt::format("ler {}: erro {}", d.name, v.error().code)));
        const DwordRead r = read_as_dword(*v);
        if (r.too_long) return err(OptError::capture(fmt::format("ler {}: erro {}", d.name, win_error::more_data)));
        if (!r.value) return err(OptError::capture(fmt::format("{} com tipo inesperado", d.name)));
        entries[i] = dvr_entry(true, *r.value);
    }
    state[std::string(kDvrValues[1].name)] = entries[1];
    state[std::string(kDvrValues[0].name)] = entries[0];
    return state;
}

// Starts from the captured state so that the key flags carry over: {"key":true,"value":1} becomes
// value 0, while {"key":false,"value":null} stays as it is and is later skipped by the write.
OptResult<Json> GameDvrAction::desired(const Target&, const Json&, const Json& current) const {
    Json out = current;
    if (!out.is_object()) return out;
    for (auto it = out.begin(); it != out.end(); ++it) {
        Json& e = it.value();
        const Json* key = json_member(e, "key");
        if (key && key->is_boolean() && key->get<bool>()) e["value"] = 0u;
    }
    return out;
}

OptStatus GameDvrAction::apply(const Target&, const Json& desired) const {
    if (auto w = gamedvr_write(desired); !w) return err(OptError::apply(w.error()));
    return {};
}

OptStatus GameDvrAction::revert(const Target&, const Json& state) const {
    if (auto w = gamedvr_write(state); !w) return err(OptError::rollback(w.error()));
    return {};
}

std::string GameDvrAction::state_words(const Json& state) const {
    std::string out;
    for (const auto& [name, what] : {std::pair{kDvrValues[1].name, "a gravação de jogos"},
                                     std::pair{kDvrValues[0].name, "a captura de aplicativos"}}) {
        const Json* e = json_member(state, name);
        const Json* key = e ? json_member(*e, "key") : nullptr;
        const Json* value = e ? json_member(*e, "value") : nullptr;
        // One entry without a usable key flag or value gives up the whole sentence for the general
        // wording, not just its half.
        if (!key || !key->is_boolean() || !value) return Action::state_words(state);
        const auto n = json_unsigned(*value);
        // Null is tested first, because json_unsigned gives no number for it either and it would
        // read as a value that isn't a number.
        const std::string como = value->is_null() ? "como o Windows a deixa"
                                 : !n             ? "com um valor que não é número"
                                 : *n == 0        ? "desligada"
                                                  : "ligada";
        out += fmt::format("{}{} ({}) {}", out.empty() ? "" : " e ", what, name, como);
    }
    return out;
}

// ---- MouseAccelAction ----

MouseAccelAction::MouseAccelAction() : SettingAction("A-MOUSE-ACCEL-OFF") {}

OptStatus MouseAccelAction::validate(const Target& target, const Json&) const {
    if (!registry_target_is(target, kMouseTarget)) return err(OptError::precondition("alvo fora da chave do mouse"));
    return {};
}

// Two thresholds and then the acceleration level, in the order SPI_GETMOUSE returns them; the
// other methods rely on these positions.
OptResult<Json> MouseAccelAction::capture(const Target&) const {
    auto p = mouse::get_params();
    if (!p) return err(OptError::capture("SystemParametersInfo(SPI_GETMOUSE) falhou"));
    return Json{{"mouse", Json::array({(*p)[0], (*p)[1], (*p)[2]})}};
}

OptResult<Json> MouseAccelAction::desired(const Target&, const Json&, const Json& current) const {
    // What is written now must be writable back: a current state the revert could not read
    // (a value outside 0..20) is refused before anything changes.
    if (auto now = mouse_state_parse(current); !now) return err(now.error());
    return Json{{"mouse", Json::array({0, 0, 0})}};
}

bool MouseAccelAction::matches(const Json& current, const Json& desired) const {
    return same_member(current, desired, "mouse");
}

// The state is parsed before the call, so a malformed one is a precondition error with the mouse
// untouched, and only a failed system call counts as an apply error.
OptStatus MouseAccelAction::apply(const Target&, const Json& desired) const {
    auto p = mouse_state_parse(desired);
    if (!p) return err(p.error());
    if (!write_mouse(*p)) return err(OptError::apply("SystemParametersInfo(SPI_SETMOUSE) falhou"));
    return {};
}

// As in apply, a bad snapshot keeps its precondition error; the rollback error is for the system
// call alone.
OptStatus MouseAccelAction::revert(const Target&, const Json& state) const {
    auto p = mouse_state_parse(state);
    if (!p) return err(p.error());
    if (!write_mouse(*p)) return err(OptError::rollback("SystemParametersInfo(SPI_SETMOUSE) falhou"));
    return {};
}

std::string MouseAccelAction::state_words(const Json& state) const {
    auto p = mouse_state_parse(state);
    if (!p) return Action::state_words(state);
    // The level alone decides: [6,10,0] reads as off whatever the thresholds, while [6,10,1] reads
    // as on with limits 6 and 10 and level 1.
    if ((*p)[2] == 0) return "a aceleração do mouse desligada";
    return fmt::format("a aceleração do mouse ligada (limites {} e {}, nível {})", (*p)[0], (*p)[1], (*p)[2]);
}

}  // namespace zt::opt
