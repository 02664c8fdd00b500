#include "platform/simulated/shared_clock.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>

#include "platform/simulated/host_tasks.h"

namespace zt::sim {

namespace {

constexpr uint64_t kMagic = 0x5A54434C4F434B31ull;  // "ZTCLOCK1"
constexpr int kSlots = 64;
constexpr int32_t kFree = 0;
constexpr int32_t kAwake = 1;
constexpr int32_t kAsleep = 2;
constexpr int32_t kReserved = -1;  // the pid of a child's start before the child exists
// How often the waiting threads look for pacers that have ended, in real time.
constexpr int64_t kSweepEveryNs = 20'000'000;
// The longest a waiting thread sleeps before it reads the clock again (rate changes wake it).
constexpr int64_t kLongestWaitNs = 50'000'000;

int64_t real_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

struct ClockSlot {
    std::atomic<int32_t> pid;  // 0: free; kReserved: a child's start not yet begun
    std::atomic<int32_t> tid;
    std::atomic<int32_t> state;
    std::atomic<uint32_t> gen;
    std::atomic<int64_t> target;  // while asleep: the virtual time it sleeps until
};

}  // namespace

struct SharedClock::Shared {
    uint64_t magic;
    pthread_mutex_t lock;  // process-shared, robust: changes of the slots and the time line
    double factor;
    int64_t epoch_mono;  // the steady clock's reading (ns) at virtual time 0
    int64_t epoch_wall;  // the system clock's reading (ns) at virtual time 0
    // The time line: from real time base_real on, virtual time runs from base_virtual at
    // `factor` (while fast) up to cap, and at real time after that or while not fast.
    std::atomic<uint32_t> seq;  // odd while the line is being changed; the futex word
    std::atomic<int64_t> base_real;
    std::atomic<int64_t> base_virtual;
    std::atomic<int64_t> cap;
    std::atomic<int32_t> fast;
    std::atomic<int64_t> last_sweep;
    char pacers[512];  // thread names, separated by commas
    ClockSlot slots[kSlots];
};

namespace {

struct Line {
    int64_t base_real, base_virtual, cap;
    bool fast;
    uint32_t seq;
};

using Shared = SharedClock::Shared;

void lock_shared(Shared& s);
void unlock_shared(Shared& s);

Line read_line(Shared& s) {
    for (int spins = 0;; ++spins) {
        const uint32_t a = s.seq.load(std::memory_order_acquire);
        if (a & 1) {
            // Being changed: wait for the change through the lock, which also closes the change
            // of a process that ended in the middle of one.
            if (spins >= 100) {
                lock_shared(s);
                unlock_shared(s);
                spins = 0;
            } else {
                ::sched_yield();
            }
            continue;
        }
        Line l{s.base_real.load(std::memory_order_relaxed), s.base_virtual.load(std::memory_order_relaxed),
               s.cap.load(std::memory_order_relaxed), s.fast.load(std::memory_order_relaxed) != 0, a};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s.seq.load(std::memory_order_relaxed) == a) return l;
    }
}

int64_t virtual_at(const Line& l, double f, int64_t t) {
    const int64_t dt = std::max<int64_t>(0, t - l.base_real);
    if (!l.fast || l.base_virtual >= l.cap) return l.base_virtual + dt;
    const double fast_v = static_cast<double>(l.base_virtual) + static_cast<double>(dt) * f;
    if (fast_v <= static_cast<double>(l.cap)) return static_cast<int64_t>(fast_v);
    const int64_t hit = l.base_real + static_cast<int64_t>(static_cast<double>(l.cap - l.base_virtual) / f);
    return l.cap + std::max<int64_t>(0, t - hit);
}

// Real nanoseconds until the line reaches `target` from `v`, if it does not change.
int64_t real_until(const Line& l, double f, int64_t v, int64_t target) {
    if (target <= v) return 0;
    if (!l.fast || v >= l.cap) return target - v;
    if (target <= l.cap) return static_cast<int64_t>(static_cast<double>(target - v) / f) + 1;
    return static_cast<int64_t>(static_cast<double>(l.cap - v) / f) + (target - l.cap) + 1;
}

void lock_shared(Shared& s) {
    if (::pthread_mutex_lock(&s.lock) == EOWNERDEAD) {
        ::pthread_mutex_consistent(&s.lock);
        // A process ended while changing the line: close its change.
        if (s.seq.load() & 1) s.seq.fetch_add(1);
    }
}

void unlock_shared(Shared& s) { ::pthread_mutex_unlock(&s.lock); }

class Locked {
public:
    explicit Locked(Shared& s) : s_(s) { lock_shared(s_); }
    ~Locked() { unlock_shared(s_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Shared& s_;
};

// Under the lock: the line starts again now, the slots change, the rate follows them, and the
// threads waiting on the clock read it again.
void change(Shared& s, const std::function<void(int64_t now_virtual)>& f) {
    const int64_t t = real_now();
    const Line old{s.base_real.load(), s.base_virtual.load(), s.cap.load(), s.fast.load() != 0, s.seq.load()};
    const int64_t v = virtual_at(old, s.factor, std::max(t, old.base_real));
    s.seq.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.base_real.store(std::max(t, old.base_real), std::memory_order_relaxed);
    s.base_virtual.store(v, std::memory_order_relaxed);
    f(v);
    bool fast = true;
    int64_t cap = INT64_MAX;
    for (const ClockSlot& slot : s.slots) {
        if (slot.pid.load() == 0) continue;
        const int32_t st = slot.state.load();
        if (st == kAwake) fast = false;
        if (st == kAsleep) cap = std::min(cap, slot.target.load());
    }
    s.fast.store(fast ? 1 : 0, std::memory_order_relaxed);
    s.cap.store(cap, std::memory_order_relaxed);
    s.seq.fetch_add(1, std::memory_order_release);
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s.seq), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void free_slot(ClockSlot& slot) {
    slot.pid.store(0);
    slot.tid.store(0);
    slot.state.store(kFree);
}

std::string start_text(int index, uint32_t gen) { return std::to_string(index) + ":" + std::to_string(gen); }

bool parse_start(const std::string& text, int& index, uint32_t& gen) {
    unsigned long i = 0;
    unsigned long g = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%lu:%lu%c", &i, &g, &tail) != 2 || i >= static_cast<unsigned long>(kSlots)) return false;
    index = static_cast<int>(i);
    gen = static_cast<uint32_t>(g);
    return true;
}

// The pacing slot of this thread, for the clock it belongs to.
struct ThreadPacing {
    uint64_t clock = 0;  // the serial of the clock the slot belongs to
    int slot = -1;
    uint32_t gen = 0;
    bool asked = false;  // pace_this_thread
};
thread_local ThreadPacing t_pacing;
std::atomic<uint64_t> g_serials{0};

}  // namespace

SharedClock::SharedClock(std::string path, Shared* shared, bool owner)
    : path_(std::move(path)), shared_(shared), owner_(owner), serial_(++g_serials) {
    std::string names(shared_->pacers, strnlen(shared_->pacers, sizeof shared_->pacers));
    size_t at = 0;
    while (at < names.size()) {
        const size_t comma = std::min(names.find(',', at), names.size());
        if (comma > at) pacers_.push_back(names.substr(at, comma - at));
        at = comma + 1;
    }
}

namespace {

constexpr const char* kClockFilePrefix = "zantor-clock-";

// When a process started (clock ticks after boot, /proc/<pid>/stat); none when it has ended.
std::optional<unsigned long long> process_start(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    buf[n] = '\0';
    const char* p = std::strrchr(buf, ')');
    if (!p || p[1] != ' ' || p[2] == 'Z' || p[2] == 'X' || p[2] == 'x') return std::nullopt;
    for (int field = 3; field < 22; ++field) {  // the start time is field 22
        p = std::strchr(p + 1, ' ');
        if (!p) return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long start = std::strtoull(p + 1, &end, 10);
    if (errno != 0 || end == p + 1) return std::nullopt;
    return start;
}

// A clock file is named after the process that made it and owns it: "zantor-clock-<pid>-<start>-"
// and six letters. Removes those whose process has ended (it was killed before it could).
void remove_stale_clock_files(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        const size_t prefix = std::strlen(kClockFilePrefix);
        if (std::strncmp(name, kClockFilePrefix, prefix) != 0) continue;
        long long pid = 0;
        unsigned long long start = 0;
        int used = 0;
        if (std::sscanf(name + prefix, "%lld-%llu-%n", &pid, &start, &used) != 2 || used == 0 || pid <= 0 ||
            pid > INT_MAX || std::strlen(name + prefix + used) != 6)
            continue;  // not one of ours, or from before clock files named their owner
        const auto now = process_start(static_cast<pid_t>(pid));
        if (!now || *now != start) ::unlinkat(::dirfd(d), name, 0);
    }
    ::closedir(d);
}

}  // namespace

std::unique_ptr<SharedClock> SharedClock::create(double factor, std::vector<std::string> pacers) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    remove_stale_clock_files(dir);
    const pid_t self = ::getpid();
    const auto own_start = process_start(self);
    std::string path = dir + "/" + kClockFilePrefix +
                       (own_start ? std::to_string(self) + "-" + std::to_string(*own_start) + "-" : "") + "XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return nullptr;
    void* p = MAP_FAILED;
    if (::ftruncate(fd, sizeof(Shared)) == 0)
        p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        ::unlink(path.c_str());
        return nullptr;
    }
    auto* s = new (p) Shared;
    pthread_mutexattr_t a;
    ::pthread_mutexattr_init(&a);
    ::pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutex_init(&s->lock, &a);
    ::pthread_mutexattr_destroy(&a);
    s->factor = factor;
    s->epoch_mono = real_now();
    s->epoch_wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    s->seq.store(0);
    s->base_real.store(s->epoch_mono);
    s->base_virtual.store(0);
    s->cap.store(INT64_MAX);
    s->fast.store(1);
    s->last_sweep.store(0);
    std::string names;
    for (const auto& n : pacers) names += (names.empty() ? "" : ",") + n;
    std::memset(s->pacers, 0, sizeof s->pacers);
    std::memcpy(s->pacers, names.data(), std::min(names.size(), sizeof s->pacers - 1));
    for (ClockSlot& slot : s->slots) {
        free_slot(slot);
        slot.gen.store(0);
        slot.target.store(0);
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    s->magic = kMagic;
    return std::unique_ptr<SharedClock>(new SharedClock(path, s, true));
}

std::unique_ptr<SharedClock> SharedClock::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* p = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) == sizeof(Shared))
        p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return nullptr;
    auto* s = static_cast<Shared*>(p);
    if (s->magic != kMagic) {
        ::munmap(p, sizeof(Shared));
        return nullptr;
    }
    return std::unique_ptr<SharedClock>(new SharedClock(path, s, false));
}

