#include "platform/system_info.h"

#include "platform/simulated/machine.h"
#include "platform/simulated/sim_bytes.h"

namespace zt::sysinfo {

namespace b = sim::bytes;

namespace {

// The machine's "os" record (an empty object when missing).
json::Json os_record() {
    json::Json out = json::Json::object();
    sim::with_state([&](json::Json& s, bool&) {
        auto it = s.find("os");
        if (it != s.end() && it->is_object()) out = *it;
    });
    return out;
}

uint32_t u32_or(const json::Json& j, const char* key, uint32_t def) {
    const uint64_t v = b::u64_or(j, key, def);
    return v > UINT32_MAX ? def : static_cast<uint32_t>(v);
}

}  // namespace

OsResult<OsVersion> os_version() {
    if (auto code = sim::injected("os.version")) return err(os_error(*code));
    const json::Json os = os_record();
    OsVersion v;
    v.major = u32_or(os, "major", 10);
    v.minor = u32_or(os, "minor", 0);
    v.build = u32_or(os, "build", 22631);
    const uint32_t type = u32_or(os, "productType", kWorkstation);
    v.product_type = type > 255 ? kWorkstation : static_cast<uint8_t>(type);
    return v;
}

OsResult<uint32_t> code_integrity_options() {
    if (auto code = sim::injected("os.code_integrity")) return err(os_error(*code));
    return u32_or(os_record(), "codeIntegrityOptions", 1);
}

}  // namespace zt::sysinfo

namespace zt::sysinfo {

OsResult<std::string> system_folder() {
    if (auto code = sim::injected("os.system_folder")) return err(os_error(*code));
    const json::Json os = os_record();
    std::string root = "C:\\Windows";
    if (auto it = os.find("systemRoot"); it != os.end() && it->is_string()) root = it->get<std::string>();
    return root + "\\System32";
}

}  // namespace zt::sysinfo
