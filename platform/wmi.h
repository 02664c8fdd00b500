// WMI: subscriptions to process-creation events.
//
// A subscription lives on one thread: opening it enters that thread into the COM multithreaded
// apartment, and destroying it releases the WMI objects and leaves the apartment, so it must be
// destroyed on the thread that opened it.
//
// The simulated machine reports the processes that appear in its table after the subscription
// opened (also those started by another program on the same machine) whose name matches the
// query. Each step can be failed with an injected code (an HRESULT), matched against the query
// text, except wmi.event, which is matched against the process name:
//   wmi.com_init   CoInitializeEx(COINIT_MULTITHREADED)
//   wmi.locator    CoCreateInstance(WbemLocator)
//   wmi.connect    IWbemLocator::ConnectServer("ROOT\CIMV2")
//   wmi.security   CoSetProxyBlanket
//   wmi.query      IWbemServices::ExecNotificationQuery
//   wmi.next       IEnumWbemClassObject::Next
//   wmi.event      reading TargetInstance.ProcessId of an event (the event is then unreadable)
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/error.h"

namespace zt::wmi {

// The calls of a subscription, in the order they are made.
enum class Step : uint8_t { ComInit, Locator, Connect, Security, Query, Next };

// The step's name as the simulated machine's failure injection knows it ("wmi.connect").
constexpr std::string_view step_name(Step s) {
    switch (s) {
        case Step::ComInit: return "wmi.com_init";
        case Step::Locator: return "wmi.locator";
        case Step::Connect: return "wmi.connect";
        case Step::Security: return "wmi.security";
        case Step::Query: return "wmi.query";
        case Step::Next: return "wmi.next";
    }
    return "wmi";
}

// Well-known HRESULTs.
namespace hr {
inline constexpr uint32_t e_pointer = 0x80004003;  // a call succeeded without giving its object
inline constexpr uint32_t e_fail = 0x80004005;
inline constexpr uint32_t changed_mode = 0x80010106;    // RPC_E_CHANGED_MODE
inline constexpr uint32_t class_not_registered = 0x80040154;
inline constexpr uint32_t wbem_failed = 0x80041001;
inline constexpr uint32_t wbem_access_denied = 0x80041003;
inline constexpr uint32_t wbem_invalid_namespace = 0x8004100E;
inline constexpr uint32_t wbem_invalid_query = 0x80041017;
inline constexpr uint32_t wbem_transport_failure = 0x80041015;
inline constexpr uint32_t rpc_server_unavailable = 0x800706BA;
}  // namespace hr

// Display text of a COM failure: the system's message and the HRESULT, "<message> (0x80041003)".
std::string error_text(const OsError& e);

// The HRESULT with the system's message for it.
OsError com_error(uint32_t hresult);

// A failed call: which step and the HRESULT with its system message.
struct Failure {
    Step step = Step::ComInit;
    OsError error;
    std::string text() const { return error_text(error); }
};

// The events of one notification query (WQL) on ROOT\CIMV2, for __InstanceCreationEvent of
// Win32_Process.
class ProcessStartEvents {
public:
    struct Impl;

    // Enters the COM multithreaded apartment, creates the locator, connects to ROOT\CIMV2, sets the
    // proxy security (WinNT authentication, call level, impersonation) and runs the query
    // (return immediately, forward only). On failure everything obtained is released again.
    static Result<ProcessStartEvents, Failure> subscribe(std::string_view wql);

    ProcessStartEvents(ProcessStartEvents&&) noexcept;
    ProcessStartEvents& operator=(ProcessStartEvents&&) noexcept;
    ProcessStartEvents(const ProcessStartEvents&) = delete;
    ProcessStartEvents& operator=(const ProcessStartEvents&) = delete;
    ~ProcessStartEvents();

    // Waits at most `timeout` for one event. The new process's id (TargetInstance.ProcessId); none
    // when the time passed without an event, or for an event whose process id cannot be read.
    Result<std::optional<uint32_t>, Failure> next(std::chrono::milliseconds timeout);

private:
    explicit ProcessStartEvents(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zt::wmi
