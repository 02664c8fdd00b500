/*
 * Tests the disk code from the bytes up to the finished rows. The parser tests write fields into
 * buffers at fixed offsets and then spoil them with short lengths, bad offsets and missing values.
 * The probe tests run against a simulated machine described in JSON, switching administrator
 * rights and injecting errors into single calls. The section tests skip the probe and fill
 * DiskFacts by hand, so labels, statuses and notes are checked without a device.
 */
#include "agent/scan/disks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "agent/scan/hw_test_util.h"
#include "common/le_bytes.h"
#include "platform/storage.h"
#include "tests/support/temp_machine.h"

namespace zt::scan {
namespace {

using testing::set_admin;
using testing::set_machine;

// T fixes how many bytes are written, so the calls name it explicitly; a plain literal would
// otherwise be written as a 4-byte int.
template <class T>
void put(std::span<std::byte> b, size_t at, T v) {
    le::write<T>(b, at, v);
}

TEST(DiskBus, NamesByBusType) {
    // Includes the gaps at 4 to 6 and 9 and codes beyond the last known one, so a shifted case
    // label would be noticed.
    const std::pair<uint32_t, std::string_view> table[] = {
        {0, "Outro"},  {1, "SCSI"},    {2, "ATAPI"},   {3, "ATA"},   {4, "Outro"},          {5, "Outro"},
        {6, "Outro"},  {7, "USB"},     {8, "RAID"},    {9, "Outro"}, {10, "SAS"},           {11, "SATA"},
        {12, "SD"},    {13, "MMC"},    {14, "Virtual"}, {15, "Virtual"}, {16, "Storage Spaces"}, {17, "NVMe"},
        {18, "SCM"},   {19, "UFS"},    {20, "Outro"},  {0x7F, "Outro"}};
    for (const auto& [code, name] : table) EXPECT_EQ(disk_bus_name(code), name) << code;
}

TEST(StorageDescriptor, TextsAtTheirOffsetsWithinTheAnswer) {
    std::vector<std::byte> b(64);
    put<uint8_t>(b, 10, 1);
    put<uint32_t>(b, 28, 7);
    // The vendor fills 6 bytes and a zero follows, which puts the product at 40 + 7 = 47. The
    // array's own terminating zero is left out of the copy.
    const char texts[] = "  WD  \0Elements 25A2\xff";  // vendor padded; product runs to the end, one bad byte
    std::memcpy(b.data() + 40, texts, sizeof texts - 1);
    put<uint32_t>(b, 12, 40);  // vendor
    put<uint32_t>(b, 16, 47);  // product, no terminating zero before the end
    put<uint32_t>(b, 20, 64);  // revision at the end of the answer: empty
    // Cuts the answer to 61 bytes, right after the bad byte. The product then has to stop at the
    // end of the span, and revision offset 64 lies outside it.
    b.resize(40 + sizeof texts - 1);
    b.resize(b.size());
    auto d = parse_storage_descriptor(b);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->removable);
    EXPECT_EQ(d->bus_type, 7u);
    EXPECT_EQ(d->vendor, "WD");
    // The stray 0xFF comes out as the UTF-8 replacement character, so the text stays valid for
    // display.
    EXPECT_EQ(d->product, "Elements 25A2\xEF\xBF\xBD");
    EXPECT_EQ(d->revision, "");

    // One byte less than the fixed fields need, so there is no descriptor at all rather than a
    // partly filled one.
    EXPECT_FALSE(parse_storage_descriptor(std::span<const std::byte>(b).first(31)));
    // Offsets far past the answer read as empty texts.
    put<uint32_t>(b, 12, 0xFFFFFFFF);
    put<uint32_t>(b, 16, 0);
    // Exactly 32 bytes pass. The vendor offset is out of range and the product offset is 0, the
    // two ways a text can be absent.
    d = parse_storage_descriptor(std::span<const std::byte>(b).first(32));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->vendor, "");
    EXPECT_EQ(d->product, "");
}

