#include "platform/etw.h"

// windows.h first: the tracing headers rely on its types.
#include "platform/windows/win_util.h"

#include <evntcons.h>
#include <evntrace.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/windows/win_util.h"

namespace zt::etw {

static_assert(EVENT_TRACE_REAL_TIME_MODE == kRealTimeMode);
static_assert(EVENT_TRACE_SYSTEM_LOGGER_MODE == kSystemLoggerMode);
static_assert(EVENT_TRACE_FLAG_DPC == kFlagDpc);
static_assert(EVENT_TRACE_FLAG_INTERRUPT == kFlagInterrupt);
static_assert(sizeof(GUID) == sizeof(Guid));
static_assert(sizeof(TRACEHANDLE) == sizeof(uint64_t));

namespace {

// A properties block with room for the session name behind the fixed structure.
class Block {
public:
    Block(std::string_view name, const SessionProperties& p) {
        const std::wstring w = win::wide(name);
        bytes_.assign(sizeof(EVENT_TRACE_PROPERTIES) + (w.size() + 1) * sizeof(wchar_t), 0);
        auto* e = get();
        e->Wnode.BufferSize = static_cast<ULONG>(bytes_.size());
        std::memcpy(&e->Wnode.Guid, &p.guid, sizeof(GUID));
        e->Wnode.ClientContext = p.client_context;
        e->Wnode.Flags = WNODE_FLAG_TRACED_GUID;
        e->BufferSize = p.buffer_size_kb;
        e->MinimumBuffers = p.minimum_buffers;
        e->MaximumBuffers = p.maximum_buffers;
        e->LogFileMode = p.log_file_mode;
        e->FlushTimer = p.flush_timer_s;
        e->EnableFlags = p.enable_flags;
        e->LoggerNameOffset = sizeof(EVENT_TRACE_PROPERTIES);
    }
    EVENT_TRACE_PROPERTIES* get() { return reinterpret_cast<EVENT_TRACE_PROPERTIES*>(bytes_.data()); }

private:
    std::vector<uint8_t> bytes_;
};

struct Consumer {
    Callback cb = nullptr;
    void* context = nullptr;
    bool processing = false;
};

std::mutex g_m;
std::map<uint64_t, std::unique_ptr<Consumer>> g_consumers;

void WINAPI on_event(PEVENT_RECORD r) {
    const auto* c = static_cast<const Consumer*>(r->UserContext);
    if (!c || !c->cb) return;
    EventRecord e;
    std::memcpy(&e.provider, &r->EventHeader.ProviderId, sizeof(Guid));
    e.opcode = r->EventHeader.EventDescriptor.Opcode;
    e.timestamp = r->EventHeader.TimeStamp.QuadPart;
    e.user_data = static_cast<const uint8_t*>(r->UserData);
    e.user_data_length = r->UserDataLength;
    c->cb(e, c->context);
}

}  // namespace

OsResult<uint64_t> start_trace(std::string_view name, const SessionProperties& p) {
    Block b(name, p);
    TRACEHANDLE h = 0;
    const ULONG rc = ::StartTraceW(&h, win::wide(name).c_str(), b.get());
    if (rc != ERROR_SUCCESS) return err(win::error_of(rc));
    return static_cast<uint64_t>(h);
}

OsResult<uint32_t> stop_trace(uint64_t session, std::string_view name, const SessionProperties& p) {
    Block b(name, p);
    const ULONG rc = ::ControlTraceW(static_cast<TRACEHANDLE>(session), win::wide(name).c_str(), b.get(),
                                     EVENT_TRACE_CONTROL_STOP);
    if (rc != ERROR_SUCCESS) return err(win::error_of(rc));
    return static_cast<uint32_t>(b.get()->EventsLost);
}

uint64_t open_trace(std::string_view name, Callback cb, void* context) {
    auto c = std::make_unique<Consumer>();
    c->cb = cb;
    c->context = context;
    std::wstring w = win::wide(name);
    EVENT_TRACE_LOGFILEW log{};
    log.LoggerName = w.data();
    log.ProcessTraceMode =
        PROCESS_TRACE_MODE_REAL_TIME | PROCESS_TRACE_MODE_EVENT_RECORD | PROCESS_TRACE_MODE_RAW_TIMESTAMP;
    log.EventRecordCallback = on_event;
    log.Context = c.get();
    const TRACEHANDLE h = ::OpenTraceW(&log);
    if (h == INVALID_PROCESSTRACE_HANDLE) return kInvalidTrace;
    std::lock_guard l(g_m);
    g_consumers[h] = std::move(c);
    return h;
}

void process_trace(uint64_t trace) {
    {
        std::lock_guard l(g_m);
        auto it = g_consumers.find(trace);
        if (it != g_consumers.end()) it->second->processing = true;
    }
    TRACEHANDLE h = trace;
    (void)::ProcessTrace(&h, 1, nullptr, nullptr);
    // No event is delivered once ProcessTrace has returned.
    std::lock_guard l(g_m);
    g_consumers.erase(trace);
}

void close_trace(uint64_t trace) {
    (void)::CloseTrace(static_cast<TRACEHANDLE>(trace));
    std::lock_guard l(g_m);
    auto it = g_consumers.find(trace);
    if (it != g_consumers.end() && !it->second->processing) g_consumers.erase(it);
}

}  // namespace zt::etw
