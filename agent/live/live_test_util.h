// Test and benchmark helpers of the live monitor (Linux only): an in-memory machine behind the
// sampler's seam, with the counters, the process table and the performance figures that a test
// scripts, answered in the system's byte layouts.
#pragma once
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/live/live_platform.h"
#include "platform/clock.h"
#include "platform/processes.h"
#include "platform/simulated/counter_layout.h"
#include "platform/simulated/process_layout.h"

namespace zt::live::testing {

struct FakeCounter {
    counters::Status add_fails = counters::kSuccess;
    counters::Status cstatus = counters::kCStatusValidData;
    double value = 0;
    double per_second = 0;  // raw counters: the value grows with the wall clock
    std::vector<sim::CounterItem> items;
};

class FakePlatform : public LivePlatform {
public:
    // Counters by path; a path without an entry cannot be added.
    std::map<std::string, FakeCounter, std::less<>> counters_by_path;
    // Sizes here are in pages, not bytes; the monitor multiplies them by page_size.
    mem::PerformanceInfo perf;
    bool perf_fails = false;
    uint32_t cpus = 8;
    // Returned by own_pid. The monitor's own figures stay at their defaults until a test adds a
    // process with this pid.
    uint32_t pid = 0x40000010;
    counters::Status open_fails = counters::kSuccess;  // every open_query
    int32_t scan_status = 0;                           // the process query's answer
    bool throw_in_collect = false;                     // a fault inside the loop
    // Counted over the collects of all queries together. With 3, the first two collects succeed
    // and the third throws; a throwing collect is not counted, so later ones throw too.
    uint64_t throw_at_collect = 0;                     // ... from this collect on (0: never)
    std::function<void()> on_gpu_collect;              // e.g. moves a fake clock: the read's cost
    std::optional<int64_t> thread_cpu = 0;

    // Counts.
    uint64_t process_queries = 0;
    // Successful collects over all queries; gpu_collects counts those whose query holds the GPU
    // engine counter.
    uint64_t collects = 0;
    uint64_t gpu_collects = 0;
    uint64_t open_queries = 0;
    uint64_t closed_queries = 0;

    // A 32 GiB machine with half its memory available and 20 of 40 GiB committed. That is a commit
    // ratio of 0.5, well below the 0.85 at which the monitor starts to time high commit.
    FakePlatform() {
        perf.page_size = 4096;
        perf.physical_total = (32ull << 30) / 4096;
        perf.physical_available = (16ull << 30) / 4096;
        perf.commit_total = (20ull << 30) / 4096;
        perf.commit_limit = (40ull << 30) / 4096;
        perf.kernel_paged = (400ull << 20) / 4096;
        perf.kernel_nonpaged = (200ull << 20) / 4096;
    }