// A valid log with a different value in nearly every field, so that reading at a wrong offset
// shows up as a wrong number. Other tests reuse it as the content of an answer.
std::array<std::byte, 512> health_log() {
    std::array<std::byte, 512> log{};
    put<uint8_t>(log, 0, 0x04);
    put<uint16_t>(log, 1, 318);  // kelvin
    put<uint8_t>(log, 3, 100);
    put<uint8_t>(log, 4, 10);
    put<uint8_t>(log, 5, 7);
    // 2000000 units times 512000 bytes are 1.024e12 bytes, hence the 1.024 TB expected below.
    put<uint64_t>(log, 48, 2000000);  // data units written, low half
    put<uint64_t>(log, 56, 0);
    put<uint64_t>(log, 112, 1500);
    put<uint64_t>(log, 120, 1);  // high half of power cycles, ignored
    put<uint64_t>(log, 128, 4321);
    put<uint64_t>(log, 144, 42);
    put<uint64_t>(log, 160, 3);
    return log;
}

TEST(NvmeHealthLog, FieldsAtTheirOffsets) {
    auto log = health_log();
    auto h = parse_nvme_health_log(log);
    EXPECT_EQ(h.critical_warning, 4u);
    EXPECT_EQ(h.temperature_c, 45);
    EXPECT_EQ(h.available_spare_pct, 100u);
    EXPECT_EQ(h.available_spare_threshold_pct, 10u);
    EXPECT_EQ(h.percentage_used, 7u);
    EXPECT_DOUBLE_EQ(h.data_written_tb, 1.024);  // 2 000 000 units of 512 000 bytes
    EXPECT_EQ(h.power_cycles, 1500u);
    EXPECT_EQ(h.power_on_hours, 4321u);
    EXPECT_EQ(h.unsafe_shutdowns, 42u);
    EXPECT_EQ(h.media_errors, 3u);

    put<uint16_t>(log, 1, 0);  // no temperature reported
    put<uint16_t>(log, 1, 0);
    // The low half still holds 2000000, so the expected value checks that both halves are added
    // together.
    put<uint64_t>(log, 56, 1);  // 2^64 more units in the high half
    h = parse_nvme_health_log(log);
    EXPECT_EQ(h.temperature_c, 0);
    EXPECT_DOUBLE_EQ(h.data_written_tb, (18446744073709551616.0 + 2000000.0) * 512000.0 / 1e12);
    put<uint16_t>(log, 1, 200);  // below zero Celsius
    EXPECT_EQ(parse_nvme_health_log(log).temperature_c, -73);
}

// Builds an answer whose record starts at byte 8, with the log's offset at byte 16 of the record
// and its length at byte 20. The two are written as given, even when they make no sense.
std::vector<std::byte> answer(uint32_t offset, uint32_t length, size_t size = 560) {
    std::vector<std::byte> b(size);
    put<uint32_t>(b, 8 + 16, offset);
    put<uint32_t>(b, 8 + 20, length);
    const auto log = health_log();
    // The log is copied when it fits, so the false offsets of the refused cases do not write
    // outside the vector. The sum is done in size_t so that a large offset does not wrap.
    if (8 + size_t{offset} + 512 <= b.size()) std::memcpy(b.data() + 8 + offset, log.data(), 512);
    return b;
}

TEST(NvmeAnswer, AcceptedOnlyWhenTheWholeLogCameBack) {
    auto ok = answer(40, 512);
    auto h = parse_nvme_answer(ok, 560);
    ASSERT_EQ(h.kind, DiskHealth::Kind::Nvme);
    EXPECT_EQ(h.nvme.power_on_hours, 4321u);
    // More bytes claimed than the buffer holds count as 560.
    EXPECT_EQ(parse_nvme_answer(ok, 100000).kind, DiskHealth::Kind::Nvme);

    struct Case {
        const char* name;
        std::vector<std::byte> buffer;
        uint32_t returned;
    };
    // Each case breaks one condition of the valid answer. Offset 41 needs 41 + 520 = 561 bytes and
    // misses by one, while 0xFFFFFFF0 would slip through if the sum were done in 32 bits.
    const Case truncated[] = {
        {"one byte short", answer(40, 512), 559},
        {"log shorter than 512", answer(40, 511), 560},
        {"offset past the buffer", answer(41, 512), 560},
        {"hostile offset", answer(0xFFFFFFF0u, 512), 560},
        {"header only", answer(40, 512), 20},
        {"nothing", {}, 0},
    };
    for (const auto& c : truncated) {
        h = parse_nvme_answer(c.buffer, c.returned);
        EXPECT_EQ(h.kind, DiskHealth::Kind::Unavailable) << c.name;
        EXPECT_EQ(h.reason, "resposta NVMe truncada") << c.name;
    }
}

