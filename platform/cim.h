// CIM (WMI) instance queries, made on the calling thread.
//
// The thread enters the COM multithreaded apartment (Apartment), the process's COM security is
// set once (initialize_security; later calls fail with RPC_E_TOO_LATE), and a Namespace runs WQL
// queries whose rows hold the asked properties in the order asked.
//
// The simulated machine answers from machine.json:
//   "cim": {"<namespace>": {"<class>": [{"<property>": value, ...}, ...]}}
// Namespaces and class names are compared ignoring ASCII case. A JSON integer reads as an integer,
// a string as a text, an array of integers as a list, null or a missing property as null, anything
// else as a value of another type. An unknown namespace fails the connection
// (WBEM_E_INVALID_NAMESPACE), an unknown class the query (WBEM_E_INVALID_CLASS). COM security
// is set once per process, as on Windows. Each step can be failed with an injected code (an
// HRESULT), matched against the namespace for the connection steps and the query for the others:
//   cim.com_init      CoInitializeEx(COINIT_MULTITHREADED)
//   cim.com_security  CoInitializeSecurity
//   cim.locator       CoCreateInstance(WbemLocator)
//   cim.connect       IWbemLocator::ConnectServer
//   cim.context       CoCreateInstance(WbemContext)
//   cim.blanket       CoSetProxyBlanket
//   cim.query         IWbemServices::ExecQuery
//   cim.next          IEnumWbemClassObject::Next
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/error.h"

namespace zt::cim {

enum class Step : uint8_t { ComInit, ComSecurity, Locator, Connect, Context, Blanket, Query, Next };

// The step's name as the simulated machine's failure injection knows it ("cim.connect").
constexpr std::string_view step_name(Step s) {
    switch (s) {
        case Step::ComInit: return "cim.com_init";
        case Step::ComSecurity: return "cim.com_security";
        case Step::Locator: return "cim.locator";
        case Step::Connect: return "cim.connect";
        case Step::Context: return "cim.context";
        case Step::Blanket: return "cim.blanket";
        case Step::Query: return "cim.query";
        case Step::Next: return "cim.next";
    }
    return "cim";
}

namespace hr {
inline constexpr uint32_t rpc_too_late = 0x80010119;  // RPC_E_TOO_LATE: security already set
inline constexpr uint32_t wbem_invalid_class = 0x80041010;
}  // namespace hr

// A failed call: which step and the HRESULT with its system message.
struct Failure {
    Step step = Step::ComInit;
    OsError error;
    // "<message> (0x8004100E)"
    std::string text() const;
};

// The thread inside the multithreaded apartment until the object ends (on the same thread).
class Apartment {
public:
    static Result<Apartment, Failure> enter();
    Apartment(Apartment&& o) noexcept : entered_(o.entered_) { o.entered_ = false; }
    Apartment& operator=(Apartment&&) = delete;
    Apartment(const Apartment&) = delete;
    ~Apartment();

private:
    Apartment() = default;
    bool entered_ = false;
};

// CoInitializeSecurity for the process: default authentication, impersonation, no capabilities.
Result<void, Failure> initialize_security();

// One property value as read.
struct Value {
    enum class Kind : uint8_t { Null, Integer, Text, IntegerList, Other };
    Kind kind = Kind::Null;
    int64_t integer = 0;
    std::string text;
    std::vector<int64_t> integers;
};
// The asked properties of one instance, in the order asked.
using Row = std::vector<Value>;

// A connection to one namespace with the proxy security set; used on the thread that made it.
class Namespace {
public:
    struct Impl;

    // Locator, ConnectServer (the connection attempt bounded by the system's maximum wait), an
    // empty context for the queries, and the proxy blanket (WinNT, call level, impersonation).
    static Result<Namespace, Failure> connect(std::string_view path);

    Namespace(Namespace&&) noexcept;
    Namespace& operator=(Namespace&&) noexcept;
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;
    ~Namespace();

    // Runs the WQL query (forward only, return immediately) and reads every instance, one at a
    // time and each without a time limit, until there are no more.
    Result<std::vector<Row>, Failure> query(std::string_view wql, std::span<const std::string_view> properties);

private:
    explicit Namespace(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zt::cim
