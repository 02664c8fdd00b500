// The simulated machine keeps administrator-only secrets in machine.json "adminSecrets".
#include "platform/admin_secret.h"

#include <optional>
#include <string>

#include "platform/processes.h"
#include "platform/random.h"
#include "platform/simulated/machine.h"

namespace zt::secret {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

std::string to_hex(const AdminSecret& s) {
    std::string out;
    for (uint8_t b : s) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<AdminSecret> from_hex(const json::Json& v) {
    if (!v.is_string()) return std::nullopt;
    const auto& t = v.get_ref<const std::string&>();
    if (t.size() != 64) return std::nullopt;
    AdminSecret s{};
    for (size_t i = 0; i < s.size(); ++i) {
        const int hi = nibble(t[2 * i]), lo = nibble(t[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        s[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return s;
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
        state["adminSecrets"][key] = to_hex(fresh);
        out = fresh;
        changed = true;
    });
    return out;
}

}  // namespace zt::secret
