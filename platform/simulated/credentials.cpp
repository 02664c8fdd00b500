// The simulated Credential Manager: machine.json "credentials", one record per target name
// ({"type": 1, "comment", "userName", "persist", "blobHex"}), under the machine's lock.
#include "platform/credentials.h"

#include <sodium.h>

#include "common/json.h"
#include "common/text.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/sim_bytes.h"

namespace zt::cred {

namespace {

using json::Json;

constexpr uint32_t kTypeGeneric = 1;

// The record's key in "credentials": target names compare ignoring case.
Json::iterator find_target(Json& creds, std::string_view target) {
    for (auto it = creds.begin(); it != creds.end(); ++it)
        if (text::iequals(it.key(), target)) return it;
    return creds.end();
}

std::string hex_of(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace

OsResult<Generic> read_generic(std::string_view target) {
    if (auto c = sim::injected("cred.read", target)) return err(os_error(*c));
    std::optional<Generic> found;
    sim::with_state([&](Json& s, bool&) {
        auto cs = s.find("credentials");
        if (cs == s.end() || !cs->is_object()) return;
        auto it = find_target(*cs, target);
        if (it == cs->end() || !it->is_object() || sim::bytes::u64_or(*it, "type", kTypeGeneric) != kTypeGeneric) return;
        Generic g;
        if (it->contains("userName") && (*it)["userName"].is_string()) g.user_name = (*it)["userName"].get<std::string>();
        if (it->contains("comment") && (*it)["comment"].is_string()) g.comment = (*it)["comment"].get<std::string>();
        g.persist = static_cast<uint32_t>(sim::bytes::u64_or(*it, "persist", 0));
        auto bytes = sim::bytes::unhex(sim::bytes::str_or(*it, "blobHex"));
        if (!bytes.empty()) {
            g.blob.assign(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            sodium_memzero(bytes.data(), bytes.size());
        }
        found = std::move(g);
    });
    if (!found) return err(os_error(win_error::not_found));
    return std::move(*found);
}

OsResult<void> write_generic(std::string_view target, std::string_view comment, std::string_view user_name,
                             const secret::Text& blob, uint32_t persist) {
    if (auto c = sim::injected("cred.write", target)) return err(os_error(*c));
    if (target.empty() || blob.size() > kMaxBlobBytes) return err(os_error(win_error::invalid_parameter));
    sim::with_state([&](Json& s, bool& changed) {
        if (!s.contains("credentials") || !s["credentials"].is_object()) s["credentials"] = Json::object();
        Json& cs = s["credentials"];
        if (auto it = find_target(cs, target); it != cs.end()) cs.erase(it);
        Json rec = Json::object();
        rec["type"] = kTypeGeneric;
        rec["comment"] = std::string(comment);
        rec["userName"] = std::string(user_name);
        rec["persist"] = persist;
        if (!blob.empty()) {
            std::string hex = hex_of(blob.view());
            rec["blobHex"] = hex;
            secret::wipe(hex);
        }
        cs[std::string(target)] = std::move(rec);
        changed = true;
    });
    return {};
}

OsResult<void> delete_generic(std::string_view target) {
    if (auto c = sim::injected("cred.delete", target)) return err(os_error(*c));
    bool removed = false;
    sim::with_state([&](Json& s, bool& changed) {
        auto cs = s.find("credentials");
        if (cs == s.end() || !cs->is_object()) return;
        auto it = find_target(*cs, target);
        if (it == cs->end()) return;
        cs->erase(it);
        if (cs->empty()) s.erase("credentials");
        removed = changed = true;
    });
    if (!removed) return err(os_error(win_error::not_found));
    return {};
}

}  // namespace zt::cred
