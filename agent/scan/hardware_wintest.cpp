// The graphics, display and storage calls against the system they run on (Wine answers some of them).
#include <gtest/gtest.h>

#include "agent/scan/disks.h"
#include "agent/scan/displays.h"
#include "agent/scan/findings_extra.h"
#include "agent/scan/gpu.h"
#include "platform/devices.h"
#include "platform/display.h"
#include "platform/graphics.h"
#include "platform/storage.h"

namespace zt {
namespace {

TEST(WinStorage, FreeSpaceOfTheSystemDriveAndAMissingDisk) {
    auto space = storage::free_space("C:\\");
    ASSERT_TRUE(space) << space.error().text();
    EXPECT_GT(space->total, 0u);
    EXPECT_LE(space->free_to_caller, space->total);
    // Either answer passes, as a machine may have such a disk; a refusal must carry a non-zero
    // code.
    auto dev = storage::open("\\\\.\\PhysicalDrive31", storage::Access::None);
    if (!dev) {
        EXPECT_NE(dev.error().code, 0u);
    }
    EXPECT_FALSE(storage::free_space("Q:\\"));
}

TEST(WinGraphics, AdapterEnumerationEndsAndUnknownLuidsFail) {
    auto factory = gfx::Factory::create();
    if (factory) {
        uint32_t index = 0;
        // The cap turns an enumeration that never ends into a failure: index reaches 64 only when
        // all 64 calls gave an adapter.
        for (; index < 64; ++index) {
            auto a = factory->adapter(index);
            if (!a) break;
            EXPECT_EQ(a->description.size(), 128u);
        }
        EXPECT_LT(index, 64u);
    }
    // A made-up LUID has to be refused, with or without a factory.
    EXPECT_FALSE(gfx::wddm27_caps(0x7FFFFFFF, 0xFFFFFFF0u));
}

TEST(WinDisplay, ConfigurationAndSettingsCallsAnswer) {
    if (auto sizes = display::config_buffer_sizes()) {
        std::vector<std::byte> paths(size_t{sizes->paths} * display::path_info::size);
        std::vector<std::byte> modes(size_t{sizes->modes} * display::mode_info::size);
        // Both counts go in as capacities and come back as the entries filled in, which can be
        // fewer if the configuration changed after the sizing call.
        uint32_t np = sizes->paths, nm = sizes->modes;
        if (display::query_config(paths, np, modes, nm)) {
            EXPECT_LE(np, sizes->paths);
            EXPECT_LE(nm, sizes->modes);
        }
    }
    if (auto dev = display::enum_device(0)) {
        EXPECT_EQ(dev->name.size(), 32u);
    }
    if (auto devices = dev::DisplayDevices::open()) {
        // Stops at the first index without a device or at 16; the property call only has to
        // return, whatever it finds.
        for (size_t i = 0; i < 16 && devices->device(i); ++i) (void)devices->property(i, dev::Prop::HardwareIds);
    }
}

TEST(WinHardwareProbes, RunWithoutFailingWhateverTheSystemAnswers) {
    const auto gpu = scan::gpu_adapters_list();
    EXPECT_EQ(gpu.single_adapter, gpu.adapters.size() == 1);
    if (gpu.error) {
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(gpu.error->rfind("DXGI: ", 0), 0u);
    }
    const auto disks = scan::disk_probe();
    for (const auto& d : disks) EXPECT_FALSE(d.model.empty());
    std::vector<std::string> notes;
    const auto displays = scan::display_config_probe(notes);
    // Notes are allowed only when the list came back empty.
    EXPECT_TRUE(displays.empty() || notes.empty());
    for (const auto& d : scan::display_refresh_list()) EXPECT_GE(d.max_hz, d.current_hz);
    (void)scan::setup_findings_extra(gpu.adapters, 20000);
}

}  // namespace
}  // namespace zt
