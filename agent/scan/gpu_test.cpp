/*
 * Checks the listing of graphics adapters, the report rows built from it and the driver-age
 * finding. The listing tests load a "dxgi" and a "devices" document into a temporary machine and
 * call gpu_adapters_list, which joins the two by vendor and device id. The section and finding
 * tests build their facts by hand instead, so wording and severity can be checked without a
 * machine. Documents and failures are state of the simulated machine: they must be set before the
 * call that is to see them, and a later document replaces the earlier one of the same name.
 */
#include "agent/scan/gpu.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/scan/hw_test_util.h"
#include "common/calendar.h"
#include "platform/registry.h"
#include "tests/support/temp_machine.h"

namespace zt::scan {
namespace {

using testing::item;
using testing::set_machine;

// Vendor and device ids are decimal here but hexadecimal in the tree's hardware ids: 4318 and 9348
// are 10DE and 2484. The ranks run against the order of the entries, so a listing that ignored
// them would put Intel first. The spaces around the NVIDIA name show that descriptions are
// trimmed.
constexpr const char* kTwoAdapters = R"({"factory6": true, "adapters": [
  {"description": "Microsoft Basic Render Driver", "vendorId": 5140, "deviceId": 140, "flags": 2,
   "luid": [0, 100], "performanceRank": 9},
  {"description": "Intel(R) UHD Graphics 770", "vendorId": 32902, "deviceId": 42880,
   "dedicatedVideoMemory": 134217728, "luid": [0, 200], "performanceRank": 1, "wddm27Caps": 1},
  {"description": "  NVIDIA GeForce RTX 3070  ", "vendorId": 4318, "deviceId": 9348,
   "dedicatedVideoMemory": 8589934592, "luid": [1, 300], "performanceRank": 0, "wddm27Caps": 7}]})";

// A root port of the processor, the NVIDIA card in it, the Intel graphics on the root bus.
constexpr const char* kTree = R"([
  {"devInst": 1, "instanceId": "ROOT"},
  {"devInst": 2, "parent": 1, "instanceId": "PCI\\ROOTPORT", "props": {"hardwareIds": ["PCI\\VEN_8086&DEV_A70D"]}},
  {"devInst": 3, "parent": 1, "class": "Display", "instanceId": "PCI\\IGPU",
   "props": {"hardwareIds": ["PCI\\VEN_8086&DEV_A780&SUBSYS_7D251462", "PCI\\VEN_8086&DEV_A780"],
             "driverVersion": "31.0.101.4502", "driverProvider": "Intel Corporation", "driverDate": "2023-06-07"}},
  {"devInst": 4, "parent": 2, "class": "Display", "instanceId": "PCI\\DGPU",
   "props": {"hardwareIds": ["pci\\ven_10de&dev_2484&subsys_40751458&rev_a1", "pci\\ven_10de&dev_2484"],
             "driverVersion": "31.0.15.5222", "driverProvider": "NVIDIA", "driverDate": "2024-03-18",
             "currentLinkSpeed": 1, "currentLinkWidth": 8, "maxLinkSpeed": 4, "maxLinkWidth": 16}}])";

