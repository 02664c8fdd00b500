// Graphics adapters: the DXGI adapter list and the kernel adapter's scheduling capabilities.
//
// The simulated machine keeps them in machine.json:
//   "dxgi": {"factory6": true,
//            "adapters": [{"description": "NVIDIA GeForce RTX 3070", "vendorId": 4318,
//                          "deviceId": 9348, "subSysId": 0, "revision": 161,
//                          "dedicatedVideoMemory": 8589934592, "dedicatedSystemMemory": 0,
//                          "sharedSystemMemory": 17112760320, "luid": [high, low],
//                          "flags": 0, "performanceRank": 0, "wddm27Caps": 3}]}
// "adapters" is the plain enumeration order; with "factory6" the preference order sorts them by
// "performanceRank" (lower first; the list position when missing). "flags" 2 marks the software
// adapter. Without "wddm27Caps" the capability query fails as an old driver's does. Each call
// can be failed with an injected code (an HRESULT or an NTSTATUS):
//   dxgi.create_factory   CreateDXGIFactory1
//   dxgi.factory6         QueryInterface(IDXGIFactory6)   (the preference order is then missing)
//   dxgi.enum_adapters    EnumAdapterByGpuPreference / EnumAdapters1   matched against the index
//   dxgi.get_desc         IDXGIAdapter1::GetDesc1                      matched against the index
//   d3dkmt.open           D3DKMTOpenAdapterFromLuid       matched against "<high>:<low>"
//   d3dkmt.query          D3DKMTQueryAdapterInfo          matched against "<high>:<low>"
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"

namespace zt::gfx {

// DXGI_ERROR_NOT_FOUND: the end of the adapter list.
inline constexpr uint32_t kDxgiNotFound = 0x887A0002;
// DXGI_ADAPTER_FLAG_SOFTWARE.
inline constexpr uint32_t kAdapterFlagSoftware = 2;

// DXGI_ADAPTER_DESC1.
struct AdapterDesc {
    std::u16string description;  // the 128-unit field as returned, zeros included
    uint32_t vendor_id = 0;
    uint32_t device_id = 0;
    uint32_t subsys_id = 0;
    uint32_t revision = 0;
    uint64_t dedicated_video_memory = 0;
    uint64_t dedicated_system_memory = 0;
    uint64_t shared_system_memory = 0;
    uint32_t luid_low = 0;
    int32_t luid_high = 0;
    uint32_t flags = 0;
};

// A DXGI factory (version 1); released on destruction.
class Factory {
public:
    struct Impl;
    explicit Factory(std::unique_ptr<Impl> impl);
    Factory(Factory&&) noexcept;
    Factory& operator=(Factory&&) noexcept;
    ~Factory();

    // CreateDXGIFactory1; the error code is the HRESULT.
    static OsResult<Factory> create();
    // Whether the version-6 interface is there, so that adapters come by GPU preference.
    bool by_preference() const;
    // The adapter at index: by GPU preference (high performance) when available, else the plain
    // enumeration; then its description. kDxgiNotFound past the last adapter.
    OsResult<AdapterDesc> adapter(uint32_t index);

private:
    std::unique_ptr<Impl> impl_;
};

// D3DKMTOpenAdapterFromLuid, D3DKMTQueryAdapterInfo(KMTQAITYPE_WDDM_2_7_CAPS, 4 bytes),
// D3DKMTCloseAdapter: the capability word. The error code is the NTSTATUS.
OsResult<uint32_t> wddm27_caps(int32_t luid_high, uint32_t luid_low);

}  // namespace zt::gfx