    // The standard counters of a healthy machine (no GPU, no cores: add them as needed).
    void add_memory_counters() {
        // The values keep the memory rules quiet: 10 pages read per second is below their 200, and
        // 4096 MiB free is 12.5 % of the 32 GiB, far above their 1 %.
        counters_by_path["\\Processor Information(_Total)\\% Processor Utility"] = {.value = 25};
        counters_by_path["\\Memory\\Pages Input/sec"] = {.per_second = 10};
        counters_by_path["\\Memory\\Pages Output/sec"] = {.per_second = 2};
        counters_by_path["\\Paging File(_Total)\\% Usage"] = {.value = 12};
        counters_by_path["\\Memory\\Standby Cache Core Bytes"] = {.value = 256.0 * (1 << 20)};
        counters_by_path["\\Memory\\Standby Cache Normal Priority Bytes"] = {.value = 2048.0 * (1 << 20)};
        counters_by_path["\\Memory\\Standby Cache Reserve Bytes"] = {.value = 512.0 * (1 << 20)};
        counters_by_path["\\Memory\\Modified Page List Bytes"] = {.value = 300.0 * (1 << 20)};
        counters_by_path["\\Memory\\Free & Zero Page List Bytes"] = {.value = 4096.0 * (1 << 20)};
    }
    // Adds the paths without instances. Needed before gpu() or gpu_clear(), which look the engine
    // path up and expect to find it.
    void add_gpu_counters() {
        counters_by_path["\\GPU Engine(*)\\Utilization Percentage"] = {};
        counters_by_path["\\GPU Adapter Memory(*)\\Dedicated Usage"] = {};
        counters_by_path["\\GPU Adapter Memory(*)\\Shared Usage"] = {};
        counters_by_path["\\GPU Process Memory(*)\\Dedicated Usage"] = {};
    }
    // Gives n cores of group 0 the use 10, 11, 12 and so on, with the odd ones parked. For n = 2
    // these are "0,0" at 10 running and "0,1" at 11 parked.
    void add_core_counters(int n) {
        FakeCounter util, park;
        for (int i = 0; i < n; ++i) {
            const std::string name = "0," + std::to_string(i);
            util.items.push_back({std::u16string(name.begin(), name.end()), 0, 10.0 + i});
            park.items.push_back({std::u16string(name.begin(), name.end()), 0, i % 2 ? 1.0 : 0.0});
        }
        // The two totals are no cores: neither name is a number, a comma and a number, so the
        // monitor's core reader has to skip them.
        util.items.push_back({u"_Total", 0, 30});
        util.items.push_back({u"0,_Total", 0, 30});
        counters_by_path["\\Processor Information(*)\\% Processor Utility"] = util;
        counters_by_path["\\Processor Information(*)\\Parking Status"] = park;
    }
    // The path must already be in the map, because the result of find is used without a check. The
    // reference stays valid while its entry exists.
    FakeCounter& counter(std::string_view path) { return counters_by_path.find(path)->second; }

    // GPU engine instances: set one process's use on an engine.
    void gpu(uint32_t p, double value, std::string_view engtype = "3D", uint32_t engine = 0, uint32_t luid_low = 0xD1A4,
             uint32_t luid_high = 0) {
        // Builds the instance name that carries the pid, the adapter and the engine. Pid 7000 with
        // the defaults gives pid_7000_luid_0x00000000_0x0000D1A4_phys_0_eng_0_engtype_3D.
        char buf[160];
        std::snprintf(buf, sizeof buf, "pid_%u_luid_0x%08X_0x%08X_phys_0_eng_%u_engtype_%.*s", p, luid_high, luid_low,
                      engine, static_cast<int>(engtype.size()), engtype.data());
        const std::string n(buf);
        auto& items = counter("\\GPU Engine(*)\\Utilization Percentage").items;
        const std::u16string name(n.begin(), n.end());
        // The full name is the key: the same process, adapter, engine and type changes its value
        // in place, while another engine or type adds a second instance for the same process.
        for (auto& i : items)
            if (i.name == name) {
                i.value = value;
                return;
            }
        items.push_back({name, 0, value});
    }
    void gpu_clear() { counter("\\GPU Engine(*)\\Utilization Percentage").items.clear(); }