// One adapter is checked against both documents: name, memory and luid come from the adapter
// entry, driver and link fields from the Display device whose hardware ids carry the same vendor
// and device.
TEST(GpuAdapters, ListsPhysicalAdaptersInPreferenceOrderWithDriverLinkAndScheduling) {
    zt::testing::TempMachine m;
    set_machine("dxgi", kTwoAdapters);
    set_machine("devices", kTree);
    auto g = gpu_adapters_list();
    EXPECT_FALSE(g.error);
    ASSERT_EQ(g.adapters.size(), 2u);  // the software adapter is skipped
    EXPECT_FALSE(g.single_adapter);
    const auto& n = g.adapters[0];
    EXPECT_EQ(n.description, "NVIDIA GeForce RTX 3070");
    EXPECT_EQ(n.vendor_name, "NVIDIA");
    EXPECT_EQ(n.dedicated_vram_bytes, 8589934592u);
    EXPECT_EQ(n.luid_high, 1u);
    EXPECT_EQ(n.luid_low, 300u);
    EXPECT_EQ(n.driver_version, "31.0.15.5222");
    EXPECT_EQ(n.driver_provider, "NVIDIA");
    EXPECT_EQ(n.driver_date, "2024-03-18");  // matched through lower-case hardware ids
    EXPECT_EQ(n.pcie.current_gen, 1u);
    EXPECT_EQ(n.pcie.current_width, 8u);
    EXPECT_EQ(n.pcie.max_gen, 4u);
    EXPECT_EQ(n.pcie.max_width, 16u);
    EXPECT_FALSE(n.pcie.behind_board_switch);  // the root port is Intel's, not NVIDIA's
    // wddm27Caps is 7 for this card: bit 0 is supported, bit 1 enabled, bit 2 enabled by default.
    // The Intel adapter has 1, so its enabled flag is a known false, which differs from the empty
    // value left when nothing could be read.
    EXPECT_EQ(n.hags.supported, true);
    EXPECT_EQ(n.hags.enabled, true);
    EXPECT_EQ(n.hags.enabled_by_default, true);
    const auto& i = g.adapters[1];
    EXPECT_EQ(i.vendor_name, "Intel");
    EXPECT_EQ(i.driver_date, "2023-06-07");
    EXPECT_FALSE(i.pcie.current_width);  // not published for the integrated graphics
    EXPECT_EQ(i.hags.supported, true);
    EXPECT_EQ(i.hags.enabled, false);

    // Without the version-6 factory the plain order stands.
    sim::inject_failure("dxgi.factory6", 0x80004002);
    // The failure costs only the ranking, not the listing: entries come in document order, where
    // Intel stands before NVIDIA once the software adapter is dropped.
    g = gpu_adapters_list();
    ASSERT_EQ(g.adapters.size(), 2u);
    EXPECT_EQ(g.adapters[0].vendor_name, "Intel");
}

// The listing is all or nothing: a failure at the factory, at an enumeration step or at one
// adapter's description gives an empty list with the error set. Each failure is injected with a
// count of 1, so it is spent by the next listing and the following step sees its own code.
TEST(GpuAdapters, EnumerationFailuresGiveNoAdaptersAndTheError) {
    zt::testing::TempMachine m;
    set_machine("dxgi", kTwoAdapters);
    sim::inject_failure("dxgi.enum_adapters", 0x887A0001, "1", 1);
    auto g = gpu_adapters_list();
    EXPECT_TRUE(g.adapters.empty());
    EXPECT_FALSE(g.single_adapter);
    ASSERT_TRUE(g.error);
    // rfind with position 0 can match only at the start, so this is a prefix test; the code in
    // parentheses is looked for separately because the system's text between them may vary.
    EXPECT_EQ(g.error->rfind("DXGI: ", 0), 0u) << *g.error;
    EXPECT_NE(g.error->find("(0x887A0001)"), std::string::npos) << *g.error;

    sim::inject_failure("dxgi.get_desc", 0x887A0005, "2", 1);
    g = gpu_adapters_list();
    EXPECT_TRUE(g.adapters.empty());
    // value_or turns a missing error into an empty string, so the expectation fails cleanly
    // instead of reading an empty optional.
    EXPECT_NE(g.error.value_or("").find("(0x887A0005)"), std::string::npos);

    sim::inject_failure("dxgi.create_factory", 0x80004005, {}, 1);
    g = gpu_adapters_list();
    EXPECT_TRUE(g.adapters.empty());
    EXPECT_NE(g.error.value_or("").find("(0x80004005)"), std::string::npos);

    // The software adapter alone: an empty list, and no error.
    set_machine("dxgi", R"({"adapters": [{"description": "Microsoft Basic Render Driver", "vendorId": 5140,
                            "deviceId": 140, "flags": 2}]})");
    // Callers can tell "no physical adapter" from "could not enumerate" only by the error, since
    // the list is empty in both cases.
    g = gpu_adapters_list();
    EXPECT_TRUE(g.adapters.empty());
    EXPECT_FALSE(g.error);
}

