// The simulated machine keeps administrator-only secrets in machine.json "adminSecrets". As on
// Windows, a secret is made outside the machine's lock and published only where none is yet, so
// that callers which start together race as they do there, and all end with the first one's.
#include "platform/admin_secret.h"

#include <optional>
#include <string>

#include "common/json.h"
#include "common/sha256.h"
#include "platform/processes.h"
#include "platform/random.h"
#include "platform/registry.h"
#include "platform/simulated/machine.h"

namespace zt::secret {

namespace {

std::optional<AdminSecret> from_hex(const json::Json& v) {
    if (!v.is_string()) return std::nullopt;
    return sha256::digest_of_hex(v.get_ref<const std::string&>());
}

std::optional<AdminSecret> published(const json::Json& state, const std::string& name) {
    auto all = state.find("adminSecrets");
    if (all == state.end() || !all->is_object()) return std::nullopt;
    auto it = all->find(name);
    return it == all->end() ? std::nullopt : from_hex(*it);
}

// The value an earlier version kept on the program's main key, if it is a secret's.
std::optional<AdminSecret> legacy_value(std::string_view name) {
    auto v = reg::get_value(reg::Hive::LocalMachine, kLegacyAdminSecretKey, name);
    if (!v || v->type != reg::Type::Binary || v->data.size() != AdminSecret{}.size()) return std::nullopt;
    AdminSecret out{};
    std::copy(v->data.begin(), v->data.end(), out.begin());
    return out;
}

}  // namespace

OsResult<AdminSecret> admin_secret(std::string_view name) {
    if (auto c = sim::injected("secret.admin", name)) return err(os_error(*c));
    if (!proc::is_admin()) return err(os_error(win_error::access_denied));
    const std::string key(name);
    std::optional<AdminSecret> out;
    sim::with_state([&](json::Json& state, bool&) { out = published(state, key); });
    if (out) return *out;

    // None yet: the earlier versions' value, or a new one.
    const std::optional<AdminSecret> legacy = legacy_value(name);
    AdminSecret candidate{};
    if (legacy) {
        candidate = *legacy;
    } else if (auto r = rnd::fill(candidate.data(), candidate.size()); !r) {
        return err(r.error());
    }
    bool won = false;
    sim::with_state([&](json::Json& state, bool& changed) {
        if ((out = published(state, key))) return;
        if (!state.contains("adminSecrets") || !state["adminSecrets"].is_object())
            state["adminSecrets"] = json::Json::object();
        state["adminSecrets"][key] = sha256::hex(candidate);
        out = candidate;
        won = true;
        changed = true;
    });
    if (won && legacy) (void)reg::delete_value(reg::Hive::LocalMachine, kLegacyAdminSecretKey, name);
    return *out;
}

}  // namespace zt::secret
