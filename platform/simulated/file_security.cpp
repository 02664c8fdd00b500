// Owners and access lists of the simulated machine's files: machine.json "fileSecurity" over the
// descriptors a fresh Windows gives its system folders, the drives and the signed-in account's
// profile; everything else inherits from the nearest folder above that has one. An entry that
// does not read as a descriptor (an access entry's "type", "flags" or "mask" not an integer in
// range) is an invalid one, error 1338, as Windows reports a damaged descriptor.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "common/json.h"
#include "common/winpath.h"
#include "platform/fs.h"
#include "platform/processes.h"
#include "platform/simulated/machine.h"

namespace zt::fs {

namespace {

constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kAuthenticatedUsers = "S-1-5-11";
constexpr const char* kEveryone = "S-1-1-0";
constexpr const char* kCreatorOwner = "S-1-3-0";
constexpr const char* kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

constexpr uint32_t kFull = 0x1F01FF;
constexpr uint32_t kModify = 0x1301BF;
constexpr uint32_t kReadExecute = 0x1200A9;
constexpr uint32_t kAppendData = 0x4;
constexpr uint32_t kWriteAndAppend = 0x6;
constexpr uint32_t kGenericAll = 0x10000000;

constexpr uint8_t kOiCi = ace_flag::object_inherit | ace_flag::container_inherit;
constexpr uint32_t kInvalidSecurityDescr = 1338;  // ERROR_INVALID_SECURITY_DESCR
constexpr uint8_t kOiCiIo = kOiCi | ace_flag::inherit_only;

Ace ace(const char* sid, uint32_t mask, uint8_t flags) { return Ace{0, flags, mask, sid}; }

// What a fresh Windows gives the folder at path, if it is one it makes.
std::optional<Security> builtin(const std::string& path, const std::string& profile, const std::string& user) {
    const auto is = [&](const char* p) { return winpath::equals(path, p); };
    if (is("C:\\"))
        return Security{kSystem, true,
                        {ace(kAdministrators, kFull, kOiCi), ace(kSystem, kFull, kOiCi), ace(kUsers, kReadExecute, kOiCi),
                         ace(kAuthenticatedUsers, kAppendData, 0), ace(kAuthenticatedUsers, kModify, kOiCiIo)}};
    if (is("C:\\Program Files") || is("C:\\Program Files (x86)") || is("C:\\Windows"))
        return Security{kTrustedInstaller, true,
                        {ace(kTrustedInstaller, kFull, ace_flag::container_inherit), ace(kSystem, kFull, kOiCi),
                         ace(kAdministrators, kFull, kOiCi), ace(kUsers, kReadExecute, kOiCi),
                         ace(kCreatorOwner, kGenericAll, kOiCiIo)}};
    if (is("C:\\ProgramData"))
        return Security{kSystem, true,
                        {ace(kSystem, kFull, kOiCi), ace(kAdministrators, kFull, kOiCi), ace(kCreatorOwner, kGenericAll, kOiCiIo),
                         ace(kUsers, kReadExecute, kOiCi), ace(kUsers, kWriteAndAppend, ace_flag::container_inherit)}};
    if (is("C:\\Users"))
        return Security{kSystem, true,
                        {ace(kSystem, kFull, kOiCi), ace(kAdministrators, kFull, kOiCi), ace(kUsers, kReadExecute, kOiCi),
                         ace(kEveryone, kReadExecute, kOiCi)}};
    if (!profile.empty() && is(profile.c_str()))
        return Security{user, true,
                        {ace(kSystem, kFull, kOiCi), ace(kAdministrators, kFull, kOiCi), ace(user.c_str(), kFull, kOiCi)}};
    // Any other drive, as Windows formats one.
    if (winpath::components(path).empty() && winpath::prefix(path).size() == 2)
        return Security{kAdministrators, true,
                        {ace(kAdministrators, kFull, kOiCi), ace(kSystem, kFull, kOiCi), ace(kUsers, kReadExecute, kOiCi),
                         ace(kAuthenticatedUsers, kModify, kOiCi), ace(kAuthenticatedUsers, kAppendData, 0)}};
    return std::nullopt;
}

// A number member of an access entry: 0 when absent; none unless an integer from 0 to max.
std::optional<uint64_t> whole(const json::Json& a, const char* key, uint64_t max) {
    const auto it = a.find(key);
    if (it == a.end()) return 0;
    uint64_t v = 0;
    if (it->is_number_unsigned()) {
        v = it->get<uint64_t>();
    } else if (it->is_number_integer()) {
        const int64_t i = it->get<int64_t>();
        if (i < 0) return std::nullopt;
        v = static_cast<uint64_t>(i);
    } else {
        return std::nullopt;
    }
    if (v > max) return std::nullopt;
    return v;
}

// An entry of "fileSecurity"; none when it does not read as a descriptor.
std::optional<Security> from_json(const json::Json& e) {
    if (!e.is_object() || !e.contains("owner") || !e["owner"].is_string()) return std::nullopt;
    Security s;
    s.owner = e["owner"].get<std::string>();
    const auto dacl = e.find("dacl");
    if (dacl == e.end() || dacl->is_null()) return s;
    if (!dacl->is_array()) return std::nullopt;
    s.has_dacl = true;
    for (const auto& a : *dacl) {
        if (!a.is_object()) return std::nullopt;
        const auto type = whole(a, "type", UINT8_MAX), flags = whole(a, "flags", UINT8_MAX),
                   mask = whole(a, "mask", UINT32_MAX);
        const auto sid = a.find("sid");
        if (!type || !flags || !mask || (sid != a.end() && !sid->is_string())) return std::nullopt;
        Ace x;
        x.type = static_cast<uint8_t>(*type);
        x.flags = static_cast<uint8_t>(*flags);
        x.mask = static_cast<uint32_t>(*mask);
        if (sid != a.end()) x.sid = sid->get<std::string>();
        s.dacl.push_back(std::move(x));
    }
    return s;
}

// The entries an object below inherits, one level down. An entry for CREATOR OWNER applies to the
// object as an entry for its owner, and stays inheritable as it was.
std::vector<Ace> inherit(const std::vector<Ace>& from, bool folder, const std::string& owner) {
    std::vector<Ace> out;
    for (const Ace& a : from) {
        Ace x = a;
        const bool applies = (a.flags & (folder ? ace_flag::container_inherit : ace_flag::object_inherit)) != 0;
        if (a.sid == kCreatorOwner) {
            if (applies) out.push_back(Ace{a.type, ace_flag::inherited, a.mask, owner});
            if (folder && (a.flags & kOiCi)) {
                x.flags = static_cast<uint8_t>(a.flags | ace_flag::inherit_only | ace_flag::inherited);
                out.push_back(std::move(x));
            }
            continue;
        }
        if (folder && (a.flags & ace_flag::container_inherit)) {
            x.flags = static_cast<uint8_t>((a.flags & ~ace_flag::inherit_only) | ace_flag::inherited);
        } else if (folder && (a.flags & ace_flag::object_inherit)) {
            x.flags = ace_flag::object_inherit | ace_flag::inherit_only | ace_flag::inherited;
        } else if (!folder && (a.flags & ace_flag::object_inherit)) {
            x.flags = ace_flag::inherited;
        } else {
            continue;
        }
        out.push_back(std::move(x));
    }
    return out;
}

}  // namespace

OsResult<Security> security(std::string_view path) {
    if (auto c = sim::injected("fs.security", path)) return err(os_error(*c));
    auto host = sim::host_path(path);
    if (!host) return err(os_error(host.error()));
    struct stat st {};
    if (::lstat(host->c_str(), &st) != 0) return err(os_error(sim::win_code_from_errno(errno)));

    json::Json entries = json::Json::object();
    std::string profile, user = sim::kDefaultUserSid;
    sim::with_state([&](json::Json& s, bool&) {
        if (auto e = s.find("fileSecurity"); e != s.end() && e->is_object()) entries = *e;
        if (auto env = s.find("env"); env != s.end() && env->is_object() && env->contains("USERPROFILE") &&
                                      (*env)["USERPROFILE"].is_string())
            profile = (*env)["USERPROFILE"].get<std::string>();
        if (auto self = s.find("self"); self != s.end() && self->is_object() && self->contains("sid") &&
                                        (*self)["sid"].is_string())
            user = (*self)["sid"].get<std::string>();
    });
    bool unreadable = false;  // an entry that does not read: Windows would find the descriptor invalid
    const auto descriptor = [&](const std::string& p) -> std::optional<Security> {
        for (auto e = entries.begin(); e != entries.end(); ++e) {
            if (!winpath::equals(e.key(), p)) continue;
            auto s = from_json(e.value());
            unreadable = !s;
            return s;
        }
        return builtin(winpath::normalize(p), profile, user);
    };

    // The object's own, or the nearest folder above that has one, and the levels in between.
    std::vector<std::string> below;
    std::string cur = winpath::normalize(path);
    std::optional<Security> found = descriptor(cur);
    while (!found) {
        if (unreadable) return err(os_error(kInvalidSecurityDescr));
        below.push_back(cur);
        auto up = winpath::parent(cur);
        if (!up || up->empty() || winpath::equals(*up, cur)) return err(os_error(win_error::access_denied));
        cur = *up;
        found = descriptor(cur);
    }
    Security out = std::move(*found);
    // Down again, folder by folder, to the object (a file inherits what files do).
    struct stat target {};
    const bool is_folder =
        S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && ::stat(host->c_str(), &target) == 0 && S_ISDIR(target.st_mode));
    for (size_t i = below.size(); i-- > 0;) out.dacl = inherit(out.dacl, i > 0 || is_folder, out.owner);
    return out;
}