// Matching goes by vendor and device id, which twins share, so the luid does not help to tell them
// apart. Both adapters report device 5, with driver 31.0.21921.1000 and x8; the older driver and
// x4 link of device 6 appear nowhere.
TEST(GpuAdapters, TwoIdenticalCardsBothTakeTheFirstMatchingDevice) {
    zt::testing::TempMachine m;
    set_machine("dxgi", R"({"adapters": [
      {"description": "AMD Radeon RX 6600", "vendorId": 4098, "deviceId": 29695, "luid": [0, 1]},
      {"description": "AMD Radeon RX 6600", "vendorId": 4098, "deviceId": 29695, "luid": [0, 2]}]})");
    set_machine("devices", R"([
      {"devInst": 5, "class": "Display", "instanceId": "A", "props": {"hardwareIds": ["PCI\\VEN_1002&DEV_73FF"],
       "driverVersion": "31.0.21921.1000", "currentLinkSpeed": 4, "currentLinkWidth": 8, "maxLinkSpeed": 4, "maxLinkWidth": 8}},
      {"devInst": 6, "class": "Display", "instanceId": "B", "props": {"hardwareIds": ["PCI\\VEN_1002&DEV_73FF"],
       "driverVersion": "30.0.0.0", "currentLinkSpeed": 1, "currentLinkWidth": 4, "maxLinkSpeed": 4, "maxLinkWidth": 8}}])");
    auto g = gpu_adapters_list();
    ASSERT_EQ(g.adapters.size(), 2u);
    for (const auto& a : g.adapters) {
        EXPECT_EQ(a.driver_version, "31.0.21921.1000");
        EXPECT_EQ(a.pcie.current_width, 8u);
    }
    // HAGS capability unknown: the three flags stay unknown.
    EXPECT_FALSE(g.adapters[0].hags.supported);
    // The adapter entries carry no wddm27Caps, so the flag must be empty. A false here would be
    // shown as "suportado, desligado" or similar, claiming knowledge that was not obtained.
    EXPECT_FALSE(g.adapters[0].hags.enabled);
}

// Each property is accepted or dropped on its own. The two raw link speeds separate two checks:
// three bytes under type 7 are too short for a 32-bit value, while four bytes under type 16 are
// long enough but of the wrong type. An empty provider counts as absent, not as an empty text.
TEST(GpuAdapters, PropertiesOfAnotherTypeOrTooShortStayAbsent) {
    zt::testing::TempMachine m;
    set_machine("dxgi", R"({"adapters": [{"description": "X", "vendorId": 4318, "deviceId": 9348, "luid": [0, 1]}]})");
    set_machine("devices", R"([
      {"devInst": 5, "class": "Display", "instanceId": "A", "props": {"hardwareIds": ["PCI\\VEN_10DE&DEV_2484"],
       "driverVersion": 5, "driverProvider": "", "driverDate": "ontem",
       "currentLinkSpeed": {"type": 7, "hex": "040000"}, "currentLinkWidth": "16",
       "maxLinkSpeed": {"type": 16, "hex": "04000000"}, "maxLinkWidth": 16}}])");
    auto g = gpu_adapters_list();
    ASSERT_EQ(g.adapters.size(), 1u);
    const auto& a = g.adapters[0];
    EXPECT_FALSE(a.driver_version);
    EXPECT_FALSE(a.driver_provider);
    EXPECT_FALSE(a.driver_date);
    EXPECT_FALSE(a.pcie.current_gen);
    EXPECT_FALSE(a.pcie.current_width);
    EXPECT_FALSE(a.pcie.max_gen);
    // The one well-formed link property survives beside three bad ones, so a reader must not
    // discard the whole link when one field fails.
    EXPECT_EQ(a.pcie.max_width, 16u);

    // Hardware ids that are not a string list never match.
    set_machine("devices", R"([{"devInst": 5, "class": "Display", "instanceId": "A",
       "props": {"hardwareIds": "PCI\\VEN_10DE&DEV_2484", "driverVersion": "1.0"}}])");
    EXPECT_FALSE(gpu_adapters_list().adapters[0].driver_version);
    // No device list at all: no driver fields, the adapter is still listed.
    sim::inject_failure("dev.display_list", 5);
    g = gpu_adapters_list();
    ASSERT_EQ(g.adapters.size(), 1u);
    EXPECT_FALSE(g.adapters[0].driver_version);
}

// Expected outcome for one chain of bridges. behind says that the GPU hangs under a bridge of its
// own vendor; via says that the link figures were taken from such a bridge. via without behind
// makes no sense, but behind without via does: the switch is there and publishes no widths.
struct BridgeCase {
    const char* name;
    bool behind;
    bool via;
    std::optional<uint32_t> current_width;
};

// Chains below the GPU node 20: each case gives the nodes above it.
constexpr const char* kGpuNode = R"({"devInst": 20, "parent": 13, "class": "Display", "instanceId": "GPU",
   "props": {"hardwareIds": ["PCI\\VEN_1002&DEV_73FF&SUBSYS_E4451DA2"], "currentLinkSpeed": 4,
             "currentLinkWidth": 16, "maxLinkSpeed": 4, "maxLinkWidth": 16}})";

