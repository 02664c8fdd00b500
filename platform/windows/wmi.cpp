// WMI process-creation events through COM (IWbemLocator, IWbemServices, IEnumWbemClassObject).
#include "platform/wmi.h"

#include "platform/windows/com_util.h"
#include "platform/windows/win_util.h"

#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <algorithm>
#include <climits>

namespace zt::wmi {

namespace {

using win::Bstr;
using win::release;
using win::Variant;

// The system's message for an HRESULT; WMI's own codes have theirs in wmiutils.dll.
std::string com_message(HRESULT code) {
    auto format = [&](DWORD source, HMODULE module) {
        wchar_t* buf = nullptr;
        const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                                         module, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0,
                                         nullptr);
        std::wstring msg;
        if (n > 0 && buf) msg.assign(buf, n);
        if (buf) ::LocalFree(buf);
        while (!msg.empty() && (msg.back() == L'\r' || msg.back() == L'\n' || msg.back() == L' ')) msg.pop_back();
        return msg;
    };
    std::wstring msg = format(FORMAT_MESSAGE_FROM_SYSTEM, nullptr);
    if (msg.empty()) {
        static const HMODULE wmiutils =
            ::LoadLibraryExW(L"wmiutils.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (wmiutils) msg = format(FORMAT_MESSAGE_FROM_HMODULE, wmiutils);
    }
    if (msg.empty()) return "Erro desconhecido";  // the code follows in the display text
    return win::narrow(msg);
}

Failure failure(Step step, HRESULT code) { return Failure{step, com_error(static_cast<uint32_t>(code))}; }

}  // namespace

OsError com_error(uint32_t hresult) { return OsError{hresult, com_message(static_cast<HRESULT>(hresult))}; }

struct ProcessStartEvents::Impl {
    bool com_entered = false;
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    IEnumWbemClassObject* events = nullptr;

    ~Impl() {
        release(events);
        release(services);
        release(locator);
        if (com_entered) ::CoUninitialize();
    }
};

ProcessStartEvents::ProcessStartEvents(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProcessStartEvents::ProcessStartEvents(ProcessStartEvents&&) noexcept = default;
ProcessStartEvents& ProcessStartEvents::operator=(ProcessStartEvents&&) noexcept = default;
ProcessStartEvents::~ProcessStartEvents() = default;

Result<ProcessStartEvents, Failure> ProcessStartEvents::subscribe(std::string_view wql) {
    auto impl = std::make_unique<Impl>();  // releases whatever was obtained when a step fails

    HRESULT rc = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(rc)) return err(failure(Step::ComInit, rc));
    impl->com_entered = true;

    rc = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                            reinterpret_cast<void**>(&impl->locator));
    if (FAILED(rc)) return err(failure(Step::Locator, rc));
    if (!impl->locator) return err(failure(Step::Locator, static_cast<HRESULT>(hr::e_pointer)));

    const Bstr ns(L"ROOT\\CIMV2");
    rc = impl->locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &impl->services);
    if (FAILED(rc)) return err(failure(Step::Connect, rc));
    if (!impl->services) return err(failure(Step::Connect, static_cast<HRESULT>(hr::e_pointer)));

    rc = ::CoSetProxyBlanket(impl->services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(rc)) return err(failure(Step::Security, rc));

    const Bstr language(L"WQL");
    const Bstr query(win::wide(wql));
    rc = impl->services->ExecNotificationQuery(language.get(), query.get(),
                                               WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr,
                                               &impl->events);
    if (FAILED(rc)) return err(failure(Step::Query, rc));
    if (!impl->events) return err(failure(Step::Query, static_cast<HRESULT>(hr::e_pointer)));

    return ProcessStartEvents(std::move(impl));
}

Result<std::optional<uint32_t>, Failure> ProcessStartEvents::next(std::chrono::milliseconds timeout) {
    const LONG wait = static_cast<LONG>(std::clamp<int64_t>(timeout.count(), 0, LONG_MAX));
    IWbemClassObject* event = nullptr;
    ULONG returned = 0;
    const HRESULT rc = impl_->events->Next(wait, 1, &event, &returned);
    if (FAILED(rc)) return err(failure(Step::Next, rc));
    if (returned == 0 || !event) return std::optional<uint32_t>();  // the time passed

    std::optional<uint32_t> pid;
    Variant target;
    if (SUCCEEDED(event->Get(L"TargetInstance", 0, &target.v, nullptr, nullptr)) && V_VT(&target.v) == VT_UNKNOWN &&
        V_UNKNOWN(&target.v)) {
        IWbemClassObject* process = nullptr;
        if (SUCCEEDED(V_UNKNOWN(&target.v)->QueryInterface(IID_IWbemClassObject, reinterpret_cast<void**>(&process))) &&
            process) {
            Variant id;
            if (SUCCEEDED(process->Get(L"ProcessId", 0, &id.v, nullptr, nullptr)) &&
                SUCCEEDED(::VariantChangeType(&id.v, &id.v, 0, VT_UI4)))
                pid = static_cast<uint32_t>(V_UI4(&id.v));
        }
        release(process);
    }
    release(event);
    return pid;
}

}  // namespace zt::wmi