// An NVMe drive with a log, a SATA drive with empty texts and no size, and a plain SATA drive.
// Number 1 is absent on purpose.
constexpr const char* kDisks = R"([
  {"number": 0, "productId": "Samsung SSD 980 PRO 1TB", "revision": "5B2QGXA7", "busType": 17,
   "sizeBytes": 1000204886016,
   "nvmeLog": {"criticalWarning": 0, "temperatureK": 311, "availableSpare": 100, "availableSpareThreshold": 10,
               "percentageUsed": 2, "dataUnitsWritten": 39062500, "powerCycles": 900, "powerOnHours": 5120,
               "unsafeShutdowns": 31, "mediaErrors": 0}},
  {"number": 2, "vendorId": "", "productId": "", "revision": "", "busType": 11, "sizeBytes": 0},
  {"number": 3, "productId": "ST2000DM008-2FR102", "revision": "0001", "busType": 11,
   "sizeBytes": 2000398934016, "seekPenalty": true}])";

// Probes the same machine twice. A standard user still gets model, bus and size of the NVMe drive,
// and only its health depends on the rights.
TEST(DiskProbe, StandardUserAndAdministrator) {
    zt::testing::TempMachine m;
    set_machine("disks", kDisks);
    set_admin(false);
    auto disks = disk_probe();
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[0].index, 0u);
    EXPECT_EQ(disks[0].model, "Samsung SSD 980 PRO 1TB");
    EXPECT_EQ(disks[0].bus, "NVMe");
    EXPECT_EQ(disks[0].size_bytes, 1000204886016u);
    EXPECT_EQ(disks[0].smart.kind, DiskHealth::Kind::RequiresAdmin);
    EXPECT_EQ(disks[1].index, 2u);  // number 1 is a gap
    // The empty product text is replaced by a name made from the drive number, not from the
    // position in the list.
    EXPECT_EQ(disks[1].model, "Disco 2");
    EXPECT_EQ(disks[1].bus, "SATA");
    EXPECT_EQ(disks[1].size_bytes, 0u);
    EXPECT_EQ(disks[1].smart.kind, DiskHealth::Kind::NotNvme);
    EXPECT_EQ(disks[2].firmware, "0001");
    // At this point no disk has an NVMe reading; the SATA drives alone would be enough to need
    // CIM.
    EXPECT_TRUE(disks_need_cim(disks));

    set_admin(true);
    disks = disk_probe();
    ASSERT_EQ(disks[0].smart.kind, DiskHealth::Kind::Nvme);
    // 311 kelvin minus 273 gives 38, and 39062500 units of 512000 bytes give the 20.0 TB below.
    EXPECT_EQ(disks[0].smart.nvme.temperature_c, 38);
    EXPECT_DOUBLE_EQ(disks[0].smart.nvme.data_written_tb, 20.0);
    EXPECT_EQ(disks[0].smart.nvme.power_on_hours, 5120u);

    // Replaces the machine's disks while the administrator rights stay on, so the single NVMe
    // drive is read and nothing is left for CIM to answer.
    set_machine("disks", R"([{"number": 0, "productId": "X", "busType": 17}])");
    EXPECT_FALSE(disks_need_cim(disk_probe()));
}