// Wraps the GPU node and the given nodes into one JSON array. The nodes must not be empty, or the
// comma would be left dangling, and they must include node 13, the GPU's parent, for the walk to
// have a first step.
std::string chain(const std::string& nodes) { return std::string("[") + kGpuNode + "," + nodes + "]"; }

// The walk goes from the GPU to its parents for as long as the parent is a PCI device of the GPU's
// own vendor, 1002. The link of the topmost such bridge is the card's link to the slot; the GPU's
// own link only reaches the switch.
TEST(GpuAdapters, BoardSwitchWalkClimbsTheVendorsOwnBridges) {
    // Vendor 1022 is not 1002, alike as they look, so the walk ends below this root port.
    const std::string port = R"({"devInst": 10, "instanceId": "PORT", "props": {"hardwareIds": ["PCI\\VEN_1022&DEV_1483"]}})";
    // Every figure but the maximum generation differs from the GPU's Gen4 x16, so the expectations
    // show which node was read.
    const std::string up_with = R"({"devInst": 12, "parent": 10, "instanceId": "UP", "props": {"hardwareIds": ["PCI\\VEN_1002&DEV_1478"],
        "currentLinkSpeed": 3, "currentLinkWidth": 8, "maxLinkSpeed": 4, "maxLinkWidth": 8}})";
    const std::string up_without = R"({"devInst": 12, "parent": 10, "instanceId": "UP", "props": {"hardwareIds": ["PCI\\VEN_1002&DEV_1478"],
        "currentLinkSpeed": 3}})";
    // Publishes no link at all, so a reading taken from the first bridge instead of the topmost
    // one would come out empty.
    const std::string down = R"({"devInst": 13, "parent": 12, "instanceId": "DOWN", "props": {"hardwareIds": ["PCI\\VEN_1002&DEV_1479"]}})";
    // The vendor number is right but the bus prefix is not, so this node checks that the prefix is
    // compared too.
    const std::string acpi = R"({"devInst": 13, "parent": 10, "instanceId": "DOWN", "props": {"hardwareIds": ["ACPI\\VEN_1002&DEV_1479"]}})";
    const std::string other = R"({"devInst": 13, "parent": 10, "instanceId": "DOWN", "props": {"hardwareIds": ["PCI\\VEN_1B21&DEV_1184"]}})";
    // Five vendor bridges in a row: the walk stops at the fourth parent (node 10, x4), below node 9 (x2).
    std::string five;
    // Builds nodes 13 down to 9, each the child of the next, and leaves out the parent and the
    // trailing comma for the last. The widths reveal where the walk ended: a limit of three
    // parents would read x1 from node 11, four reads x4 from node 10, five would read x2 from node
    // 9.
    for (int n = 13; n >= 9; --n) {
        const int width = n == 10 ? 4 : n == 9 ? 2 : 1;
        five += fmt::format(
            R"({{"devInst": {}, {} "instanceId": "B{}", "props": {{"hardwareIds": ["PCI\\VEN_1002&DEV_0001"],
                "currentLinkSpeed": 2, "currentLinkWidth": {}, "maxLinkSpeed": 4, "maxLinkWidth": 16}}}}{})",
            n, n > 9 ? fmt::format(R"("parent": {},)", n - 1) : std::string(), n, width, n > 9 ? "," : "");
    }

    // Entry i belongs to docs[i] below, so both arrays must keep the same order. A width of 16
    // means that the GPU's own reading was left in place.
    const BridgeCase cases[] = {
        {"upstream publishes widths", true, true, 8},
        {"upstream without widths", true, false, 16},
        {"bridge of another vendor", false, false, 16},
        {"id not on the PCI bus", false, false, 16},
    };
    const std::string docs[] = {chain(port + "," + up_with + "," + down), chain(port + "," + up_without + "," + down),
                                chain(port + "," + other), chain(port + "," + acpi)};
    zt::testing::TempMachine m;
    set_machine("dxgi", R"({"adapters": [{"description": "AMD Radeon RX 6600", "vendorId": 4098, "deviceId": 29695, "luid": [0, 1]}]})");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        set_machine("devices", docs[i]);
        const auto g = gpu_adapters_list();
        ASSERT_EQ(g.adapters.size(), 1u);
        const auto& p = g.adapters[0].pcie;
        EXPECT_EQ(p.behind_board_switch, cases[i].behind);
        EXPECT_EQ(p.via_board_switch, cases[i].via);
        EXPECT_EQ(p.current_width, cases[i].current_width);
        // The link is replaced as a whole, not just its current width: generation 4 becomes 3 and
        // maximum width 16 becomes 8.
        if (cases[i].via) {
            EXPECT_EQ(p.current_gen, 3u);
            EXPECT_EQ(p.max_width, 8u);
        }
    }
    SCOPED_TRACE("five vendor bridges");
    set_machine("devices", chain(five));
    const auto g = gpu_adapters_list();
    const auto& p = g.adapters[0].pcie;
    EXPECT_TRUE(p.behind_board_switch);
    EXPECT_TRUE(p.via_board_switch);
    EXPECT_EQ(p.current_width, 4u);
}

