#include "platform/simulated/cmd_standin.h"

#include <string>
#include <vector>

#include "common/ipv4.h"
#include "common/json.h"
#include "common/winpath.h"
#include "platform/registry.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/network_sim.h"
#include "platform/system_info.h"

namespace zt::sim {

namespace {

std::vector<std::string> split(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t at = s.find(sep, start);
        out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + sep.size();
    }
}

// "key=value" with exactly that key.
std::optional<std::string> value_of(const std::string& token, std::string_view key) {
    if (token.size() <= key.size() + 1 || token.compare(0, key.size(), key) != 0 || token[key.size()] != '=')
        return std::nullopt;
    return token.substr(key.size() + 1);
}

std::optional<uint32_t> number(const std::optional<std::string>& s) {
    if (!s || s->empty() || s->size() > 9) return std::nullopt;
    uint32_t v = 0;
    for (char c : *s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return v;
}

std::vector<std::string> servers_of(const std::string& key) {
    std::vector<std::string> out;
    auto v = reg::get_value(reg::Hive::LocalMachine, key, "NameServer");
    if (!v) return out;
    auto text = v->as_string();
    if (!text) return out;
    for (auto& piece : split(*text, ",")) {
        if (!piece.empty()) out.push_back(piece);
    }
    return out;
}

bool write_servers(const std::string& key, const std::vector<std::string>& list) {
    std::string joined;
    for (const auto& s : list) joined += (joined.empty() ? "" : ",") + s;
    if (!reg::create_key(reg::Hive::LocalMachine, key)) return false;
    return static_cast<bool>(reg::set_value(reg::Hive::LocalMachine, key, "NameServer", reg::Value::sz(joined)));
}

enum class Outcome { Ok, Failed, Hangs };

// netsh interface ipv4 {set|add} dnsservers ...
Outcome netsh(const std::vector<std::string>& t, uint32_t& code) {
    const json::Json net = network_record();
    if (auto n = net.find("netsh"); n != net.end() && n->is_object()) {
        if (n->value("hang", false)) return Outcome::Hangs;
        if (auto c = n->find("exitCode"); c != n->end() && c->is_number_integer() && c->get<int64_t>() > 0) {
            code = static_cast<uint32_t>(c->get<int64_t>());
            return Outcome::Failed;
        }
    }
    code = 1;
    if (t.size() < 5 || t[1] != "interface" || t[2] != "ipv4" || t[4] != "dnsservers") return Outcome::Failed;
    const auto index = number(t.size() > 5 ? value_of(t[5], "name") : std::nullopt);
    if (!index) return Outcome::Failed;
    const auto adapter = adapter_by_index(*index);
    if (!adapter || !adapter->contains("guid") || !(*adapter)["guid"].is_string()) return Outcome::Failed;
    const std::string key = interface_key((*adapter)["guid"].get<std::string>());

    if (t[3] == "set" && t.size() == 7 && t[6] == "source=dhcp") {
        if (!write_servers(key, {})) return Outcome::Failed;
    } else if (t[3] == "set" && t.size() == 10 && t[6] == "source=static" && t[8] == "register=primary" &&
               t[9] == "validate=no") {
        const auto addr = value_of(t[7], "address");
        if (!addr || !parse_ipv4(*addr)) return Outcome::Failed;
        if (!write_servers(key, {*addr})) return Outcome::Failed;
    } else if (t[3] == "add" && t.size() == 9 && t[8] == "validate=no") {
        const auto addr = value_of(t[6], "address");
        const auto pos = number(value_of(t[7], "index"));
        if (!addr || !parse_ipv4(*addr) || !pos || *pos == 0) return Outcome::Failed;
        auto list = servers_of(key);
        list.insert(list.begin() + std::min<size_t>(*pos - 1, list.size()), *addr);
        if (!write_servers(key, list)) return Outcome::Failed;
    } else {
        return Outcome::Failed;
    }
    code = 0;
    return Outcome::Ok;
}

// reg add HKLM\<key> /v <name> /t REG_SZ /d <data> /f /reg:64, and reg delete HKLM\<key> /v <name> /f /reg:64:
// a text value of the local machine's 64-bit registry written or deleted (a missing one: code 1).
uint32_t reg_command(const std::vector<std::string>& t) {
    constexpr std::string_view kRoot = "HKLM\\";
    if (t.size() < 3 || t[2].compare(0, kRoot.size(), kRoot) != 0) return 1;
    const std::string key = t[2].substr(kRoot.size());
    if (t[1] == "add" && t.size() == 11 && t[3] == "/v" && t[5] == "/t" && t[6] == "REG_SZ" && t[7] == "/d" &&
        t[9] == "/f" && t[10] == "/reg:64") {
        if (!reg::create_key(reg::Hive::LocalMachine, key)) return 1;
        return reg::set_value(reg::Hive::LocalMachine, key, t[4], reg::Value::sz(t[8])) ? 0 : 1;
    }
    if (t[1] == "delete" && t.size() == 7 && t[3] == "/v" && t[5] == "/f" && t[6] == "/reg:64")
        return reg::delete_value(reg::Hive::LocalMachine, key, t[4]) ? 0 : 1;
    return 1;
}

}  // namespace

bool is_command_interpreter(std::string_view exe) {
    auto folder = sysinfo::system_folder();
    return folder && winpath::equals(exe, winpath::join(*folder, "cmd.exe"));
}

std::optional<uint32_t> run_command_interpreter(std::string_view parameters) {
    with_state([&](json::Json& s, bool& changed) {
        s["network"]["commandLines"].push_back(std::string(parameters));
        changed = true;
    });
    constexpr std::string_view kPrefix = "/d /c ";
    if (parameters.substr(0, kPrefix.size()) != kPrefix) return 1;
    for (const auto& command : split(parameters.substr(kPrefix.size()), " && ")) {
        const auto t = split(command, " ");
        uint32_t code = 1;
        // A command made to fail ("cmd.netsh", "cmd.reg", "cmd.ipconfig", matched on its text):
        // it changes nothing, and "&&" runs nothing after it.
        if (!t.empty() && (t[0] == "netsh" || t[0] == "reg" || t[0] == "ipconfig")) {
            if (auto c = injected("cmd." + t[0], command); c && *c != 0) return *c;
        }
        if (t.size() == 2 && t[0] == "ipconfig" && t[1] == "/flushdns") {
            with_state([](json::Json& s, bool& changed) {
                s["network"]["dnsFlushes"] = s["network"].value("dnsFlushes", 0) + 1;
                changed = true;
            });
            continue;
        }
        if (!t.empty() && t[0] == "reg") {
            if (const uint32_t c = reg_command(t); c != 0) return c;
            continue;
        }
        if (t.empty() || t[0] != "netsh") return 1;
        switch (netsh(t, code)) {
            case Outcome::Ok: continue;
            case Outcome::Hangs: return std::nullopt;
            case Outcome::Failed: return code;
        }
    }
    return 0;
}

}  // namespace zt::sim
