#include "platform/simulated/scenario.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "platform/simulated/counters_sim.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"

namespace zt::sim {

namespace {

using json::Json;

constexpr std::array<std::string_view, 7> kMachineKinds = {"start", "end", "process", "gpu", "counter", "memory", "fail"};
constexpr std::array<std::string_view, 8> kOtherKinds = {"visible", "interval",  "sample", "declaredGames",
                                                         "watchOnly", "obs", "sleep", "stop"};
constexpr std::string_view kGpuEnginePath = "\\GPU Engine(*)\\Utilization Percentage";

bool known(std::string_view kind) {
    return std::find(kMachineKinds.begin(), kMachineKinds.end(), kind) != kMachineKinds.end() ||
           std::find(kOtherKinds.begin(), kOtherKinds.end(), kind) != kOtherKinds.end();
}

std::optional<uint32_t> u32_of(const Json& j) {
    if (!j.is_number_unsigned() || j.get<uint64_t>() > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(j.get<uint64_t>());
}

// The value of a step of this kind has the right shape.
std::optional<std::string> shape_error(const std::string& kind, const Json& v) {
    auto need = [&](bool ok, std::string_view what) -> std::optional<std::string> {
        if (ok) return std::nullopt;
        return fmt::format("\"{}\" precisa de {}", kind, what);
    };
    if (kind == "visible") return need(v.is_boolean(), "true ou false");
    if (kind == "interval") return need(u32_of(v).has_value(), "um número de milissegundos");
    if (kind == "sample" || kind == "stop") return need(v.is_boolean() && v.get<bool>(), "true");
    if (kind == "sleep") return need(v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() >= 0, "segundos");
    if (kind == "end") return need(u32_of(v).has_value(), "um pid");
    if (kind == "declaredGames" || kind == "watchOnly") {
        bool ok = v.is_array();
        if (ok)
            for (const auto& x : v) ok = ok && x.is_string();
        return need(ok, "uma lista de textos");
    }
    if (kind == "obs") return need(v.is_object(), "um objeto");
    if (kind == "start") return need(v.is_object() && v.contains("name") && v["name"].is_string(), "um objeto com \"name\"");
    if (kind == "process" || kind == "gpu")
        return need(v.is_object() && v.contains("pid") && u32_of(v["pid"]).has_value(), "um objeto com \"pid\"");
    if (kind == "counter") return need(v.is_object() && v.contains("path") && v["path"].is_string(), "um objeto com \"path\"");
    if (kind == "memory") return need(v.is_object(), "um objeto");
    if (kind == "fail")
        return need(v.is_object() && v.contains("call") && v["call"].is_string() && v.contains("code") &&
                        u32_of(v["code"]).has_value(),
                    "um objeto com \"call\" e \"code\"");
    return std::nullopt;
}

}  // namespace

Result<Scenario, std::string> scenario_parse(std::string_view text) {
    if (text.size() > kMaxScenarioBytes) return err(std::string("cenário grande demais (até 4 MiB)"));
    auto doc = json::parse_strict(text);
    if (!doc) return err("cenário inválido: " + doc.error());
    if (!doc->is_object()) return err(std::string("o cenário precisa ser um objeto com \"steps\""));
    Scenario out;
    if (auto d = doc->find("description"); d != doc->end() && d->is_string()) out.description = d->get<std::string>();
    auto steps = doc->find("steps");
    if (steps == doc->end() || !steps->is_array()) return err(std::string("o cenário precisa de uma lista \"steps\""));
    if (steps->size() > kMaxScenarioSteps) return err(std::string("passos demais no cenário (até 100000)"));
    for (size_t i = 0; i < steps->size(); ++i) {
        const Json& s = (*steps)[i];
        const std::string where = fmt::format("passo {}", i + 1);
        if (!s.is_object()) return err(where + ": precisa ser um objeto");
        auto at = s.find("at");
        if (at == s.end() || !at->is_number() || !std::isfinite(at->get<double>()) || at->get<double>() < 0)
            return err(where + ": \"at\" precisa ser um número de segundos (0 ou mais)");
        if (s.size() != 2) return err(where + ": precisa de \"at\" e de uma só ação");
        ScenarioStep step;
        step.at = at->get<double>();
        for (auto it = s.begin(); it != s.end(); ++it) {
            if (it.key() == "at") continue;
            step.kind = it.key();
            step.value = it.value();
        }
        if (!known(step.kind)) return err(fmt::format("{}: ação desconhecida \"{}\"", where, step.kind));
        if (auto e = shape_error(step.kind, step.value)) return err(where + ": " + *e);
        out.steps.push_back(std::move(step));
    }
    std::stable_sort(out.steps.begin(), out.steps.end(),
                     [](const ScenarioStep& a, const ScenarioStep& b) { return a.at < b.at; });
    return out;
}

bool scenario_machine_step(std::string_view kind) {
    return std::find(kMachineKinds.begin(), kMachineKinds.end(), kind) != kMachineKinds.end();
}

std::string gpu_engine_instance(uint32_t pid, std::pair<uint32_t, uint32_t> luid, uint32_t engine,
                                std::string_view engtype) {
    return fmt::format("pid_{}_luid_0x{:08X}_0x{:08X}_phys_0_eng_{}_engtype_{}", pid, luid.first, luid.second, engine,
                       engtype);
}

Result<void, std::string> scenario_apply(const ScenarioStep& step,
                                         const std::optional<std::pair<uint32_t, uint32_t>>& watched_luid) {
    const Json& v = step.value;
    if (step.kind == "start") {
        auto r = start_process(v);
        if (!r) return err("start: " + r.error());
        return {};
    }
    if (step.kind == "end") {
        if (!stop_process(*u32_of(v))) return err(fmt::format("end: nenhum processo com o pid {}", *u32_of(v)));
        return {};
    }
    if (step.kind == "process") {
        const uint32_t pid = *u32_of(v["pid"]);
        const bool found = update_process(pid, [&](Json& p) {
            for (auto it = v.begin(); it != v.end(); ++it)
                if (it.key() != "pid") p[it.key()] = it.value();
        });
        if (!found) return err(fmt::format("process: nenhum processo com o pid {}", pid));
        return {};
    }
    if (step.kind == "gpu") {
        std::pair<uint32_t, uint32_t> luid = watched_luid.value_or(std::make_pair(0u, 0u));
        if (auto l = v.find("luid"); l != v.end()) {
            if (!l->is_array() || l->size() != 2 || !u32_of((*l)[0]) || !u32_of((*l)[1]))
                return err(std::string("gpu: \"luid\" precisa ser [alta, baixa]"));
            luid = {*u32_of((*l)[0]), *u32_of((*l)[1])};
        }
        const uint32_t engine = v.contains("eng") && u32_of(v["eng"]) ? *u32_of(v["eng"]) : 0;
        const std::string engtype = v.contains("engtype") && v["engtype"].is_string() ? v["engtype"].get<std::string>() : "3D";
        const Json value = v.contains("value") ? v["value"] : Json(nullptr);
        if (!value.is_null() && !value.is_number()) return err(std::string("gpu: \"value\" precisa ser um número"));
        set_counter_instance(kGpuEnginePath, gpu_engine_instance(*u32_of(v["pid"]), luid, engine, engtype), value);
        return {};
    }
    if (step.kind == "counter") {
        const std::string path = v["path"].get<std::string>();
        if (v.contains("entry")) {
            set_counter(path, v["entry"]);
        } else if (v.contains("perSecond")) {
            if (!v["perSecond"].is_number()) return err(std::string("counter: \"perSecond\" precisa ser um número"));
            set_counter_rate(path, v["perSecond"].get<double>());
        } else if (v.contains("instance")) {
            if (!v["instance"].is_string()) return err(std::string("counter: \"instance\" precisa ser um texto"));
            set_counter_instance(path, v["instance"].get<std::string>(), v.value("value", Json(nullptr)));
        } else if (v.contains("value")) {
            with_state([&](Json& s, bool& changed) {
                if (!s.contains("counters") || !s["counters"].is_object()) s["counters"] = Json::object();
                Json& e = s["counters"][path];
                if (!e.is_object()) e = Json::object();
                e["value"] = v["value"];
                changed = true;
            });
        } else {
            return err(std::string("counter: falta \"value\", \"perSecond\", \"instance\" ou \"entry\""));
        }
        return {};
    }
    if (step.kind == "memory") {
        with_state([&](Json& s, bool& changed) {
            Json& m = s["memory"];
            if (!m.is_object()) m = Json::object();
            for (auto it = v.begin(); it != v.end(); ++it) m[it.key()] = it.value();
            changed = true;
        });
        return {};
    }
    if (step.kind == "fail") {
        const std::string path = v.contains("path") && v["path"].is_string() ? v["path"].get<std::string>() : "";
        const int times = v.contains("times") && v["times"].is_number_integer() ? v["times"].get<int>() : -1;
        inject_failure(v["call"].get<std::string>(), *u32_of(v["code"]), path, times);
        return {};
    }
    return err(fmt::format("\"{}\" não é um passo da máquina", step.kind));
}

}  // namespace zt::sim
