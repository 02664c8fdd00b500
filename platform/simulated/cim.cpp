// The simulated machine's CIM classes: instances kept in machine.json "cim".
#include "platform/cim.h"

#include <atomic>
#include <cctype>

#include "common/json.h"
#include "common/text.h"
#include "platform/simulated/cim_sim.h"
#include "platform/simulated/machine.h"
#include "platform/wmi.h"

namespace zt::cim {

namespace {

using json::Json;

std::atomic<bool> g_security_set{false};

Failure failure(Step step, uint32_t code) { return Failure{step, wmi::com_error(code)}; }

std::optional<Failure> injected_at(Step step, std::string_view path) {
    if (auto code = sim::injected(step_name(step), path)) return failure(step, *code);
    return std::nullopt;
}

// The member whose key equals name ignoring ASCII case.
const Json* find_ci(const Json& obj, std::string_view name) {
    if (!obj.is_object()) return nullptr;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (text::iequals_ascii(it.key(), name)) return &it.value();
    return nullptr;
}

// "SELECT a, b FROM Class" or "SELECT * FROM Class": the class name; none for anything else.
std::optional<std::string> query_class(std::string_view wql) {
    std::vector<std::string> words;
    std::string cur;
    for (char c : wql) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
            if (!cur.empty()) words.push_back(std::move(cur));
            cur.clear();
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '*') {
            cur += c;
        } else {
            return std::nullopt;
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    if (words.size() < 4 || !text::iequals_ascii(words[0], "SELECT")) return std::nullopt;
    if (!text::iequals_ascii(words[words.size() - 2], "FROM")) return std::nullopt;
    return words.back();
}

Value value_of(const Json* j) {
    Value v;
    if (!j || j->is_null()) return v;
    if (j->is_number_integer()) {
        if (j->is_number_unsigned() && j->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
            v.kind = Value::Kind::Other;
        } else {
            v.kind = Value::Kind::Integer;
            v.integer = j->get<int64_t>();
        }
    } else if (j->is_string()) {
        v.kind = Value::Kind::Text;
        v.text = j->get<std::string>();
    } else if (j->is_array()) {
        v.kind = Value::Kind::IntegerList;
        for (const auto& e : *j) {
            if (!e.is_number_integer() || (e.is_number_unsigned() && e.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
                v.kind = Value::Kind::Other;
                v.integers.clear();
                break;
            }
            v.integers.push_back(e.get<int64_t>());
        }
    } else {
        v.kind = Value::Kind::Other;
    }
    return v;
}

}  // namespace

Result<Apartment, Failure> Apartment::enter() {
    if (auto f = injected_at(Step::ComInit, {})) return err(*f);
    Apartment a;
    a.entered_ = true;
    return a;
}

Apartment::~Apartment() = default;

Result<void, Failure> initialize_security() {
    if (auto f = injected_at(Step::ComSecurity, {})) return err(*f);
    if (g_security_set.exchange(true)) return err(failure(Step::ComSecurity, hr::rpc_too_late));
    return {};
}

struct Namespace::Impl {
    std::string path;
};

Namespace::Namespace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Namespace::Namespace(Namespace&&) noexcept = default;
Namespace& Namespace::operator=(Namespace&&) noexcept = default;
Namespace::~Namespace() = default;

Result<Namespace, Failure> Namespace::connect(std::string_view path) {
    if (auto f = injected_at(Step::Locator, path)) return err(*f);
    if (auto f = injected_at(Step::Connect, path)) return err(*f);
    if (!sim::has_machine()) return err(failure(Step::Connect, wmi::hr::rpc_server_unavailable));
    bool known = false;
    sim::with_state([&](Json& s, bool&) {
        auto it = s.find("cim");
        known = it != s.end() && find_ci(*it, path) != nullptr;
    });
    if (!known) return err(failure(Step::Connect, wmi::hr::wbem_invalid_namespace));
    for (Step s : {Step::Context, Step::Blanket})
        if (auto f = injected_at(s, path)) return err(*f);
    auto impl = std::make_unique<Impl>();
    impl->path = std::string(path);
    return Namespace(std::move(impl));
}

Result<std::vector<Row>, Failure> Namespace::query(std::string_view wql, std::span<const std::string_view> properties) {
    if (auto f = injected_at(Step::Query, wql)) return err(*f);
    auto cls = query_class(wql);
    if (!cls) return err(failure(Step::Query, wmi::hr::wbem_invalid_query));
    std::optional<Json> instances;
    bool known_ns = false;
    sim::with_state([&](Json& s, bool&) {
        auto it = s.find("cim");
        const Json* ns = it != s.end() ? find_ci(*it, impl_->path) : nullptr;
        known_ns = ns != nullptr;
        if (const Json* list = ns ? find_ci(*ns, *cls) : nullptr) instances = *list;
    });
    if (!known_ns) return err(failure(Step::Next, wmi::hr::wbem_transport_failure));
    if (!instances || !instances->is_array()) return err(failure(Step::Query, hr::wbem_invalid_class));
    std::vector<Row> rows;
    for (const auto& inst : *instances) {
        if (auto f = injected_at(Step::Next, wql)) return err(*f);
        Row row;
        for (auto name : properties) row.push_back(value_of(find_ci(inst, name)));
        rows.push_back(std::move(row));
    }
    if (auto f = injected_at(Step::Next, wql)) return err(*f);  // the call that finds no more
    return rows;
}

}  // namespace zt::cim

namespace zt::sim {

void reset_com_security() { cim::g_security_set.store(false); }

}  // namespace zt::sim
