#include "platform/graphics.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "common/text.h"
#include "platform/simulated/machine.h"
#include "platform/simulated/sim_bytes.h"

namespace zt::gfx {

namespace b = sim::bytes;
using json::Json;

namespace {

constexpr uint32_t kStatusNotSupported = 0xC00000BB;
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;

b::Luid luid_of(const Json& a) { return b::luid(a, "luid"); }

AdapterDesc desc_of(const Json& a) {
    AdapterDesc d;
    auto w = text::utf8_to_utf16(b::str_or(a, "description"));
    w.resize(128, u'\0');
    d.description = std::move(w);
    d.vendor_id = static_cast<uint32_t>(b::u64_or(a, "vendorId"));
    d.device_id = static_cast<uint32_t>(b::u64_or(a, "deviceId"));
    d.subsys_id = static_cast<uint32_t>(b::u64_or(a, "subSysId"));
    d.revision = static_cast<uint32_t>(b::u64_or(a, "revision"));
    d.dedicated_video_memory = b::u64_or(a, "dedicatedVideoMemory");
    d.dedicated_system_memory = b::u64_or(a, "dedicatedSystemMemory");
    d.shared_system_memory = b::u64_or(a, "sharedSystemMemory");
    const b::Luid l = luid_of(a);
    d.luid_high = l.high;
    d.luid_low = l.low;
    d.flags = static_cast<uint32_t>(b::u64_or(a, "flags"));
    return d;
}

}  // namespace

struct Factory::Impl {
    bool factory6 = false;
};

Factory::Factory(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Factory::Factory(Factory&&) noexcept = default;
Factory& Factory::operator=(Factory&&) noexcept = default;
Factory::~Factory() = default;

OsResult<Factory> Factory::create() {
    if (auto code = sim::injected("dxgi.create_factory")) return err(os_error(*code));
    auto impl = std::make_unique<Impl>();
    sim::with_state([&](Json& s, bool&) {
        auto it = s.find("dxgi");
        impl->factory6 = it != s.end() && b::bool_or(*it, "factory6");
    });
    if (impl->factory6 && sim::injected("dxgi.factory6")) impl->factory6 = false;
    return Factory(std::move(impl));
}

bool Factory::by_preference() const { return impl_->factory6; }

OsResult<AdapterDesc> Factory::adapter(uint32_t index) {
    const std::string at = std::to_string(index);
    if (auto code = sim::injected("dxgi.enum_adapters", at)) return err(os_error(*code));
    std::optional<AdapterDesc> found;
    sim::with_state([&](Json& s, bool&) {
        auto it = s.find("dxgi");
        if (it == s.end()) return;
        const Json& list = b::list(*it, "adapters");
        std::vector<size_t> order(list.size());
        std::iota(order.begin(), order.end(), size_t{0});
        if (impl_->factory6)
            std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
                return b::u64_or(list[x], "performanceRank", x) < b::u64_or(list[y], "performanceRank", y);
            });
        if (index < order.size()) found = desc_of(list[order[index]]);
    });
    if (!found) return err(os_error(kDxgiNotFound));
    if (auto code = sim::injected("dxgi.get_desc", at)) return err(os_error(*code));
    return std::move(*found);
}

OsResult<uint32_t> wddm27_caps(int32_t luid_high, uint32_t luid_low) {
    const std::string key = fmt::format("{}:{}", luid_high, luid_low);
    if (auto code = sim::injected("d3dkmt.open", key)) return err(os_error(*code));
    std::optional<std::optional<uint32_t>> caps;  // outer: adapter found; inner: capability answered
    sim::with_state([&](Json& s, bool&) {
        auto it = s.find("dxgi");
        if (it == s.end()) return;
        for (const auto& a : b::list(*it, "adapters")) {
            const b::Luid l = luid_of(a);
            if (l.high != luid_high || l.low != luid_low) continue;
            if (a.contains("wddm27Caps"))
                caps = std::optional<uint32_t>(static_cast<uint32_t>(b::u64_or(a, "wddm27Caps")));
            else
                caps = std::optional<uint32_t>();
            return;
        }
    });
    if (!caps) return err(os_error(kStatusInvalidParameter));
    if (auto code = sim::injected("d3dkmt.query", key)) return err(os_error(*code));
    if (!*caps) return err(os_error(kStatusNotSupported));
    return **caps;
}

}  // namespace zt::gfx