    // Processes.
    void add_process(uint32_t p, std::string_view name, double cores = 0, uint64_t private_bytes = 64ull << 20) {
        // The cores argument is the number of processors kept busy: 0.5 is half of one processor,
        // not half of the machine. Private bytes serve as the working set too.
        sim::ProcessInfoEntry e;
        e.pid = p;
        e.parent_pid = 4;
        e.name.assign(name.begin(), name.end());
        // A fixed start in 100 ns units, shifted by the pid so that processes with different pids
        // differ in start time as well. It does not follow the clock, so a process added late in a
        // run still has this old start.
        e.create_time = 133'000'000'000'000'000 + p;
        e.threads = 1;
        e.handles = 100;
        e.private_bytes = private_bytes;
        e.working_set = private_bytes;
        entries.push_back(e);
        loads.push_back(cores);
        // The table image holds the old set of processes until this flag makes the next query
        // build it again.
        dirty = true;
    }
    // Removes the first entry with this pid; an unknown pid changes nothing.
    void remove_process(uint32_t p) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].pid == p) {
                // Both lists lose the same index, since a process and its load are matched by
                // position alone.
                entries.erase(entries.begin() + static_cast<long>(i));
                loads.erase(loads.begin() + static_cast<long>(i));
                dirty = true;
                return;
            }
    }

    // --- LivePlatform ---
    counters::Status open_query(counters::QueryHandle& out) override {
        // Counted before the scripted failure, so that a test can count failed attempts as well.
        ++open_queries;
        if (open_fails != counters::kSuccess) return open_fails;
        // Handles start at 1, which leaves 0 free to mean no query, as the monitor's tests of its
        // query handles expect.
        out = ++next_query;
        queries[out] = {};
        return counters::kSuccess;
    }
    counters::Status add_counter(counters::QueryHandle q, std::string_view path, counters::CounterHandle& out) override {
        auto it = counters_by_path.find(path);
        if (it == counters_by_path.end()) return counters::kCStatusNoObject;
        // A path that exists can still refuse to be added, with the status the test chose.
        if (it->second.add_fails != counters::kSuccess) return it->second.add_fails;
        // Keeps the address of the map's value. A std::map does not move its nodes when others are
        // added, so the pointer holds as long as this entry is not erased.
        handles.push_back({q, &it->second, path == "\\GPU Engine(*)\\Utilization Percentage"});
        // The handle is the position plus one, so 0 is not a valid handle.
        out = handles.size();
        return counters::kSuccess;
    }
    counters::Status collect(counters::QueryHandle q) override {
        // Checked before anything is counted, so a collect that throws leaves the counts and the
        // query unchanged.
        if (throw_in_collect || (throw_at_collect && collects + 1 >= throw_at_collect))
            throw std::runtime_error("falha de teste");
        ++collects;
        for (const auto& h : handles)
            if (h.query == q && h.gpu) {
                ++gpu_collects;
                // Runs inside the collect, between the two clock readings with which the monitor
                // times its GPU read. Moving a fake clock by 5 ms here makes that read appear to
                // cost 5 ms.
                if (on_gpu_collect) on_gpu_collect();
            }
        ++queries[q];
        return counters::kSuccess;
    }
    void close_query(counters::QueryHandle q) override {
        ++closed_queries;
        queries.erase(q);
    }
    counters::Formatted formatted(counters::CounterHandle c) override {
        counters::Formatted f;
        const FakeCounter* fc = get(c);
        // Without a collect on its query a counter has no formatted value yet, so the default
        // result goes back, as it does for an unknown handle.
        if (!fc || queries[handles[c - 1].query] == 0) return f;
        f.status = counters::kSuccess;
        f.cstatus = fc->cstatus;
        f.value = fc->value;
        return f;
    }
    // Raw values need no earlier collect here; the count is worked out from the clock at the
    // moment of the call.
    counters::Raw raw(counters::CounterHandle c) override {
        counters::Raw r;
        const FakeCounter* fc = get(c);
        if (!fc) return r;
        r.status = counters::kSuccess;
        r.cstatus = fc->cstatus;
        r.time_stamp = clk::filetime_now();
        // A running total since the epoch of the time stamp, which is in 100 ns units. At 10 per
        // second, two reads 2 s apart differ by 20. Changing per_second in the middle of a run
        // rescales the whole total, so the next difference is a jump and not the new rate.
        r.first_value = static_cast<int64_t>(std::floor(fc->per_second * static_cast<double>(r.time_stamp) * 1e-7));
        return r;
    }
    counters::Status array(counters::CounterHandle c, std::span<uint64_t> buffer, uint32_t& bytes,
                           uint32_t& count) override {
        const FakeCounter* fc = get(c);
        if (!fc) return counters::kInvalidHandle;
        // Handles the caller's buffer, its size and the item count in one place, so that the
        // instances arrive in the layout the real reader parses.
        return sim::write_counter_array(buffer, fc->items, bytes, count);
    }
    OsResult<mem::PerformanceInfo> performance_info() override {
        if (perf_fails) return err(OsError{5, "negado"});
        return perf;
    }
    processes::ProcessQuery process_query() override {
        // The returned function keeps a pointer to this object, so the platform must outlive
        // whoever holds the query.
        return [this](std::span<std::byte> buf, uint32_t& returned) { return query(buf, returned); };
    }
    uint32_t processor_count() override { return cpus; }
    std::optional<int64_t> thread_cpu_100ns() override { return thread_cpu; }
    uint32_t own_pid() override { return pid; }

    // After editing the set of entries directly, set dirty; otherwise the next query works from an
    // image and offsets of the old set.
    std::vector<sim::ProcessInfoEntry> entries;
    std::vector<double> loads;  // processors each process keeps busy
    bool dirty = true;