OsResult<bool> access_allowed(std::string_view path, uint32_t desired) {
    if (auto c = sim::injected("fs.access", path)) return err(os_error(*c));
    auto s = security(path);
    if (!s) return err(s.error());
    // The token: the account, its groups, the groups every signed-in user has, and Administrators
    // only while elevated (the split token of a standard run has it for denying only).
    std::vector<std::string> sids{proc::current_user_sid().value_or(sim::kDefaultUserSid), kEveryone,
                                  kAuthenticatedUsers, kUsers, "S-1-5-4"};
    if (proc::is_admin()) sids.emplace_back(kAdministrators);
    sim::with_state([&](json::Json& st, bool&) {
        auto self = st.find("self");
        if (self == st.end() || !self->is_object()) return;
        auto groups = self->find("groups");
        if (groups == self->end() || !groups->is_array()) return;
        for (const auto& g : *groups)
            if (g.is_string()) sids.push_back(g.get<std::string>());
    });
    const auto holds = [&](const std::string& sid) { return std::find(sids.begin(), sids.end(), sid) != sids.end(); };
    // The generic rights as the file rights' mapping gives them.
    const auto mapped = [](uint32_t m) {
        constexpr uint32_t kGenericRead = 0x80000000, kGenericWrite = 0x40000000, kGenericExecute = 0x20000000;
        uint32_t out = m & 0x0FFFFFFF;
        if (m & kGenericRead) out |= 0x120089;
        if (m & kGenericWrite) out |= 0x120116;
        if (m & kGenericExecute) out |= 0x1200A0;
        if (m & kGenericAll) out |= kFull;
        return out & ~kGenericAll;
    };
    if (!s->has_dacl) return true;  // no list: everyone may do everything
    uint32_t wanted = mapped(desired);
    constexpr uint32_t kReadControl = 0x20000, kWriteDac = 0x40000;
    const bool owner_rights = std::any_of(s->dacl.begin(), s->dacl.end(), [](const Ace& a) {
        return a.sid == "S-1-3-4" && !(a.flags & ace_flag::inherit_only);
    });
    if (holds(s->owner) && !owner_rights) wanted &= ~(kReadControl | kWriteDac);
    for (const Ace& a : s->dacl) {
        if (wanted == 0) break;
        if (a.flags & ace_flag::inherit_only) continue;
        const bool applies = holds(a.sid) || (a.sid == "S-1-3-4" && holds(s->owner));
        if (!applies) continue;
        const uint32_t m = mapped(a.mask);
        const bool allow = a.type == 0 || a.type == 5 || a.type == 9 || a.type == 11;
        const bool deny = a.type == 1 || a.type == 6 || a.type == 10 || a.type == 12;
        if (deny && (m & wanted)) return false;
        if (allow) wanted &= ~m;
    }
    return wanted == 0;
}

}  // namespace zt::fs
