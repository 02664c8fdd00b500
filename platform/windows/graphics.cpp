#include <windows.h>
#include <dxgi1_6.h>

#include "platform/graphics.h"
#include "platform/windows/win_util.h"

namespace zt::gfx {

static_assert(DXGI_ADAPTER_FLAG_SOFTWARE == kAdapterFlagSoftware);

namespace {

template <class T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p) p->Release();
    }
    T** put() { return &p; }
};

OsError hr_error(HRESULT hr) { return os_error(static_cast<uint32_t>(hr)); }

// The kernel-mode thunks of gdi32, as the display driver interface documents them.
using D3dkmtHandle = UINT;
struct OpenAdapterFromLuid {
    LUID adapter_luid;
    D3dkmtHandle adapter;
};
struct QueryAdapterInfo {
    D3dkmtHandle adapter;
    UINT type;
    void* data;
    UINT data_size;
};
struct CloseAdapter {
    D3dkmtHandle adapter;
};
using Thunk = LONG(APIENTRY*)(void*);
constexpr UINT kQueryWddm27Caps = 70;
constexpr LONG kStatusProcedureNotFound = static_cast<LONG>(0xC000007A);

Thunk thunk(const char* name) {
    HMODULE gdi = ::GetModuleHandleW(L"gdi32.dll");
    if (!gdi) gdi = ::LoadLibraryW(L"gdi32.dll");
    return gdi ? reinterpret_cast<Thunk>(reinterpret_cast<void*>(::GetProcAddress(gdi, name))) : nullptr;
}

}  // namespace

struct Factory::Impl {
    IDXGIFactory1* factory = nullptr;
    IDXGIFactory6* factory6 = nullptr;
    ~Impl() {
        if (factory6) factory6->Release();
        if (factory) factory->Release();
    }
};

Factory::Factory(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Factory::Factory(Factory&&) noexcept = default;
Factory& Factory::operator=(Factory&&) noexcept = default;
Factory::~Factory() = default;

OsResult<Factory> Factory::create() {
    auto impl = std::make_unique<Impl>();
    HRESULT hr = ::CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&impl->factory));
    if (FAILED(hr)) return err(hr_error(hr));
    if (!impl->factory) return err(hr_error(E_POINTER));
    if (FAILED(impl->factory->QueryInterface(__uuidof(IDXGIFactory6), reinterpret_cast<void**>(&impl->factory6))))
        impl->factory6 = nullptr;
    return Factory(std::move(impl));
}

bool Factory::by_preference() const { return impl_->factory6 != nullptr; }

OsResult<AdapterDesc> Factory::adapter(uint32_t index) {
    ComPtr<IDXGIAdapter1> a;
    HRESULT hr = impl_->factory6
                     ? impl_->factory6->EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                                                   __uuidof(IDXGIAdapter1),
                                                                   reinterpret_cast<void**>(a.put()))
                     : impl_->factory->EnumAdapters1(index, a.put());
    if (FAILED(hr)) return err(hr_error(hr));
    if (!a.p) return err(hr_error(E_POINTER));
    DXGI_ADAPTER_DESC1 d{};
    hr = a.p->GetDesc1(&d);
    if (FAILED(hr)) return err(hr_error(hr));
    AdapterDesc out;
    out.description.assign(reinterpret_cast<const char16_t*>(d.Description), 128);
    out.vendor_id = d.VendorId;
    out.device_id = d.DeviceId;
    out.subsys_id = d.SubSysId;
    out.revision = d.Revision;
    out.dedicated_video_memory = d.DedicatedVideoMemory;
    out.dedicated_system_memory = d.DedicatedSystemMemory;
    out.shared_system_memory = d.SharedSystemMemory;
    out.luid_low = d.AdapterLuid.LowPart;
    out.luid_high = d.AdapterLuid.HighPart;
    out.flags = d.Flags;
    return out;
}

OsResult<uint32_t> wddm27_caps(int32_t luid_high, uint32_t luid_low) {
    static const Thunk open = thunk("D3DKMTOpenAdapterFromLuid");
    static const Thunk query = thunk("D3DKMTQueryAdapterInfo");
    static const Thunk close = thunk("D3DKMTCloseAdapter");
    if (!open || !query || !close) return err(os_error(static_cast<uint32_t>(kStatusProcedureNotFound)));
    OpenAdapterFromLuid o{};
    o.adapter_luid.LowPart = luid_low;
    o.adapter_luid.HighPart = luid_high;
    LONG st = open(&o);
    if (st < 0) return err(os_error(static_cast<uint32_t>(st)));
    UINT caps = 0;
    QueryAdapterInfo q{o.adapter, kQueryWddm27Caps, &caps, sizeof caps};
    st = query(&q);
    CloseAdapter c{o.adapter};
    close(&c);
    if (st < 0) return err(os_error(static_cast<uint32_t>(st)));
    return static_cast<uint32_t>(caps);
}

}  // namespace zt::gfx
