#include "platform/counters.h"

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/simulated/counter_layout.h"
#include "platform/simulated/counters_sim.h"
#include "platform/simulated/machine.h"

namespace zt::counters {

namespace {

using json::Json;

struct SimCounter {
    std::string path;
    bool rate = false;
    // The latest collect.
    bool present = false;
    Status cstatus = kCStatusInvalidData;
    double value = 0;
    int64_t raw = 0;
    uint64_t stamp = 0;
    std::vector<sim::CounterItem> items;
};

struct SimQuery {
    std::vector<CounterHandle> counters;
    uint64_t collects = 0;
};

struct Registry {
    std::mutex m;
    uintptr_t next = 0x1000;
    std::map<QueryHandle, SimQuery> queries;
    std::map<CounterHandle, std::pair<QueryHandle, SimCounter>> counters;
};
Registry& reg() {
    static Registry r;
    return r;
}

bool is_rate(std::string_view path) {
    return path.find("% Processor Utility") != std::string_view::npos ||
           path.find("Utilization Percentage") != std::string_view::npos || path.find("/sec") != std::string_view::npos;
}

const Json* entry_of(const Json& s, std::string_view path) {
    auto c = s.find("counters");
    if (c == s.end() || !c->is_object()) return nullptr;
    auto e = c->find(std::string(path));
    return e == c->end() || !e->is_object() ? nullptr : &*e;
}

double num_or(const Json& j, const char* key, double def) {
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : def;
}

Status status_of(const Json& j) {
    auto it = j.find("status");
    return it != j.end() && it->is_number_unsigned() ? static_cast<Status>(it->get<uint64_t>()) : kCStatusValidData;
}

// Reads the counter's machine entry as it is now.
void take(SimCounter& c, const Json* e, uint64_t now_ft) {
    c.items.clear();
    c.present = e != nullptr;
    if (!e) return;
    c.cstatus = status_of(*e);
    c.value = num_or(*e, "value", 0);
    if (e->contains("perSecond")) {
        const double base = num_or(*e, "base", 0);
        const double since = num_or(*e, "baseTime", 0);
        const double v = base + num_or(*e, "perSecond", 0) * ((static_cast<double>(now_ft) - since) * 1e-7);
        c.raw = std::isfinite(v) ? static_cast<int64_t>(std::floor(v)) : 0;
    } else {
        c.raw = static_cast<int64_t>(num_or(*e, "value", 0));
    }
    c.stamp = now_ft;
    if (auto in = e->find("instances"); in != e->end() && in->is_object()) {
        for (auto it = in->begin(); it != in->end(); ++it) {
            sim::CounterItem item;
            item.name = text::utf8_to_utf16(it.key());
            if (it->is_number()) {
                item.value = it->get<double>();
            } else if (it->is_object()) {
                item.value = num_or(*it, "value", 0);
                item.cstatus = status_of(*it);
            } else {
                continue;
            }
            c.items.push_back(std::move(item));
        }
    }
}

std::optional<Status> injected(std::string_view call, std::string_view path = {}) {
    if (auto code = sim::injected(call, path)) return static_cast<Status>(*code);
    return std::nullopt;
}

// The counter and whether its query was collected enough for a formatted value.
SimCounter* find(Registry& r, CounterHandle h, bool& settled, bool& collected) {
    auto it = r.counters.find(h);
    if (it == r.counters.end()) return nullptr;
    auto q = r.queries.find(it->second.first);
    const uint64_t n = q == r.queries.end() ? 0 : q->second.collects;
    collected = n > 0;
    settled = n >= (it->second.second.rate ? 2u : 1u);
    return &it->second.second;
}

std::string path_of(CounterHandle h) {
    auto& r = reg();
    std::lock_guard l(r.m);
    auto it = r.counters.find(h);
    return it == r.counters.end() ? std::string() : it->second.second.path;
}

}  // namespace

Status open_query(QueryHandle& out) {
    out = 0;
    if (auto s = injected("pdh.open_query")) return *s;
    auto& r = reg();
    std::lock_guard l(r.m);
    out = r.next++;
    r.queries[out];
    return kSuccess;
}

Status add_english_counter(QueryHandle query, std::string_view english_path, CounterHandle& out) {
    out = 0;
    if (auto s = injected("pdh.add_counter", english_path)) return *s;
    Status result = kCStatusNoObject;
    sim::with_state([&](Json& s, bool&) {
        if (const Json* e = entry_of(s, english_path)) {
            auto f = e->find("addFails");
            result = f != e->end() && f->is_number_unsigned() ? static_cast<Status>(f->get<uint64_t>()) : kSuccess;
        }
    });
    if (result != kSuccess) return result;
    auto& r = reg();
    std::lock_guard l(r.m);
    auto q = r.queries.find(query);
    if (q == r.queries.end()) return kInvalidHandle;
    out = r.next++;
    SimCounter c;
    c.path = std::string(english_path);
    c.rate = is_rate(english_path);
    r.counters.emplace(out, std::make_pair(query, std::move(c)));
    q->second.counters.push_back(out);
    return kSuccess;
}

Status collect(QueryHandle query) {
    if (auto s = injected("pdh.collect")) return *s;
    std::vector<std::string> paths;
    {
        auto& r = reg();
        std::lock_guard l(r.m);
        auto q = r.queries.find(query);
        if (q == r.queries.end()) return kInvalidHandle;
        if (q->second.counters.empty()) return kNoData;
        for (CounterHandle h : q->second.counters) paths.push_back(r.counters.at(h).second.path);
    }
    const uint64_t now_ft = clk::filetime_now();
    std::vector<SimCounter> taken(paths.size());
    sim::with_state([&](Json& s, bool&) {
        for (size_t i = 0; i < paths.size(); ++i) take(taken[i], entry_of(s, paths[i]), now_ft);
    });
    auto& r = reg();
    std::lock_guard l(r.m);
    auto q = r.queries.find(query);
    if (q == r.queries.end()) return kInvalidHandle;
    ++q->second.collects;
    for (size_t i = 0; i < q->second.counters.size() && i < taken.size(); ++i) {
        SimCounter& c = r.counters.at(q->second.counters[i]).second;
        c.present = taken[i].present;
        c.cstatus = taken[i].cstatus;
        c.value = taken[i].value;
        c.raw = taken[i].raw;
        c.stamp = taken[i].stamp;
        c.items = std::move(taken[i].items);
    }
    return kSuccess;
}

void close_query(QueryHandle query) {
    auto& r = reg();
    std::lock_guard l(r.m);
    auto q = r.queries.find(query);
    if (q == r.queries.end()) return;
    for (CounterHandle h : q->second.counters) r.counters.erase(h);
    r.queries.erase(q);
}

Formatted formatted_double(CounterHandle counter) {
    Formatted out;
    if (auto s = injected("pdh.value", path_of(counter))) {
        out.status = *s;
        return out;
    }
    auto& r = reg();
    std::lock_guard l(r.m);
    bool settled = false, collected = false;
    SimCounter* c = find(r, counter, settled, collected);
    if (!c) {
        out.status = kInvalidHandle;
        return out;
    }
    if (!settled || !c->present) {
        out.status = kInvalidData;
        out.cstatus = c->present ? kCStatusInvalidData : kCStatusNoObject;
        return out;
    }
    out.status = kSuccess;
    out.cstatus = c->cstatus;
    out.value = c->value;
    return out;
}

Raw raw_value(CounterHandle counter) {
    Raw out;
    if (auto s = injected("pdh.raw", path_of(counter))) {
        out.status = *s;
        return out;
    }
    auto& r = reg();
    std::lock_guard l(r.m);
    bool settled = false, collected = false;
    SimCounter* c = find(r, counter, settled, collected);
    if (!c) {
        out.status = kInvalidHandle;
        return out;
    }
    out.status = kSuccess;
    if (!collected || !c->present) return out;  // cstatus stays invalid data
    out.cstatus = c->cstatus;
    out.first_value = c->raw;
    out.time_stamp = c->stamp;
    return out;
}

Status formatted_array(CounterHandle counter, std::span<uint64_t> buffer, uint32_t& bytes, uint32_t& count) {
    count = 0;
    if (auto s = injected("pdh.array", path_of(counter))) return *s;
    auto& r = reg();
    std::lock_guard l(r.m);
    bool settled = false, collected = false;
    SimCounter* c = find(r, counter, settled, collected);
    if (!c) return kInvalidHandle;
    if (!collected || !c->present) return kInvalidData;
    if (settled) return sim::write_counter_array(buffer, c->items, bytes, count);
    std::vector<sim::CounterItem> unsettled = c->items;
    for (auto& i : unsettled) {
        i.cstatus = kCStatusInvalidData;
        i.value = 0;
    }
    return sim::write_counter_array(buffer, unsettled, bytes, count);
}

}  // namespace zt::counters