// Separates failures that drop a drive from those that only cost its health: a drive is lost when
// the first open fails or the descriptor is too short, but not when the later steps fail.
TEST(DiskProbe, FailuresBecomeHealthKindsOrLeaveTheDriveOut) {
    zt::testing::TempMachine m;
    set_machine("disks", R"([{"number": 0, "productId": "NVMe A", "busType": 17},
                             {"number": 1, "productId": "NVMe B", "busType": 17},
                             {"number": 2, "productId": "NVMe C", "busType": 17,
                              "nvmeAnswerHex": "3000000030000000030000000200000002000000000000002800000000020000"},
                             {"number": 3, "productId": "Left out", "busType": 11},
                             {"number": 4, "productId": "Short", "busType": 11, "descriptorHex": "2800000028000000"}])");
    set_admin(true);
    // Hits the second open, the one for reading, so drive 0 has its descriptor by then and stays
    // in the list.
    sim::inject_failure("storage.open", 21, "PhysicalDrive0 read");
    // Fails the health query alone. The descriptor query on the same drive still works, which is
    // why drive 1 is expected in the result.
    sim::inject_failure("storage.control", 1117, "PhysicalDrive1 prop 50");
    sim::inject_failure("storage.open", 2, "PhysicalDrive3");
    auto disks = disk_probe();
    ASSERT_EQ(disks.size(), 3u);  // 3 cannot be opened, 4 answers fewer than 32 bytes
    EXPECT_EQ(disks[0].smart.kind, DiskHealth::Kind::Unavailable);
    EXPECT_EQ(disks[0].smart.reason, "CreateFileW: erro 21");
    EXPECT_EQ(disks[1].smart.reason, "IOCTL_STORAGE_QUERY_PROPERTY: erro 1117");
    EXPECT_EQ(disks[2].smart.reason, "resposta NVMe truncada");

    // Needed before the next step, as the earlier error on drive 1's health query would otherwise
    // still be set.
    sim::clear_failures();
    // Error 5 is access denied. Arriving from the query instead of the open, it must give
    // RequiresAdmin all the same.
    sim::inject_failure("storage.control", 5, "PhysicalDrive1 prop 50");
    EXPECT_EQ(disk_probe()[1].smart.kind, DiskHealth::Kind::RequiresAdmin);
    // A failed geometry query keeps the drive and leaves its size at 0.
    sim::inject_failure("storage.control", 1, "PhysicalDrive0 geometry");
    EXPECT_EQ(disk_probe()[0].size_bytes, 0u);
}

// A disk as the probe would return it, without a CIM value, so the row's status can come from the
// given figures alone.
DiskFacts nvme_disk(NvmeHealth n) {
    DiskFacts d;
    d.index = 0;
    d.model = "Samsung SSD 980 PRO 1TB";
    d.bus = "NVMe";
    d.firmware = "5B2QGXA7";
    d.size_bytes = 1000204886016;
    d.smart.kind = DiskHealth::Kind::Nvme;
    d.smart.nvme = n;
    return d;
}