// The failure is aimed at luid 0:7, high part then low part, which is this adapter's. Its
// wddm27Caps of 3 would say supported and enabled, but the query fails, so supported stays empty
// and the row falls back to HwSchMode, where 2 means on.
TEST(GpuAdapters, SchedulingFallsBackToTheRegistryWhenTheCapabilityQueryFails) {
    zt::testing::TempMachine m;
    set_machine("dxgi", R"({"adapters": [{"description": "X", "vendorId": 4318, "deviceId": 1, "luid": [0, 7], "wddm27Caps": 3}]})");
    const std::string key = "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers";
    ASSERT_TRUE(reg::create_key(reg::Hive::LocalMachine, key));
    ASSERT_TRUE(reg::set_value(reg::Hive::LocalMachine, key, "HwSchMode", reg::Value::dword(2)));
    sim::inject_failure("d3dkmt.query", 0xC00000BB, "0:7");
    const auto g = gpu_adapters_list();
    ASSERT_EQ(g.adapters.size(), 1u);
    EXPECT_FALSE(g.adapters[0].hags.supported);
    EXPECT_EQ(g.adapters[0].hags.registry_mode, 2u);
    // Both catalogue pointers may be null. The rows are then built from the machine's facts alone.
    const auto s = gpu_section(g, nullptr, nullptr);
    EXPECT_EQ(s.items[4].label, "HAGS");
    EXPECT_EQ(s.items[4].value, "ligado (registro)");
}

// Fills in only what the model and memory rows need and leaves driver, link and scheduling empty
// for each test to set. The vendor name goes through gpu_vendor_name, so expected texts such as
// "(NVIDIA)" cover that mapping too. The ull suffix matters: 8 GiB does not fit in 32 bits.
GpuAdapter adapter(std::string description, uint32_t vendor, uint32_t device) {
    GpuAdapter a;
    a.description = std::move(description);
    a.vendor_id = vendor;
    a.device_id = device;
    a.vendor_name = std::string(gpu_vendor_name(vendor));
    a.dedicated_vram_bytes = 8ull << 30;
    return a;
}

// Takes the current pair before the maximum pair, generation before width: link(1, 8, 4, 16) is
// Gen1 x8 out of Gen4 x16.
PcieLink link(uint32_t cg, uint32_t cw, uint32_t mg, uint32_t mw) {
    PcieLink l;
    l.current_gen = cg;
    l.current_width = cw;
    l.max_gen = mg;
    l.max_width = mw;
    return l;
}

// Expected whenever a link was measured, even at Gen4 or at full width; further sentences are
// added after it.
constexpr std::string_view kIdle =
    "Leitura em repouso: o link cai para Gen1 por ASPM. R-PCIE-DEGRADED só avalia sob carga 3D ≥ 50%.";

