// The simulated machine's WMI: a subscription watches the machine's process table for new
// processes whose name the query names. WMI's own waiting runs on real time, as the system's
// would: a test's fake clock is never moved by a watcher thread.
#include "platform/wmi.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <set>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "platform/cim.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/process_table.h"
#include "platform/simulated/wmi_sim.h"

namespace zt::wmi {

namespace {

using json::Json;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kPollStep = std::chrono::milliseconds(20);

std::atomic<size_t> g_open{0};

// System messages of a Brazilian-Portuguese Windows for the COM and WMI codes.
std::string com_message(uint32_t code) {
    switch (code) {
        case hr::e_pointer: return "Ponteiro inválido";
        case hr::e_fail: return "Erro não especificado";
        case hr::changed_mode: return "Não é possível alterar o modo de thread depois que ele é definido.";
        case hr::class_not_registered: return "Classe não registrada";
        case hr::wbem_failed: return "Falha genérica";
        case hr::wbem_access_denied: return "Acesso negado";
        case hr::wbem_invalid_namespace: return "Namespace inválido";
        case hr::wbem_transport_failure: return "Falha de transporte";
        case hr::wbem_invalid_query: return "Consulta inválida";
        case cim::hr::rpc_too_late: return "A segurança deve ser inicializada antes que qualquer interface seja empacotada ou desempacotada. Ela não pode ser alterada depois de inicializada.";
        case cim::hr::wbem_invalid_class: return "Classe inválida";
        case hr::rpc_server_unavailable: return "O servidor RPC não está disponível.";
        default: break;
    }
    if ((code & 0xFFFF0000u) == 0x80070000u) return os_message(code & 0xFFFFu);  // a Win32 error as HRESULT
    return "Erro desconhecido";  // the code follows in the display text
}

Failure failure(Step step, uint32_t code) { return Failure{step, com_error(code)}; }

std::optional<Failure> injected_at(Step step, std::string_view wql) {
    if (auto code = sim::injected(step_name(step), wql)) return failure(step, *code);
    return std::nullopt;
}

// The query's shape: SELECT * FROM __InstanceCreationEvent [WITHIN n] WHERE TargetInstance ISA
// 'Win32_Process' [AND (TargetInstance.Name = 'a' [OR TargetInstance.Name = 'b' ...])].
struct Token {
    bool quoted = false;
    std::string text;
};

std::optional<std::vector<Token>> tokenize(std::string_view q) {
    std::vector<Token> out;
    size_t i = 0;
    auto word_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
    };
    while (i < q.size()) {
        const char c = q[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '\'' || c == '"') {
            const size_t end = q.find(c, i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            out.push_back({true, std::string(q.substr(i + 1, end - i - 1))});
            i = end + 1;
        } else if (c == '*' || c == '(' || c == ')' || c == '=') {
            out.push_back({false, std::string(1, c)});
            ++i;
        } else if (word_char(c)) {
            size_t end = i;
            while (end < q.size() && word_char(q[end])) ++end;
            out.push_back({false, std::string(q.substr(i, end - i))});
            i = end;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

struct Filter {
    bool any_name = false;
    std::vector<std::string> names;
};

std::optional<Filter> parse_query(std::string_view wql) {
    auto tokens = tokenize(wql);
    if (!tokens) return std::nullopt;
    size_t at = 0;
    auto word = [&](std::string_view w) {
        if (at < tokens->size() && !(*tokens)[at].quoted && text::iequals_ascii((*tokens)[at].text, w)) {
            ++at;
            return true;
        }
        return false;
    };
    auto quoted = [&](std::string* out) {
        if (at < tokens->size() && (*tokens)[at].quoted) {
            if (out) *out = (*tokens)[at].text;
            ++at;
            return true;
        }
        return false;
    };
    if (!word("SELECT") || !word("*") || !word("FROM") || !word("__InstanceCreationEvent")) return std::nullopt;
    if (word("WITHIN")) {
        if (at >= tokens->size() || (*tokens)[at].quoted ||
            (*tokens)[at].text.find_first_not_of("0123456789.") != std::string::npos)
            return std::nullopt;
        ++at;
    }
    std::string cls;
    if (!word("WHERE") || !word("TargetInstance") || !word("ISA") || !quoted(&cls) ||
        !text::iequals_ascii(cls, "Win32_Process"))
        return std::nullopt;
    Filter f;
    if (at == tokens->size()) {
        f.any_name = true;
        return f;
    }
    if (!word("AND") || !word("(")) return std::nullopt;
    do {
        std::string name;
        if (!word("TargetInstance.Name") || !word("=") || !quoted(&name)) return std::nullopt;
        f.names.push_back(std::move(name));
    } while (word("OR"));
    if (!word(")") || at != tokens->size()) return std::nullopt;
    return f;
}

int64_t i64_of(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

bool machine_present(const std::string& root) {
    struct stat st {};
    return sim::machine_root() == root && ::stat((root + "/machine.json").c_str(), &st) == 0;
}

}  // namespace

OsError com_error(uint32_t hresult) { return OsError{hresult, com_message(hresult)}; }

struct ProcessStartEvents::Impl {
    std::string query;
    std::string root;
    Filter filter;
    std::set<std::pair<uint32_t, int64_t>> seen;  // pid and creation time of the known processes
    std::deque<std::pair<uint32_t, std::string>> pending;
    bool counted = false;

    ~Impl() {
        if (counted) g_open.fetch_sub(1);
    }

    bool matches(const std::string& name) const {
        if (filter.any_name) return true;
        return std::any_of(filter.names.begin(), filter.names.end(),
                           [&](const std::string& n) { return text::iequals_ascii(n, name); });
    }

    // Looks at the table once: processes not seen before and matching the query become events.
    void scan(bool report) {
        const Json list = sim::list_processes();
        std::set<std::pair<uint32_t, int64_t>> now;
        struct Started {
            int64_t created;
            uint32_t pid;
            std::string name;
        };
        std::vector<Started> started;
        for (const auto& p : list) {
            const auto pid = p["pid"].get<uint32_t>();
            const int64_t created = i64_of(p, "createTime");
            now.insert({pid, created});
            if (report && !seen.contains({pid, created})) {
                const std::string name = p["name"].get<std::string>();
                if (matches(name)) started.push_back({created, pid, name});
            }
        }
        std::sort(started.begin(), started.end(), [](const Started& a, const Started& b) {
            return std::tie(a.created, a.pid) < std::tie(b.created, b.pid);
        });
        for (auto& s : started) pending.emplace_back(s.pid, std::move(s.name));
        seen = std::move(now);
    }
};

ProcessStartEvents::ProcessStartEvents(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProcessStartEvents::ProcessStartEvents(ProcessStartEvents&&) noexcept = default;
ProcessStartEvents& ProcessStartEvents::operator=(ProcessStartEvents&&) noexcept = default;
ProcessStartEvents::~ProcessStartEvents() = default;

Result<ProcessStartEvents, Failure> ProcessStartEvents::subscribe(std::string_view wql) {
    for (Step s : {Step::ComInit, Step::Locator})
        if (auto f = injected_at(s, wql)) return err(*f);
    auto impl = std::make_unique<Impl>();
    impl->query = std::string(wql);
    impl->root = sim::machine_root();
    if (impl->root.empty() || !machine_present(impl->root))
        return err(failure(Step::Connect, hr::rpc_server_unavailable));
    for (Step s : {Step::Connect, Step::Security, Step::Query})
        if (auto f = injected_at(s, wql)) return err(*f);
    auto filter = parse_query(wql);
    if (!filter) return err(failure(Step::Query, hr::wbem_invalid_query));
    impl->filter = std::move(*filter);
    impl->scan(false);
    impl->counted = true;
    g_open.fetch_add(1);
    return ProcessStartEvents(std::move(impl));
}

Result<std::optional<uint32_t>, Failure> ProcessStartEvents::next(std::chrono::milliseconds timeout) {
    Impl& s = *impl_;
    const auto deadline = SteadyClock::now() + timeout;
    if (!machine_present(s.root)) return err(failure(Step::Next, hr::wbem_transport_failure));
    if (auto f = injected_at(Step::Next, s.query)) return err(*f);
    for (;;) {
        if (!s.pending.empty()) {
            auto [pid, name] = std::move(s.pending.front());
            s.pending.pop_front();
            if (sim::injected("wmi.event", name)) return std::optional<uint32_t>();
            return std::optional<uint32_t>(pid);
        }
        if (!machine_present(s.root)) return err(failure(Step::Next, hr::wbem_transport_failure));
        s.scan(true);
        if (!s.pending.empty()) continue;
        const auto now = SteadyClock::now();
        if (now >= deadline) return std::optional<uint32_t>();
        std::this_thread::sleep_for(std::min<SteadyClock::duration>(kPollStep, deadline - now));
    }
}

}  // namespace zt::wmi

namespace zt::sim {

size_t open_wmi_subscriptions() { return wmi::g_open.load(); }

}  // namespace zt::sim