SharedClock::~SharedClock() {
    if (owner_) ::unlink(path_.c_str());
    ::munmap(shared_, sizeof(Shared));
}

double SharedClock::factor() const { return shared_->factor; }

void SharedClock::export_to_children() const {
    ::setenv("ZANTOR_SIM_CLOCK_SCALE", std::to_string(shared_->factor).c_str(), 1);
    ::setenv(kClockFileEnv, path_.c_str(), 1);
}

int64_t SharedClock::now_virtual() {
    const Line l = read_line(*shared_);
    int64_t v = virtual_at(l, shared_->factor, std::max(real_now(), l.base_real));
    int64_t last = last_read_.load(std::memory_order_relaxed);
    while (v > last && !last_read_.compare_exchange_weak(last, v, std::memory_order_relaxed)) {
    }
    return std::max(v, last);
}

clk::SysTime SharedClock::wall() {
    return clk::SysTime(std::chrono::duration_cast<clk::SysTime::duration>(
        std::chrono::nanoseconds(shared_->epoch_wall + now_virtual())));
}

clk::MonoTime SharedClock::mono() {
    return clk::MonoTime(std::chrono::duration_cast<clk::MonoTime::duration>(
        std::chrono::nanoseconds(shared_->epoch_mono + now_virtual())));
}

