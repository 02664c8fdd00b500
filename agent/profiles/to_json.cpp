/*
 * Turns profile records into JSON values through a set of overloads that call one another
 * downwards: a document calls the one for CPU sets, defaults and profiles, a profile the one for
 * its rules and cleanup record, and a rule the one for its match. The header declares them all, so
 * their order here is free. No state is shared and nothing is validated; values go out as the
 * records hold them, with enums written as the text name_of gives.
 */
#include "agent/profiles/to_json.h"

#include "common/json.h"

namespace zt::profiles {

namespace {

using json::Json;

template <class T>
Json opt(const std::optional<T>& v) {
    // Null keeps "not set" apart from a value that is set to false or zero.
    if (!v) return nullptr;
    // Chosen at compile time, so name_of need not exist for the types that are not enums.
    if constexpr (std::is_enum_v<T>)
        return std::string(name_of(*v));
    else
        return *v;
}

}  // namespace

Json to_json(const CpuSetDef& d) {
    // The explicit Json return type lets the branches return different things: a list becomes a
    // bare array, the other forms an object with one key, so LastCores with n = 4 gives
    // {"last_cores": 4}. The final else takes whatever form is left and reads its `which`.
    return std::visit(
        [](const auto& f) -> Json {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, CpuSetDef::List>) return f.threads;
            else if constexpr (std::is_same_v<F, CpuSetDef::AllExcept>) return {{"all_except", f.set}};
            else if constexpr (std::is_same_v<F, CpuSetDef::LastCores>) return {{"last_cores", f.n}};
            else if constexpr (std::is_same_v<F, CpuSetDef::FirstCores>) return {{"first_cores", f.n}};
            else return {{"auto", std::string(name_of(f.which))}};
        },
        d.form);
}

Json to_json(const Match& m) {
    Json j = Json::object();
    j["image"] = m.image;
    j["path_contains"] = m.path_contains;
    j["cmdline_contains"] = m.cmdline_contains;
    j["include_children"] = m.include_children;
    return j;
}

Json to_json(const Rule& r) {
    Json j = Json::object();
    j["id"] = r.id;
    j["category"] = std::string(name_of(r.category));
    j["match"] = to_json(r.match);
    j["priority"] = opt(r.priority);
    j["eco_qos"] = opt(r.eco_qos);
    j["cpu_set"] = opt(r.cpu_set);
    j["memory_priority"] = opt(r.memory_priority);
    j["trim_working_set"] = opt(r.trim_working_set);
    return j;
}

Json to_json(const TempCleanup& t) {
    Json j = Json::object();
    j["enabled"] = t.enabled;
    j["older_than_days"] = t.older_than_days;
    Json targets = Json::array();
    for (auto x : t.targets) targets.push_back(std::string(name_of(x)));
    j["targets"] = std::move(targets);
    j["extra_dirs"] = t.extra_dirs;
    j["max_files"] = t.max_files;
    return j;
}

Json to_json(const Profile& p) {
    Json j = Json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["description"] = p.description;
    j["extends"] = p.extends;
    j["power_plan"] = opt(p.power_plan);
    j["game_mode"] = p.game_mode;
    j["baixa_latencia"] = p.baixa_latencia;
    j["stop_services"] = p.stop_services;
    // opt would not call the record's own to_json, so the null case is written out here.
    j["temp_cleanup"] = p.temp_cleanup ? to_json(*p.temp_cleanup) : Json(nullptr);
    // Starting from an array makes a profile without rules give [] and not null.
    Json rules = Json::array();
    for (const auto& r : p.rules) rules.push_back(to_json(r));
    j["rules"] = std::move(rules);
    return j;
}

Json to_json(const Defaults& d) {
    Json j = Json::object();
    j["reapply_interval_s"] = d.reapply_interval_s;
    j["anti_cheat_policy"] = std::string(name_of(d.anti_cheat_policy));
    j["process_watcher"] = std::string(name_of(d.process_watcher));
    j["poll_interval_ms"] = d.poll_interval_ms;
    j["memory_pressure_avail_pct"] = d.memory_pressure_avail_pct;
    j["memory_pressure_sustain_s"] = d.memory_pressure_sustain_s;
    return j;
}

Json to_json(const ProfilesFile& f) {
    Json j = Json::object();
    j["schema"] = f.schema;
    Json sets = Json::object();
    for (const auto& [name, def] : f.cpu_sets) sets[name] = to_json(def);
    j["cpu_sets"] = std::move(sets);
    j["defaults"] = to_json(f.defaults);
    Json profiles = Json::array();
    for (const auto& p : f.profiles) profiles.push_back(to_json(p));
    j["profiles"] = std::move(profiles);
    return j;
}

Json to_json(const ResolvedProfile& r) {
    Json j = Json::object();
    j["id"] = r.id;
    j["chain"] = r.chain;
    j["name"] = r.name;
    j["description"] = r.description;
    j["power_plan"] = opt(r.power_plan);
    j["game_mode"] = r.game_mode;
    j["baixa_latencia"] = r.baixa_latencia;
    j["stop_services"] = r.stop_services;
    j["temp_cleanup"] = r.temp_cleanup ? to_json(*r.temp_cleanup) : Json(nullptr);
    Json rules = Json::array();
    // These rule ids already carry their profile, as "{profile}/{rule}", when resolve_profile
    // built the record.
    for (const auto& rule : r.rules) rules.push_back(to_json(rule));
    j["rules"] = std::move(rules);
    return j;
}

Json to_json(const ProfileSummary& s) {
    Json j = Json::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["description"] = s.description;
    j["chain"] = s.chain;
    // A count here, where the profile overloads write the rules themselves under the same key.
    j["rules"] = s.rules;
    return j;
}

}  // namespace zt::profiles
