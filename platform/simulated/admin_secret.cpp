// The simulated machine keeps administrator-only secrets in machine.json "adminSecrets".
#include "platform/admin_secret.h"

#include <optional>
#include <string>

#include "common/sha256.h"
#include "platform/processes.h"
#include "platform/random.h"
#include "platform/simulated/machine.h"

namespace zt::secret {

namespace {

std::optional<AdminSecret> from_hex(const json::Json& v) {
    if (!v.is_string()) return std::nullopt;
    return sha256::digest_of_hex(v.get_ref<const std::string&>());
}

}  // namespace

OsResult<AdminSecret> admin_secret(std::string_view name) {
    if (auto c = sim::injected("secret.admin", name)) return err(os_error(*c));
    if (!proc::is_admin()) return err(os_error(win_error::access_denied));
    AdminSecret fresh{};
    if (auto r = rnd::fill(fresh.data(), fresh.size()); !r) return err(r.error());
    AdminSecret out{};
    sim::with_state([&](json::Json& state, bool& changed) {
        const std::string key(name);
        if (auto all = state.find("adminSecrets"); all != state.end() && all->is_object()) {
            if (auto it = all->find(key); it != all->end()) {
                if (auto kept = from_hex(*it)) {
                    out = *kept;
                    return;
                }
            }
        }
        if (!state.contains("adminSecrets") || !state["adminSecrets"].is_object())
            state["adminSecrets"] = json::Json::object();
        state["adminSecrets"][key] = sha256::hex(fresh);
        out = fresh;
        changed = true;
    });
    return out;
}

}  // namespace zt::secret