uint64_t SharedClock::awake_100ns() { return static_cast<uint64_t>(perf_counter() / 100); }

int64_t SharedClock::perf_counter() { return shared_->epoch_mono + now_virtual(); }

void SharedClock::sweep() {
    Shared& s = *shared_;
    const int64_t t = real_now();
    int64_t last = s.last_sweep.load();
    if (t - last < kSweepEveryNs || !s.last_sweep.compare_exchange_strong(last, t)) return;
    std::vector<int> gone;
    for (int i = 0; i < kSlots; ++i) {
        const pid_t pid = s.slots[i].pid.load();
        if (pid > 0 && !host_task_runs(pid, s.slots[i].tid.load())) gone.push_back(i);
    }
    if (gone.empty()) return;
    Locked l(s);
    change(s, [&](int64_t) {
        for (int i : gone) {
            ClockSlot& slot = s.slots[i];
            const pid_t pid = slot.pid.load();
            if (pid > 0 && !host_task_runs(pid, slot.tid.load())) free_slot(slot);
        }
    });
}

void SharedClock::wait_until_virtual(int64_t target) {
    Shared& s = *shared_;
    for (;;) {
        const Line l = read_line(s);
        const int64_t v = virtual_at(l, s.factor, std::max(real_now(), l.base_real));
        if (v >= target) return;
        sweep();
        const int64_t wait = std::min(real_until(l, s.factor, v, target), kLongestWaitNs);
        timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
        ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s.seq), FUTEX_WAIT, l.seq, &ts, nullptr, 0);
    }
}

int SharedClock::claim_slot(pid_t pid, pid_t tid, int32_t state) {
    for (int i = 0; i < kSlots; ++i) {
        ClockSlot& slot = shared_->slots[i];
        if (slot.pid.load() != 0) continue;
        slot.gen.fetch_add(1);
        slot.tid.store(tid);
        slot.state.store(state);
        slot.target.store(0);
        slot.pid.store(pid);
        return i;
    }
    return -1;
}

