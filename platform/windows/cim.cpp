// CIM instance queries through COM (IWbemLocator, IWbemServices, IWbemContext, IEnumWbemClassObject).
#include "platform/cim.h"

#include "platform/windows/com_util.h"
#include "platform/windows/win_util.h"
#include "platform/wmi.h"

#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <climits>

namespace zt::cim {

namespace {

using win::Bstr;
using win::release;
using win::Variant;

Failure failure(Step step, HRESULT code) { return Failure{step, wmi::com_error(static_cast<uint32_t>(code))}; }
Failure no_object(Step step) { return failure(step, static_cast<HRESULT>(wmi::hr::e_pointer)); }

bool integer_type(VARTYPE t) {
    switch (t) {
        case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8: case VT_UI8:
        case VT_INT: case VT_UINT:
            return true;
        default:
            return false;
    }
}

// An integer VARIANT as a signed 64-bit number; none when it does not fit.
std::optional<int64_t> integer_of(const VARIANT& v) {
    switch (V_VT(&v)) {
        case VT_I1: return V_I1(&v);
        case VT_UI1: return V_UI1(&v);
        case VT_I2: return V_I2(&v);
        case VT_UI2: return V_UI2(&v);
        case VT_I4: return V_I4(&v);
        case VT_UI4: return V_UI4(&v);
        case VT_INT: return V_INT(&v);
        case VT_UINT: return V_UINT(&v);
        case VT_I8: return V_I8(&v);
        case VT_UI8:
            if (V_UI8(&v) > static_cast<ULONGLONG>(INT64_MAX)) return std::nullopt;
            return static_cast<int64_t>(V_UI8(&v));
        default: return std::nullopt;
    }
}

// The elements of a one-dimensional array of integers; none for any other array.
std::optional<std::vector<int64_t>> integers_of(const VARIANT& v) {
    const VARTYPE elem = static_cast<VARTYPE>(V_VT(&v) & ~VT_ARRAY);
    SAFEARRAY* sa = V_ARRAY(&v);
    if (!integer_type(elem) || !sa || ::SafeArrayGetDim(sa) != 1) return std::nullopt;
    LONG lo = 0, hi = -1;
    if (FAILED(::SafeArrayGetLBound(sa, 1, &lo)) || FAILED(::SafeArrayGetUBound(sa, 1, &hi))) return std::nullopt;
    std::vector<int64_t> out;
    for (LONG i = lo; i <= hi; ++i) {
        VARIANT e;
        ::VariantInit(&e);
        V_VT(&e) = elem;
        if (FAILED(::SafeArrayGetElement(sa, &i, &V_I8(&e)))) return std::nullopt;
        auto n = integer_of(e);
        if (!n) return std::nullopt;
        out.push_back(*n);
        if (i == LONG_MAX) break;
    }
    return out;
}

Value value_of(const VARIANT& v) {
    Value out;
    const VARTYPE t = V_VT(&v);
    if (t == VT_NULL || t == VT_EMPTY) return out;
    out.kind = Value::Kind::Other;
    if (t == VT_BSTR) {
        out.kind = Value::Kind::Text;
        const BSTR b = V_BSTR(&v);
        if (b) out.text = win::narrow(std::wstring_view(b, ::SysStringLen(b)));
    } else if ((t & VT_ARRAY) && !(t & VT_BYREF)) {
        if (auto list = integers_of(v)) {
            out.kind = Value::Kind::IntegerList;
            out.integers = std::move(*list);
        }
    } else if (auto n = integer_of(v)) {
        out.kind = Value::Kind::Integer;
        out.integer = *n;
    }
    return out;
}

}  // namespace

Result<Apartment, Failure> Apartment::enter() {
    const HRESULT rc = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(rc)) return err(failure(Step::ComInit, rc));
    Apartment a;
    a.entered_ = true;
    return a;
}

Apartment::~Apartment() {
    if (entered_) ::CoUninitialize();
}

Result<void, Failure> initialize_security() {
    const HRESULT rc = ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (FAILED(rc)) return err(failure(Step::ComSecurity, rc));
    return {};
}

struct Namespace::Impl {
    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    IWbemContext* context = nullptr;

    ~Impl() {
        release(context);
        release(services);
        release(locator);
    }
};

Namespace::Namespace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Namespace::Namespace(Namespace&&) noexcept = default;
Namespace& Namespace::operator=(Namespace&&) noexcept = default;
Namespace::~Namespace() = default;

Result<Namespace, Failure> Namespace::connect(std::string_view path) {
    auto impl = std::make_unique<Impl>();  // releases whatever was obtained when a step fails
    HRESULT rc = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                    reinterpret_cast<void**>(&impl->locator));
    if (FAILED(rc)) return err(failure(Step::Locator, rc));
    if (!impl->locator) return err(no_object(Step::Locator));

    const Bstr ns(win::wide(path));
    rc = impl->locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr,
                                      nullptr, &impl->services);
    if (FAILED(rc)) return err(failure(Step::Connect, rc));
    if (!impl->services) return err(no_object(Step::Connect));

    rc = ::CoCreateInstance(CLSID_WbemContext, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemContext,
                            reinterpret_cast<void**>(&impl->context));
    if (FAILED(rc)) return err(failure(Step::Context, rc));
    if (!impl->context) return err(no_object(Step::Context));

    rc = ::CoSetProxyBlanket(impl->services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(rc)) return err(failure(Step::Blanket, rc));
    return Namespace(std::move(impl));
}

Result<std::vector<Row>, Failure> Namespace::query(std::string_view wql, std::span<const std::string_view> properties) {
    const Bstr language(L"WQL");
    const Bstr text(win::wide(wql));
    IEnumWbemClassObject* rows = nullptr;
    HRESULT rc = impl_->services->ExecQuery(language.get(), text.get(),
                                            WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, impl_->context,
                                            &rows);
    if (FAILED(rc)) return err(failure(Step::Query, rc));
    if (!rows) return err(no_object(Step::Query));

    std::vector<std::wstring> names;
    for (auto p : properties) names.push_back(win::wide(p));
    std::vector<Row> out;
    for (;;) {
        IWbemClassObject* obj = nullptr;
        ULONG returned = 0;
        rc = rows->Next(WBEM_INFINITE, 1, &obj, &returned);
        if (FAILED(rc)) {
            release(rows);
            return err(failure(Step::Next, rc));
        }
        if (returned == 0 || !obj) break;
        Row row;
        for (const auto& name : names) {
            Variant v;
            if (FAILED(obj->Get(name.c_str(), 0, &v.v, nullptr, nullptr))) {
                row.emplace_back();  // a property the class does not have reads as null
                continue;
            }
            row.push_back(value_of(v.v));
        }
        release(obj);
        out.push_back(std::move(row));
    }
    release(rows);
    return out;
}

}  // namespace zt::cim
