#include "platform/processes.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/json.h"
#include "common/text.h"
#include "platform/env.h"
#include "platform/simulated/machine.h"

namespace zt::proc {

// The machine's table holds simulated pids; a host pid could equal one of them and make this
// program mistake a fixture's process for itself. Its own pid lies in a range no table uses
// (a multiple of 4, as Windows gives them). The host's pid (liveness checks) stays ::getpid().
uint32_t current_pid() { return 0x40000000u + static_cast<uint32_t>(::getpid()) * 4u; }

void end_now(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

std::string current_exe_path() {
    if (const char* e = std::getenv(sim::kExeEnv); e && *e) return e;
    std::string p = "C:\\Program Files\\Zantor\\Zantor.exe";
    sim::with_state([&](json::Json& s, bool&) {
        if (s.contains("self") && s["self"].contains("exePath")) p = s["self"]["exePath"].get<std::string>();
    });
    return p;
}

Result<void, OsError> load_libraries_from_system_only() { return {}; }

bool is_admin() {
    if (const char* e = std::getenv(sim::kAdminEnv)) return std::strcmp(e, "1") == 0;
    bool admin = false;
    sim::with_state([&](json::Json& s, bool&) {
        if (s.contains("self")) admin = s["self"].value("isAdmin", false);
    });
    return admin;
}

OsResult<bool> in_group(std::string_view sid) {
    if (auto c = sim::injected("proc.group", sid)) return err(os_error(*c));
    if (sid.size() < 4 || sid.substr(0, 2) != "S-") return err(os_error(win_error::invalid_parameter));
    bool member = false;
    sim::with_state([&](json::Json& s, bool&) {
        auto self = s.find("self");
        if (self == s.end() || !self->is_object()) return;
        auto groups = self->find("groups");
        if (groups == self->end() || !groups->is_array()) return;
        for (const auto& g : *groups)
            if (g.is_string() && g.get<std::string>() == sid) member = true;
    });
    return member;
}

OsResult<std::string> current_account() {
    if (auto c = sim::injected("proc.account")) return err(os_error(*c));
    std::string account;
    sim::with_state([&](json::Json& s, bool&) {
        if (s.contains("self") && s["self"].is_object() && s["self"].contains("account") &&
            s["self"]["account"].is_string()) {
            account = s["self"]["account"].get<std::string>();
            return;
        }
        std::string user;
        if (s.contains("env") && s["env"].is_object() && s["env"].contains("USERNAME") && s["env"]["USERNAME"].is_string())
            user = s["env"]["USERNAME"].get<std::string>();
        account = s.value("computerName", std::string("PC")) + "\\" + user;
    });
    return account;
}

OsResult<std::string> current_user_sid() {
    if (auto c = sim::injected("proc.sid")) return err(os_error(*c));
    std::string sid = sim::kDefaultUserSid;
    sim::with_state([&](json::Json& s, bool&) {
        if (s.contains("self") && s["self"].is_object() && s["self"].contains("sid") && s["self"]["sid"].is_string())
            sid = s["self"]["sid"].get<std::string>();
    });
    return sid;
}

OsResult<std::string> account_sid(std::string_view account) {
    if (auto c = sim::injected("proc.account_sid", account)) return err(os_error(*c));
    std::optional<std::string> sid;
    sim::with_state([&](json::Json& s, bool&) {
        auto a = s.find("accounts");
        if (a == s.end() || !a->is_object()) return;
        for (auto e = a->begin(); e != a->end(); ++e)
            if (text::iequals_ascii(e.key(), account) && e.value().is_object() && e.value().contains("sid") &&
                e.value()["sid"].is_string())
                sid = e.value()["sid"].get<std::string>();
    });
    if (sid) return *sid;
    auto own = current_account();
    if (own && text::iequals_ascii(*own, account)) return current_user_sid();
    return err(os_error(1332));  // ERROR_NONE_MAPPED
}

OsResult<std::string> account_profile_dir(std::string_view account) {
    if (auto c = sim::injected("proc.profile", account)) return err(os_error(*c));
    std::optional<std::string> dir;
    sim::with_state([&](json::Json& s, bool&) {
        auto a = s.find("accounts");
        if (a == s.end() || !a->is_object()) return;
        for (auto e = a->begin(); e != a->end(); ++e)
            if (text::iequals_ascii(e.key(), account) && e.value().is_object() && e.value().contains("profile") &&
                e.value()["profile"].is_string())
                dir = e.value()["profile"].get<std::string>();
    });
    if (dir) return *dir;
    auto own = current_account();
    if (own && text::iequals_ascii(*own, account)) {
        if (auto p = env::get("USERPROFILE"); p && !p->empty()) return *p;
    }
    return err(os_error(1332));  // ERROR_NONE_MAPPED
}

namespace {

bool sid_text(std::string_view sid) { return sid.size() >= 4 && sid.substr(0, 2) == "S-"; }

}  // namespace

OsResult<bool> local_group_has_member(std::string_view group, std::string_view member) {
    if (auto c = sim::injected("proc.local_group", member)) return err(os_error(*c));
    if (!sid_text(group) || !sid_text(member)) return err(os_error(1337));  // ERROR_INVALID_SID
    bool found = false;
    sim::with_state([&](json::Json& s, bool&) {
        auto groups = s.find("localGroups");
        if (groups == s.end() || !groups->is_object()) return;
        auto g = groups->find(std::string(group));
        if (g == groups->end() || !g->is_array()) return;
        for (const auto& m : *g)
            if (m.is_string() && text::iequals_ascii(m.get<std::string>(), member)) found = true;
    });
    return found;
}

OsResult<bool> local_group_remove_member(std::string_view group, std::string_view member) {
    if (auto c = sim::injected("proc.local_group_remove", member)) return err(os_error(*c));
    if (!sid_text(group) || !sid_text(member)) return err(os_error(1337));
    if (!is_admin()) return err(os_error(win_error::access_denied));
    bool removed = false;
    sim::with_state([&](json::Json& s, bool& changed) {
        auto groups = s.find("localGroups");
        if (groups == s.end() || !groups->is_object()) return;
        auto g = groups->find(std::string(group));
        if (g == groups->end() || !g->is_array()) return;
        json::Json kept = json::Json::array();
        for (const auto& m : *g) {
            if (m.is_string() && text::iequals_ascii(m.get<std::string>(), member)) removed = true;
            else kept.push_back(m);
        }
        if (removed) {
            *g = std::move(kept);
            changed = true;
        }
    });
    return removed;
}

OsResult<uint32_t> current_session_id() {
    if (auto c = sim::injected("proc.session")) return err(os_error(*c));
    uint32_t session = 1;
    sim::with_state([&](json::Json& s, bool&) {
        auto self = s.find("self");
        if (self == s.end() || !self->is_object()) return;
        auto id = self->find("sessionId");
        if (id != self->end() && id->is_number_unsigned() && id->get<uint64_t>() <= UINT32_MAX)
            session = static_cast<uint32_t>(id->get<uint64_t>());
    });
    return session;
}

OsResult<bool> current_token_elevated() {
    if (auto c = sim::injected("proc.token_elevation")) return err(os_error(*c));
    return is_admin();
}

}  // namespace zt::proc