// This thread's slot, claimed (awake) when it has none; -1 when every slot is taken.
int SharedClock::thread_slot() {
    ThreadPacing& tp = t_pacing;
    if (tp.clock != serial_) tp = ThreadPacing{serial_};
    const pid_t pid = ::getpid();
    const pid_t tid = current_tid();
    if (tp.slot >= 0) {
        const ClockSlot& slot = shared_->slots[tp.slot];
        if (slot.pid.load() == pid && slot.tid.load() == tid && slot.gen.load() == tp.gen) return tp.slot;
    }
    Locked l(*shared_);
    change(*shared_, [&](int64_t) {
        tp.slot = claim_slot(pid, tid, kAwake);
        if (tp.slot >= 0) tp.gen = shared_->slots[tp.slot].gen.load();
    });
    return tp.slot;
}

bool SharedClock::is_pacer_thread() {
    ThreadPacing& tp = t_pacing;
    if (tp.clock != serial_) tp = ThreadPacing{serial_};
    if (tp.asked) return true;
    if (pacers_.empty()) return false;
    char name[32] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return false;
    return std::find(pacers_.begin(), pacers_.end(), std::string(name)) != pacers_.end();
}

void SharedClock::pace_this_thread() {
    ThreadPacing& tp = t_pacing;
    if (tp.clock != serial_) tp = ThreadPacing{serial_};
    tp.asked = true;
    (void)thread_slot();
}

void SharedClock::sleep_for(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return;
    const int slot = is_pacer_thread() ? thread_slot() : -1;
    if (slot < 0) {
        wait_until_virtual(now_virtual() + d.count());
        return;
    }
    Shared& s = *shared_;
    int64_t target = 0;
    {
        Locked l(s);
        change(s, [&](int64_t v) {
            target = v + d.count();
            s.slots[slot].target.store(target);
            s.slots[slot].state.store(kAsleep);
        });
    }
    wait_until_virtual(target);
    Locked l(s);
    change(s, [&](int64_t) {
        if (s.slots[slot].gen.load() == t_pacing.gen && s.slots[slot].pid.load() == ::getpid())
            s.slots[slot].state.store(kAwake);
    });
}

std::optional<std::string> SharedClock::reserve_start() {
    Locked l(*shared_);
    std::optional<std::string> out;
    change(*shared_, [&](int64_t) {
        const int i = claim_slot(kReserved, 0, kAwake);
        if (i >= 0) out = start_text(i, shared_->slots[i].gen.load());
    });
    return out;
}

void SharedClock::started(const std::string& start, pid_t pid) {
    int i = 0;
    uint32_t gen = 0;
    if (!parse_start(start, i, gen)) return;
    Locked l(*shared_);
    ClockSlot& slot = shared_->slots[i];
    if (slot.gen.load() != gen || slot.pid.load() != kReserved) return;  // the child took it already
    slot.tid.store(pid);
    slot.pid.store(pid);
}

void SharedClock::cancel_start(const std::string& start) {
    int i = 0;
    uint32_t gen = 0;
    if (!parse_start(start, i, gen)) return;
    Locked l(*shared_);
    change(*shared_, [&](int64_t) {
        ClockSlot& slot = shared_->slots[i];
        if (slot.gen.load() == gen && slot.pid.load() == kReserved) free_slot(slot);
    });
}

void SharedClock::take_start(const std::string& start, bool pace) {
    int i = 0;
    uint32_t gen = 0;
    const pid_t pid = ::getpid();
    ThreadPacing& tp = t_pacing;
    tp = ThreadPacing{serial_};
    tp.asked = pace;
    if (parse_start(start, i, gen)) {
        Locked l(*shared_);
        change(*shared_, [&](int64_t) {
            ClockSlot& slot = shared_->slots[i];
            const pid_t owner = slot.pid.load();
            if (slot.gen.load() != gen || (owner != kReserved && owner != pid)) return;
            if (!pace) {
                free_slot(slot);
                return;
            }
            slot.tid.store(current_tid());
            slot.pid.store(pid);
            slot.state.store(kAwake);
            tp.slot = i;
            tp.gen = gen;
        });
    }
    if (pace) (void)thread_slot();
}

size_t SharedClock::pacing_now() {
    Locked l(*shared_);
    size_t n = 0;
    for (const ClockSlot& slot : shared_->slots)
        if (slot.pid.load() != 0) ++n;
    return n;
}

SharedClock* shared_clock_in_use() { return dynamic_cast<SharedClock*>(&clk::current()); }

}  // namespace zt::sim