// Only widths decide the status, because the generation drops at rest: Gen1 x16 out of Gen4 x16 is
// Ok. A narrower link is Ok only if the processor explains it: x8 equals the smaller of 16 card
// lanes and 8 processor lanes, while x4 falls short of it and gives Info. With no processor entry,
// x8 gives Info as well.
TEST(GpuSection, LinkStatusByWidthsAgainstTheProcessorsLanes) {
    CpuEntry x8;
    x8.max_gpu_lanes = 8;
    CpuEntry x16;
    x16.max_gpu_lanes = 16;
    struct Case {
        const char* name;
        std::optional<PcieLink> link;
        const CpuEntry* cpu;
        bool via;
        const char* value;
        Severity status;
        std::string note;
    };
    const Case cases[] = {
        {"nothing published", std::nullopt, &x16, false, "não exposto pelo driver", Severity::Unknown, ""},
        {"x8 on x16 under an x8 processor", link(1, 8, 4, 16), &x8, false, "Gen1 x8 (máx. Gen4 x16)", Severity::Ok,
         std::string(kIdle) + " x8 é o máximo entregue por este CPU: não é degradação."},
        {"x8 on x16, processor unknown", link(1, 8, 4, 16), nullptr, false, "Gen1 x8 (máx. Gen4 x16)", Severity::Info,
         std::string(kIdle)},
        {"x8 on x16 under an x16 processor", link(4, 8, 4, 16), &x16, false, "Gen4 x8 (máx. Gen4 x16)", Severity::Info,
         std::string(kIdle)},
        {"full width", link(1, 16, 4, 16), &x16, false, "Gen1 x16 (máx. Gen4 x16)", Severity::Ok, std::string(kIdle)},
        {"x4 under an x8 processor", link(1, 4, 4, 16), &x8, false, "Gen1 x4 (máx. Gen4 x16)", Severity::Info,
         std::string(kIdle)},
        {"read through the switch", link(4, 16, 4, 16), nullptr, true, "Gen4 x16 (máx. Gen4 x16)", Severity::Ok,
         std::string(kIdle) + " Lido na porta upstream do switch interno da placa (link real do slot)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GpuFacts g;
        g.adapters.push_back(adapter("NVIDIA GeForce RTX 3070", 0x10DE, 0x2484));
        g.single_adapter = true;
        if (c.link) g.adapters[0].pcie = *c.link;
        // Set after the link on purpose: assigning the whole PcieLink above would overwrite the
        // switch flags.
        g.adapters[0].pcie.via_board_switch = c.via;
        g.adapters[0].pcie.behind_board_switch = c.via;
        const auto s = gpu_section(g, nullptr, c.cpu);
        const auto& i = item(s, "Link PCIe");
        EXPECT_EQ(i.value, c.value);
        EXPECT_EQ(i.status, c.status);
        EXPECT_EQ(i.note.value_or(""), c.note);
        EXPECT_EQ(i.source, "D-07");
    }
}

// When the slot could not be read, the row gives an expectation: the smaller of card and
// processor, separately for lanes and generation, using whichever sides are known. Card Gen4 x16
// with a Gen4 x8 processor gives Gen4 x8; with a processor known only as Gen3 it gives Gen3 x16.
// The status stays Unknown throughout, since an expectation is not a measurement.
TEST(GpuSection, LinkBehindAnUnmeasuredSwitchFromTheCatalogue) {
    HwCatalog cat;
    GpuEntry chip;
    chip.native_lanes = 16;
    chip.native_gen = 4;
    // Catalogue keys are vendor and device as four upper-case hexadecimal digits each, joined by a
    // colon.
    cat.gpu_db["1002:73BF"] = chip;
    GpuEntry lanes_only;
    lanes_only.native_lanes = 8;
    cat.gpu_db["1002:73FF"] = lanes_only;
    CpuEntry cpu;
    cpu.max_gpu_lanes = 8;
    cpu.max_gpu_gen = 4;
    CpuEntry gen3;
    gen3.max_gpu_gen = 3;
    // Has no full stop because the internal link's figures, when published, follow in parentheses
    // before the sentence ends.
    const std::string lead =
        "A GPU fica atrás de um switch PCIe interno da placa; o Windows só publica o link interno GPU↔switch";
    const std::string tail = "Medição real do slot: ADLX (fase 2) ou GPU-Z. R-PCIE-DEGRADED não avalia esta GPU.";
    struct Case {
        const char* name;
        uint32_t device;
        const HwCatalog* cat;
        const CpuEntry* cpu;
        bool internal_link;
        const char* value;
        std::string note;
    };
    const Case cases[] = {
        {"Gen4 x16 card under a Gen4 x8 processor", 0x73BF, &cat, &cpu, true, "esperado Gen4 x8 (slot não medido)",
         lead + " (Gen4 x16, sempre o máximo). Esperado pelo catálogo: placa x16, CPU x8. " + tail},
        {"card alone, processor's generation lower", 0x73BF, &cat, &gen3, false, "esperado Gen3 x16 (slot não medido)",
         lead + ". Esperado pelo catálogo: placa x16. " + tail},
        {"card lanes only, processor unknown", 0x73FF, &cat, nullptr, false, "esperado x8 (slot não medido)",
         lead + ". Esperado pelo catálogo: placa x8. " + tail},
        {"card unknown, processor known", 0x7480, &cat, &cpu, false, "esperado Gen4 x8 (slot não medido)",
         lead + ". Esperado pelo catálogo: CPU x8. " + tail},
        {"no catalogue", 0x73BF, nullptr, nullptr, true, "slot não medido",
         lead + " (Gen4 x16, sempre o máximo). " + tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GpuFacts g;
        g.adapters.push_back(adapter("AMD Radeon RX 6800", 0x1002, c.device));
        if (c.internal_link) g.adapters[0].pcie = link(4, 16, 4, 16);
        g.adapters[0].pcie.behind_board_switch = true;
        const auto s = gpu_section(g, c.cat, c.cpu);
        const auto& i = item(s, "Link PCIe");
        EXPECT_EQ(i.value, c.value);
        EXPECT_EQ(i.status, Severity::Unknown);
        EXPECT_EQ(i.note.value_or(""), c.note);
    }
}

// Each adapter gives five rows, and a single adapter adds the topology row: 5 + 1 = 6 against 2 ×
// 5 = 10. With several adapters the labels gain a "GPU n · " prefix counted from 1, so code that
// looks up rows by label must allow for both forms.
TEST(GpuSection, RowsOfOneAndOfSeveralAdapters) {
    GpuFacts one;
    auto a = adapter("NVIDIA GeForce RTX 3070", 0x10DE, 0x2484);
    a.driver_version = "31.0.15.5222";
    a.driver_date = "2024-03-18";
    a.driver_provider = "NVIDIA";
    one.adapters.push_back(a);
    one.single_adapter = true;
    auto s = gpu_section(one, nullptr, nullptr);
    ASSERT_EQ(s.items.size(), 6u);
    EXPECT_EQ(s.items[0].label, "Modelo");
    EXPECT_EQ(s.items[0].value, "NVIDIA GeForce RTX 3070 (NVIDIA)");
    EXPECT_EQ(s.items[0].source, "D-04");
    EXPECT_EQ(s.items[1].value, "8.0 GB");
    EXPECT_EQ(s.items[2].value, "31.0.15.5222 · 2024-03-18");
    EXPECT_EQ(s.items[2].note, "Provedor: NVIDIA");
    EXPECT_EQ(s.items[2].source, "D-05");
    EXPECT_EQ(s.items[4].value, "padrão do driver");
    EXPECT_EQ(s.items[4].note, "Somente leitura. Desligar por padrão é proibido (L-19).");
    EXPECT_EQ(s.items[5].label, "Topologia");
    EXPECT_EQ(s.items[5].value, "Adaptador único: display, encoder e compositor na mesma GPU");
    EXPECT_EQ(s.items[5].status, Severity::Info);
    EXPECT_EQ(s.items[5].source, "D-03");
    // An unknown row does not outrank an Info row when the section's own status is worked out.
    EXPECT_EQ(s.status, Severity::Info);  // the link row is unknown, the topology info

    GpuFacts two;
    auto igpu = adapter("Intel(R) UHD Graphics 770", 0x8086, 0xA780);
    igpu.driver_version = "31.0.101.4502";  // no date: the version alone
    two.adapters = {a, igpu};
    s = gpu_section(two, nullptr, nullptr);
    ASSERT_EQ(s.items.size(), 10u);
    EXPECT_EQ(s.items.front().label, "GPU 1 · Modelo");
    EXPECT_EQ(s.items.back().label, "GPU 2 · HAGS");
    EXPECT_EQ(item(s, "GPU 2 · Driver").value, "31.0.101.4502");
    EXPECT_FALSE(item(s, "GPU 2 · Driver").note);

    GpuFacts none;
    // The enumeration error ends up as the note of the only row, which keeps the section from
    // being empty.
    none.error = "DXGI: falhou (0x887A0001)";
    s = gpu_section(none, nullptr, nullptr);
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(s.items[0].label, "Adaptadores");
    EXPECT_EQ(s.items[0].value, "Nenhum adaptador físico encontrado");
    EXPECT_EQ(s.items[0].status, Severity::Unknown);
    EXPECT_EQ(s.items[0].note, "DXGI: falhou (0x887A0001)");

    GpuFacts basic;
    basic.adapters.push_back(adapter("Microsoft Basic Display Adapter", 0x1414, 0x8C));
    basic.single_adapter = true;
    s = gpu_section(basic, nullptr, nullptr);
    EXPECT_EQ(item(s, "Modelo").value, "Microsoft Basic Display Adapter (Microsoft)");
    EXPECT_EQ(item(s, "Driver").value, "não identificado");
    EXPECT_EQ(item(s, "Driver").status, Severity::Unknown);
    EXPECT_EQ(item(s, "Topologia").status, Severity::Info);
}

// The sources are tried in a fixed order. A known lack of support wins even over registry mode 2;
// next comes the live enabled flag, which beats a contrary registry mode; only when that flag is
// empty does the registry decide, 2 for on and 1 for off. Anything else is the driver's default.
TEST(GpuSection, SchedulingValues) {
    // The return type deduces to a plain string, so the value is copied out before the temporary
    // section is destroyed.
    auto h = [](std::optional<bool> sup, std::optional<bool> on, std::optional<uint32_t> mode) {
        GpuFacts g;
        g.adapters.push_back(adapter("X", 0x10DE, 1));
        g.adapters[0].hags.supported = sup;
        g.adapters[0].hags.enabled = on;
        g.adapters[0].hags.registry_mode = mode;
        return item(gpu_section(g, nullptr, nullptr), "HAGS").value;
    };
    EXPECT_EQ(h(false, std::nullopt, 2), "não suportado");
    EXPECT_EQ(h(true, true, 1), "ativo");
    EXPECT_EQ(h(true, false, 2), "suportado, desligado");
    EXPECT_EQ(h(true, std::nullopt, 2), "ligado (registro)");
    EXPECT_EQ(h(std::nullopt, std::nullopt, 2), "ligado (registro)");
    EXPECT_EQ(h(std::nullopt, std::nullopt, 1), "desligado (registro)");
    EXPECT_EQ(h(std::nullopt, std::nullopt, 0), "padrão do driver");
    EXPECT_EQ(h(std::nullopt, std::nullopt, std::nullopt), "padrão do driver");
}

// The day is passed in, so ages are exact and do not depend on the clock. The basic adapter has no
// driver date and still gives a warning: that check does not need one.
TEST(GpuDriverFinding, BasicAdapterAndDriverAge) {
    const int64_t today = *cal::days_from_civil(2026, 3, 5);
    auto basic = adapter("Microsoft Basic Display Adapter", 0x1414, 0x8C);
    auto f = gpu_driver_finding(basic, today);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->rule_id, "R-GPU-DRIVER");
    EXPECT_EQ(f->severity, Severity::Warning);
    EXPECT_EQ(f->title, "Placa de vídeo sem driver");
    EXPECT_TRUE(f->recommended.empty());

    // Builds the date from an age in days. The zero padding is required, because an unpadded date
    // is rejected and the finding would silently vanish.
    auto dated = [&](uint32_t vendor, int64_t age) {
        auto a = adapter("Placa", vendor, 1);
        const auto d = cal::civil_from_days(today - age);
        a.driver_date = fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
        return gpu_driver_finding(a, today);
    };
    EXPECT_FALSE(dated(0x10DE, 180));
    // 181 days is the first age reported. Whole 30-day months fit both titles: 181 / 30 gives 6
    // and 400 / 30 gives 13.
    f = dated(0x10DE, 181);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->severity, Severity::Info);
    EXPECT_EQ(f->title, "Driver de vídeo com 6 meses");
    f = dated(0x10DE, 400);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->title, "Driver de vídeo com 13 meses");
    EXPECT_EQ(f->detail,
              "Placa com driver de 2025-01-29. Driver novo traz correções de desempenho para jogos recentes. Baixe em "
              "www.nvidia.com/pt-br/drivers/.");
    EXPECT_NE(dated(0x1002, 400)->detail.find("Baixe em www.amd.com/"), std::string::npos);
    EXPECT_NE(dated(0x8086, 400)->detail.find("Baixe em www.intel.com.br › suporte › assistente de driver."),
              std::string::npos);
    // A vendor without a download address of its own gets the general wording, not an empty one.
    EXPECT_NE(dated(0x5143, 400)->detail.find("Baixe em site do fabricante da placa de vídeo."), std::string::npos);

    // Each text breaks a different rule: missing padding, month 13, ten characters without
    // separators, letters in the digit places, and no day. An unreadable date means an unknown
    // age, so there is no finding.
    for (const char* bad : {"2024-3-1", "2024-13-01", "20240301xx", "abcd-ef-gh", "2024-03"}) {
        auto a = adapter("Placa", 0x10DE, 1);
        a.driver_date = bad;
        EXPECT_FALSE(gpu_driver_finding(a, today)) << bad;
    }
    EXPECT_FALSE(gpu_driver_finding(adapter("Placa", 0x10DE, 1), today));  // no date
}

}  // namespace
}  // namespace zt::scan