TEST(StorageSection, NvmeHealthRow) {
    NvmeHealth n;
    n.temperature_c = 38;
    n.percentage_used = 2;
    n.available_spare_pct = 100;
    // Shows the rounding to one decimal: 20.04 prints as 20.0.
    n.data_written_tb = 20.04;
    n.power_on_hours = 5120;
    n.unsafe_shutdowns = 31;
    auto s = storage_section({nvme_disk(n)});
    // One disk gives two rows, identity first and health second, which is why the checks below
    // look at index 1 for the health.
    ASSERT_EQ(s.items.size(), 2u);
    EXPECT_EQ(s.items[0].label, "Disco 0 · Samsung SSD 980 PRO 1TB");
    EXPECT_EQ(s.items[0].value, "931.5 GB · NVMe · fw 5B2QGXA7");
    EXPECT_EQ(s.items[0].source, "D-11");
    EXPECT_EQ(s.items[1].label, "Disco 0 · Samsung SSD 980 PRO 1TB · saúde");
    EXPECT_EQ(s.items[1].value,
              "38 °C · 2% usado · reserva 100% · 20.0 TB gravados · 5120 h ligado · 31 desligamentos inseguros");
    EXPECT_EQ(s.items[1].status, Severity::Ok);
    EXPECT_EQ(s.items[1].note, "Indicadores do protocolo NVMe (log 0x02).");

    struct Case {
        uint8_t warning;
        uint64_t media;
        uint8_t used;
        Severity status;
        const char* note;
    };
    const char* tail = " — indicador do protocolo NVMe, ainda sem regra R-* no catálogo.";
    // Covers the limits one by one: 100% used is already a warning, while with 99% the media
    // errors alone cause it. The last case has every sign at once and fixes both the order of the
    // notes and the rank of Critical.
    const Case cases[] = {
        {0, 0, 100, Severity::Warning, "vida útil nominal esgotada"},
        {0, 5, 99, Severity::Warning, "5 erros de mídia"},
        {0x0A, 0, 0, Severity::Critical, "Critical Warning = 0x0A"},
        {0x01, 2, 120, Severity::Critical, "Critical Warning = 0x01; 2 erros de mídia; vida útil nominal esgotada"},
    };
    for (const auto& c : cases) {
        // n is shared by all rounds, so the three fields are set anew each time and nothing
        // carries over from the case before.
        n.critical_warning = c.warning;
        n.media_errors = c.media;
        n.percentage_used = c.used;
        s = storage_section({nvme_disk(n)});
        EXPECT_EQ(s.items[1].status, c.status) << c.note;
        EXPECT_EQ(s.items[1].note, std::string(c.note) + tail);
        // The section as a whole must take the health row's status, although its first row is Ok.
        EXPECT_EQ(s.status, c.status);
    }
}

TEST(StorageSection, OtherKindsWithTheHealthWindowsReports) {
    struct Case {
        DiskHealth::Kind kind;
        std::optional<uint16_t> cim;
        const char* value;
        Severity status;
        std::optional<std::string> note;
    };
    const std::string admin_note =
        "O MVP roda como usuário padrão. O serviço elevado (Handoff item 1) fará esta leitura.";
    // Pairs the kinds without an NVMe reading with CIM codes. Code 5 and a missing code must both
    // leave the text without a suffix and the status Unknown.
    const Case cases[] = {
        {DiskHealth::Kind::NotNvme, 0, "SMART ATA fora do escopo da D-11 · CIM: saudável", Severity::Ok, std::nullopt},
        {DiskHealth::Kind::NotNvme, std::nullopt, "SMART ATA fora do escopo da D-11", Severity::Unknown, std::nullopt},
        {DiskHealth::Kind::RequiresAdmin, 1, "SMART requer administrador · CIM: alerta", Severity::Warning, admin_note},
        {DiskHealth::Kind::RequiresAdmin, 5, "SMART requer administrador", Severity::Unknown, admin_note},
        {DiskHealth::Kind::Unavailable, 2, "SMART indisponível · CIM: não saudável", Severity::Critical,
         std::string("resposta NVMe truncada")},
    };
    for (const auto& c : cases) {
        DiskFacts d;
        d.index = 1;
        d.model = "ST2000DM008-2FR102";
        d.bus = "SATA";
        d.smart.kind = c.kind;
        // Set for every case although it belongs to Unavailable, so the expected notes also prove
        // that the other kinds do not show it.
        d.smart.reason = "resposta NVMe truncada";
        d.cim_health = c.cim;
        const auto s = storage_section({d});
        EXPECT_EQ(s.items[1].value, c.value);
        EXPECT_EQ(s.items[1].status, c.status) << c.value;
        EXPECT_EQ(s.items[1].note, c.note) << c.value;
    }
    // An empty list must still give one row. The size is asserted first because the checks below
    // index into the rows.
    const auto none = storage_section({});
    ASSERT_EQ(none.items.size(), 1u);
    EXPECT_EQ(none.items[0].label, "Discos");
    EXPECT_EQ(none.items[0].value, "nenhum disco físico acessível");
    EXPECT_EQ(none.items[0].status, Severity::Unknown);
}

}  // namespace
}  // namespace zt::scan