namespace zt::sim {

namespace {

json::Json& counters_of(json::Json& s) {
    if (!s.contains("counters") || !s["counters"].is_object()) s["counters"] = json::Json::object();
    return s["counters"];
}

}  // namespace

void set_counter(std::string_view path, const json::Json& entry) {
    with_state([&](json::Json& s, bool& changed) {
        auto& c = counters_of(s);
        if (entry.is_null()) c.erase(std::string(path));
        else c[std::string(path)] = entry;
        changed = true;
    });
}

void set_counter_rate(std::string_view path, double per_second) {
    const double now = static_cast<double>(clk::filetime_now());
    with_state([&](json::Json& s, bool& changed) {
        auto& c = counters_of(s);
        json::Json& e = c[std::string(path)];
        if (!e.is_object()) e = json::Json::object();
        const double base = e.value("base", 0.0);
        const double since = e.value("baseTime", 0.0);
        const double rate = e.value("perSecond", 0.0);
        e["base"] = std::floor(base + rate * (now - since) * 1e-7);
        e["baseTime"] = now;
        e["perSecond"] = per_second;
        changed = true;
    });
}

void set_counter_instance(std::string_view path, std::string_view instance, const json::Json& value) {
    with_state([&](json::Json& s, bool& changed) {
        auto& c = counters_of(s);
        json::Json& e = c[std::string(path)];
        if (!e.is_object()) e = json::Json::object();
        if (!e.contains("instances") || !e["instances"].is_object()) e["instances"] = json::Json::object();
        if (value.is_null()) e["instances"].erase(std::string(instance));
        else e["instances"][std::string(instance)] = value;
        changed = true;
    });
}

size_t open_counter_queries() {
    auto& r = counters::reg();
    std::lock_guard l(r.m);
    return r.queries.size();
}

}  // namespace zt::sim
