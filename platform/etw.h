// Event Tracing for Windows, as a kernel real-time session uses it: start a named session with its
// properties, read it in real time through an event-record callback, stop it.
//
// The simulated machine keeps sessions in machine.json, so they outlive the process that started
// them (a run that was killed leaves its session behind):
//   "etw": {"sessions": {"Zantor-DPC": {properties, "handle": n}},
//           "script": {"eventsLost": 3,
//                      "events": [{"opcode": 66, "routine": "fffff80512345678", "initial": 1000,
//                                  "ticks": 250, "repeat": 10}]}}
// Starting and stopping need the administrator flag (error 5); a session of the same name gives
// 183. A consumer gets every scripted event (provider PerfInfo unless "provider" names another GUID;
// user data the initial time and the routine, 8 bytes each, unless "dataHex" gives the bytes;
// time stamp initial + ticks unless "timestamp" is given) and then waits until its handle is
// closed or the session stops. Call names: "etw.start", "etw.stop", "etw.open" (matched against
// the session name).
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace zt::etw {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};
    bool operator==(const Guid&) const = default;
};

// The session's EVENT_TRACE_PROPERTIES, the members that are not zero.
struct SessionProperties {
    Guid guid;                     // Wnode.Guid
    uint32_t client_context = 0;   // Wnode.ClientContext: 1 time stamps from the performance counter
    uint32_t buffer_size_kb = 0;
    uint32_t minimum_buffers = 0;
    uint32_t maximum_buffers = 0;
    uint32_t log_file_mode = 0;
    uint32_t flush_timer_s = 0;
    uint32_t enable_flags = 0;
};
inline constexpr uint32_t kRealTimeMode = 0x00000100;      // EVENT_TRACE_REAL_TIME_MODE
inline constexpr uint32_t kSystemLoggerMode = 0x02000000;  // EVENT_TRACE_SYSTEM_LOGGER_MODE
inline constexpr uint32_t kFlagDpc = 0x00000020;           // EVENT_TRACE_FLAG_DPC
inline constexpr uint32_t kFlagInterrupt = 0x00000040;     // EVENT_TRACE_FLAG_INTERRUPT

// One delivered event: a view of the system's record, valid during the callback.
struct EventRecord {
    Guid provider;
    uint8_t opcode = 0;
    int64_t timestamp = 0;  // raw: the performance counter's value
    const uint8_t* user_data = nullptr;
    uint16_t user_data_length = 0;
};
using Callback = void (*)(const EventRecord& record, void* context);

inline constexpr uint64_t kInvalidTrace = ~uint64_t{0};

// StartTraceW with a fresh properties block: the session handle, or the call's error.
OsResult<uint64_t> start_trace(std::string_view name, const SessionProperties& p);
// ControlTraceW(EVENT_TRACE_CONTROL_STOP) on the session (by name when the handle is 0) with a
// fresh block: the EventsLost the call filled in, or its error.
OsResult<uint32_t> stop_trace(uint64_t session, std::string_view name, const SessionProperties& p);
// OpenTraceW on the real-time session with event records and raw time stamps; kInvalidTrace when
// it fails.
uint64_t open_trace(std::string_view name, Callback cb, void* context);
// ProcessTrace on the one handle (no start or end time); returns when the session stops or the
// handle is closed. Its result is not reported.
void process_trace(uint64_t trace);
void close_trace(uint64_t trace);

}  // namespace zt::etw