private:
    struct Handle {
        counters::QueryHandle query;
        FakeCounter* c;
        bool gpu;
    };
    // Undoes the plus one of add_counter; 0 and numbers past the last handle give null.
    const FakeCounter* get(counters::CounterHandle c) const {
        return c >= 1 && c <= handles.size() ? handles[c - 1].c : nullptr;
    }

    // The table as the system writes it: built again only after a change, then copied with its
    // name addresses moved, as one copy of the table costs.
    int32_t query(std::span<std::byte> buf, uint32_t& returned) {
        ++process_queries;
        // A scripted failure leaves both the buffer and the returned length untouched.
        if (scan_status < 0) return scan_status;
        const int64_t now = static_cast<int64_t>(clk::filetime_now());
        // Processor time is load times age, so the growth between two queries gives the load back.
        // At a load of 0.5, queries 2 s apart differ by 1 s, which is 10,000,000 units.
        for (size_t i = 0; i < entries.size(); ++i)
            entries[i].user_time = static_cast<int64_t>(loads[i] * static_cast<double>(now - entries[i].create_time));
        if (dirty) {
            image.assign(sim::process_information_size(entries), std::byte{0});
            uint32_t len = 0;
            sim::write_process_information(image, entries, len);
            length = len;
            name_fields.clear();
            size_t at = 0;
            for (const auto& e : entries) {
                // Remembers where each entry keeps its name address. An entry's size depends on
                // its content, so the offset is the sum of the sizes before it.
                name_fields.push_back(at + proc::spi::image_name_buffer);
                at += sim::process_information_size(std::span(&e, 1));
            }
            dirty = false;
        }
        // Set before the size check, so that a caller with too small a buffer learns how much to
        // allocate.
        returned = length;
        if (buf.size() < length) return proc::kStatusInfoLengthMismatch;
        std::memcpy(buf.data(), image.data(), length);
        // The name addresses in the image point into the image itself. Adding the distance between
        // the buffers makes them point into the caller's copy; unsigned arithmetic wraps correctly
        // when that copy lies lower in memory.
        const uint64_t shift = reinterpret_cast<uintptr_t>(buf.data()) - reinterpret_cast<uintptr_t>(image.data());
        size_t at = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            uint64_t p;
            std::memcpy(&p, buf.data() + name_fields[i], 8);
            // A null address means no name and has to stay null rather than become the bare
            // distance.
            if (p != 0) p += shift;
            std::memcpy(buf.data() + name_fields[i], &p, 8);
            // The times move with the clock.
            const int64_t t = entries[i].user_time;
            // The image may be older than this query, so the fresh processor time is written over
            // the copied one.
            std::memcpy(buf.data() + at + proc::spi::user_time, &t, 8);
            at += sim::process_information_size(std::span(&entries[i], 1));
        }
        return 0;
    }

    counters::QueryHandle next_query = 0;
    std::map<counters::QueryHandle, uint64_t> queries;  // collects per open query
    std::vector<Handle> handles;
    std::vector<std::byte> image;
    std::vector<size_t> name_fields;
    uint32_t length = 0;
};

}  // namespace zt::live::testing
