/*
 * Checks the SMBIOS reader on tables built in memory, from the small text parsers up to whole RSMB
 * buffers. The date and locator tests are lists of inputs with expected results; the others
 * assemble structures with TableBuilder, sometimes patch or cut raw bytes, and pass the buffer to
 * smbios_read or the bare table to smbios_walk. Damaged tables must keep the facts read before the
 * damage and give one note. The last tests run through prefixes, changed bytes and a very large
 * table, where the main point is that the read comes back at all.
 */
#include "agent/scan/smbios.h"

#include <gtest/gtest.h>


#include "agent/scan/smbios_test_util.h"
#include "common/calendar.h"
#include "tests/support/small_stack.h"

namespace zt::scan {
namespace {

using testing::Dimm;
using testing::Fields;
using testing::TableBuilder;

// Version 3.5 in the header is what the smbios_version checks expect back.
std::vector<uint8_t> rsmb(const TableBuilder& t) { return t.rsmb(3, 5); }

// A valid DDR5 module with the same speed, maker and part each time, so a test states only the
// locators and size it is about.
Dimm module(std::string loc, std::string bank, uint32_t size_mb = 16384) {
    Dimm d;
    d.locator = std::move(loc);
    d.bank = std::move(bank);
    d.size_mb = size_mb;
    d.speed = 4800;
    d.configured = 4800;
    d.manufacturer = "Kingston";
    d.serial = "1";
    d.part = "KF556C40BB-16";
    return d;
}

// The texts must stay in this order, because memory_device() writes the string numbers 1 to 6 for
// them; "Not Specified" holds the fifth place.
TableBuilder& add_dimm(TableBuilder& t, const Dimm& d, uint16_t handle) {
    return t.add_raw(testing::memory_device(d, handle), {d.locator, d.bank, d.manufacturer, d.serial, "Not Specified", d.part});
}

TEST(BiosDateParse, MonthDayYearAsTheFirmwareWritesIt) {
    auto day = [](int64_t y, unsigned m, unsigned d) { return cal::days_from_civil(y, m, d); };
    // The rows cover blanks and plus signs around the numbers, the two-digit pivot (80 gives 1980,
    // 79 gives 2079), text after a third slash, which is ignored, and values out of range.
    // 02/31/2024 runs over into March: February had 29 days, so the 31st is March 2.
    struct Case {
        const char* text;
        std::optional<int64_t> expected;
    } cases[] = {
        {"12/15/2023", day(2023, 12, 15)},
        {" 12 / 15 / 2023 ", day(2023, 12, 15)},
        {"12/15/99", day(1999, 12, 15)},
        {"01/02/23", day(2023, 1, 2)},
        {"01/02/80", day(1980, 1, 2)},
        {"01/02/79", day(2079, 1, 2)},
        {"+1/+2/+2023", day(2023, 1, 2)},
        {"02/31/2024", day(2024, 3, 2)},  // the day is not checked against the month
        {"12/15/2023/junk", day(2023, 12, 15)},
        {"2023-12-15", std::nullopt},
        {"12/15", std::nullopt},
        {"13/01/2023", std::nullopt},
        {"00/01/2023", std::nullopt},
        {"12/32/2023", std::nullopt},
        {"12/00/2023", std::nullopt},
        {"1a/01/2023", std::nullopt},
        {"-1/01/2023", std::nullopt},
        {"12/15/", std::nullopt},
        {"12/15/99999999999999999999", std::nullopt},
        {"12/15/9223372036854775807", std::nullopt},  // past the calendar's arithmetic
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bios_date_parse(c.text), c.expected);
    }
}

TEST(LocatorChannel, RulesInOrderBankLocatorFirst) {
    // Two rules show in the rows: the word "channel" followed by a lone letter, then a letter with
    // a digit after it, as in DIMM_A1. The letter must start its word: "Node0" does not give E for
    // its "e0". "DIMM A" has no digit and "CHANNEL I" is past H, so neither names a channel.
    struct Case {
        const char* bank;
        const char* device;
        std::optional<char> expected;
    } cases[] = {
        {"P0 CHANNEL A", "DIMM_A2", 'A'},
        {"P0 CHANNEL B", "DIMM_B2", 'B'},
        {"BANK 0", "ChannelA-DIMM0", 'A'},
        {"BANK 2", "ChannelB-DIMM1", 'B'},
        {"", "Controller1-ChannelB-DIMM0", 'B'},
        {"BANK 0", "DIMM_A1", 'A'},
        {"", "DIMM B2", 'B'},
        {"BANK 0 / A1", "", 'A'},
        {"P0_Node0_Channel0_Dimm0", "", std::nullopt},
        {"CHANNEL: C", "", 'C'},
        {"CHANNEL AB", "DIMM_E1", 'E'},  // rule 1 refuses a letter followed by a letter
        {"channel h", "", 'H'},
        {"CHANNEL I", "", std::nullopt},
        {"DIMM A", "", std::nullopt},
        {"", "", std::nullopt},
        {"BANK 0", "DIMM0", std::nullopt},
        {"NODE 1", "XMM1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bank) + " | " + c.device);
        EXPECT_EQ(locator_channel(c.bank, c.device), c.expected);
    }
}

TEST(LocatorController, NumberAfterControllerBankLocatorFirst) {
    // "CONTROLLER 2" against Controller1 shows that the bank locator wins. The number may have
    // several digits and a separator before it, as in "controller_12", but "Controller-ChannelA"
    // has no number and gives none.
    struct Case {
        const char* bank;
        const char* device;
        std::optional<uint32_t> expected;
    } cases[] = {
        {"BANK 0", "Controller0-ChannelA-DIMM0", 0u},
        {"BANK 0", "Controller1-ChannelA-DIMM1", 1u},
        {"CONTROLLER 2", "Controller1-ChannelA", 2u},
        {"P0 CHANNEL A", "DIMM_A1", std::nullopt},
        {"", "Controller-ChannelA", std::nullopt},
        {"", "controller_12 channel b", 12u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bank) + " | " + c.device);
        EXPECT_EQ(locator_controller(c.bank, c.device), c.expected);
    }
}

TEST(SmbiosRead, TwoControllersWithChannelAEachAreTwoChannels) {
    // Intel 12th to 14th generation boards: one module on channel A of each memory controller.
    TableBuilder t;
    add_dimm(t, module("Controller0-ChannelA-DIMM1", "BANK 0"), 1);
    add_dimm(t, module("Controller1-ChannelA-DIMM1", "BANK 0"), 2);
    t.end(3);
    const auto dual = smbios_read(rsmb(t), 20000).facts.memory;
    ASSERT_EQ(dual.modules.size(), 2u);
    EXPECT_EQ(dual.modules[0].channel, 'A');
    EXPECT_EQ(dual.modules[1].channel, 'A');
    // The pairs (0, A) and (1, A) are distinct, hence two; counting letters alone would give one.
    EXPECT_EQ(dual.channels, 2u);

    // Both on channel A of one controller: one channel.
    TableBuilder one;
    add_dimm(one, module("Controller0-ChannelA-DIMM0", "BANK 0"), 1);
    add_dimm(one, module("Controller0-ChannelA-DIMM1", "BANK 0"), 2);
    one.end(3);
    EXPECT_EQ(smbios_read(rsmb(one), 20000).facts.memory.channels, 1u);
}
TEST(SmbiosString, NumbersOffsetsAndTrimming) {
    TableBuilder t;
    // The header takes bytes 0 to 3, so the five string fields are at offsets 4 to 8 and the plain
    // 9 at offset 9. The formatted area is 10 bytes long, which makes offset 10 the first one
    // outside it.
    Fields f(2, 1);
    f.str(1).str(2).str(3).str(4).str(0).u8(9);
    t.add(f, {"  ASUSTeK COMPUTER INC. ", "   ", "ok\xFF", "x"});
    std::vector<SmbiosStructure> seen;
    const auto note = smbios_walk(t.table(), [&](const SmbiosStructure& s) {
        EXPECT_EQ(smbios_string(s, 4), "ASUSTeK COMPUTER INC.");
        EXPECT_FALSE(smbios_string(s, 5));              // only blanks
        EXPECT_EQ(smbios_string(s, 6), "ok\uFFFD");     // invalid UTF-8 replaced
        EXPECT_EQ(smbios_string(s, 7), "x");
        EXPECT_FALSE(smbios_string(s, 8));              // string number 0
        EXPECT_FALSE(smbios_string(s, 9));              // number 9 past the four strings
        EXPECT_FALSE(smbios_string(s, 10));             // beyond the formatted area
        // Only the count is used after the walk; the structure holds views into the table's bytes,
        // not copies of them.
        seen.push_back(s);
    });
    // The table has no end-of-table structure, yet there is no note: running out exactly after a
    // whole structure is not damage.
    EXPECT_FALSE(note);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(SmbiosRead, ModuleSizesSpeedsAndTypes) {
    TableBuilder t;
    // Two arrays of two slots each, to show that slots are added up across arrays. The result is 4
    // although five devices follow, so it does not come from counting devices.
    t.add(Fields(16, 1).u8(3).u8(3).u8(3).u32(0).u16(0xFFFE).u16(2).u64(0));
    t.add(Fields(16, 2).u8(3).u8(3).u8(3).u32(0).u16(0xFFFE).u16(2).u64(0));
    auto big = module("DIMM_A1", "P0 CHANNEL A", 0x7FFF + 1);  // written as 0x7FFF and the extended size
    add_dimm(t, big, 3);
    auto kb = testing::memory_device(module("DIMM_B1", "P0 CHANNEL B"), 4);
    // Bytes 12 and 13 are the little-endian size: 0x8200 is bit 15 (unit KB) plus 0x200, or 512
    // KB. That is 0 whole MB, yet the module is still listed.
    kb[12] = 0x00;
    kb[13] = 0x82;  // bit 15: 512 KB
    t.add_raw(kb, {"DIMM_B1", "P0 CHANNEL B", "Kingston", "1", "Not Specified", "PN"});
    auto fast = testing::memory_device(module("DIMM_C1", "P0 CHANNEL C"), 5);
    // 0xFFFF in the 16-bit speed sends the reader to the 32-bit field at offset 84, where 0x1F40
    // is 8000. The configured speed works the same way, from offset 32 to 88, where 0x1770 is
    // 6000.
    fast[21] = fast[22] = 0xFF;  // speed in the extended field
    fast[84] = 0x40;
    fast[85] = 0x1F;  // 8000
    fast[32] = fast[33] = 0xFF;
    fast[88] = 0x70;
    fast[89] = 0x17;  // 6000
    t.add_raw(fast, {"DIMM_C1", "P0 CHANNEL C", "Kingston", "1", "Not Specified", "PN"});
    auto unknown = testing::memory_device(module("DIMM_D1", "P0 CHANNEL D"), 6);
    unknown[12] = unknown[13] = 0xFF;  // size unknown: skipped
    t.add_raw(unknown, {"DIMM_D1", "P0 CHANNEL D", "Kingston", "1", "Not Specified", "PN"});
    // The type code has no name, so it reads as "Outro", and "BANK 4" has no channel, so E comes
    // from the device locator.
    auto odd_type = module("DIMM_E1", "BANK 4", 8192);
    odd_type.type = 0x99;
    add_dimm(t, odd_type, 7);
    t.end(8);

    const auto r = smbios_read(rsmb(t), 20000);
    EXPECT_TRUE(r.notes.empty()) << r.notes.front();
    const auto& m = r.facts.memory;
    // Five devices were added and the one of unknown size is dropped, so index 3 is DIMM_E1.
    ASSERT_EQ(m.modules.size(), 4u);
    EXPECT_EQ(m.modules[0].size_mb, 32768u);
    EXPECT_EQ(m.modules[1].size_mb, 0u);
    EXPECT_EQ(m.modules[2].speed_mts, 8000u);
    EXPECT_EQ(m.modules[2].configured_mts, 6000u);
    EXPECT_EQ(m.modules[0].memory_type, "DDR5");
    EXPECT_EQ(m.modules[0].memory_type_code, 0x22);
    EXPECT_EQ(m.modules[3].memory_type, "Outro");
    EXPECT_EQ(m.modules[3].channel, 'E');
    EXPECT_EQ(m.total_mb, 32768u + 0 + 16384 + 8192);
    EXPECT_EQ(m.slots, 4u);
    // Channels A, B, C and E. B counts even though its module rounds to 0 MB; D does not, because
    // its module was skipped.
    EXPECT_EQ(m.channels, 4u);
    EXPECT_EQ(r.facts.smbios_version, "3.5");
}

TEST(SmbiosRead, ShortMemoryDeviceRecordsReadOnlyWhatTheyHold) {
    // SMBIOS 2.3 devices (27 bytes): no rank, no configured speed; a 20-byte one has no speed.
    auto full = testing::memory_device(module("DIMM0", "BANK 0", 4096), 1);
    // Cutting the bytes is not enough: byte 1 holds the formatted length and must be changed to
    // match, or the structure would claim the string bytes after it as fields.
    std::vector<uint8_t> v23(full.begin(), full.begin() + 27);
    v23[1] = 27;
    std::vector<uint8_t> v20(full.begin(), full.begin() + 20);
    v20[1] = 20;
    // The size is in bytes 12 and 13, so 13 bytes hold only half of it; this device gives no
    // module, which is why two are expected from three.
    std::vector<uint8_t> v13(full.begin(), full.begin() + 13);
    v13[1] = 13;
    TableBuilder t;
    t.add_raw(v23, {"DIMM0", "BANK 0", "Kingston", "1", "Not Specified", "PN"});
    t.add_raw(v20, {"DIMM1", "BANK 1"});
    t.add_raw(v13, {});
    t.end(4);
    const auto r = smbios_read(rsmb(t), 0);
    ASSERT_EQ(r.facts.memory.modules.size(), 2u);
    const auto& a = r.facts.memory.modules[0];
    EXPECT_EQ(a.speed_mts, 4800u);
    EXPECT_EQ(a.configured_mts, 0u);
    EXPECT_EQ(a.rank, 0u);
    EXPECT_EQ(a.part_number, "PN");  // offset 26 is the 27-byte record's last byte
    const auto& b = r.facts.memory.modules[1];
    EXPECT_EQ(b.speed_mts, 0u);
    // The type at offset 18 fits within 20 bytes, while the speed at 21 and the manufacturer at 23
    // do not. Those read as 0 and an empty text.
    EXPECT_EQ(b.memory_type_code, 0x22);
    EXPECT_EQ(b.manufacturer, "");
    // There is no memory array structure, so the slot count is absent rather than 0.
    EXPECT_FALSE(r.facts.memory.slots);
}

TEST(SmbiosRead, BoardSystemAndBiosLaterStructuresOverwrite) {
    TableBuilder t;
    t.add(Fields(0, 0).str(1).str(2).u16(0xF000).str(3).u8(0xFF), {"American Megatrends Inc.", "3024", "12/15/2023"});
    t.add(Fields(1, 1).str(1).str(2), {"ASUS", "System Product Name"});
    t.add(Fields(2, 2).str(1).str(2), {"ASUSTeK", "PRIME"});
    // A second baseboard structure: both of its texts replace those of the first.
    t.add(Fields(2, 3).str(1).str(2), {"ASUSTeK COMPUTER INC.", "TUF GAMING B650-PLUS WIFI"});
    t.end(4);
    const auto r = smbios_read(rsmb(t), 20089);
    const auto& b = r.facts.board;
    EXPECT_EQ(b.bios_vendor, "American Megatrends Inc.");
    EXPECT_EQ(b.bios_version, "3024");
    EXPECT_EQ(b.bios_date, "2023-12-15");
    // 2023-12-15 is day 19706, and 20089 - 19706 = 383.
    EXPECT_EQ(b.bios_age_days, 383);
    EXPECT_EQ(b.system_manufacturer, "ASUS");
    EXPECT_EQ(b.board_manufacturer, "ASUSTeK COMPUTER INC.");
    EXPECT_EQ(b.board_product, "TUF GAMING B650-PLUS WIFI");
    EXPECT_TRUE(r.facts.memory.modules.empty());
    // With no modules the channel count is absent, not 0.
    EXPECT_FALSE(r.facts.memory.channels);

    TableBuilder feb;
    feb.add(Fields(0, 0).str(1).str(2).u16(0).str(3), {"v", "1", "02/31/2024"}).end(1);
    const auto f = smbios_read(rsmb(feb), 19000).facts.board;
    EXPECT_EQ(f.bios_date, "2024-03-02");
    EXPECT_LT(*f.bios_age_days, 0);  // a release date in the future
}

// Damaged tables keep what came before the damage, end in a note and never read past the end.
TEST(SmbiosRead, DamagedTablesEndTheWalkWithANote) {
    // No end-of-table structure here: the walk has to go on into whatever tail a case appends.
    TableBuilder good;
    good.add(Fields(2, 0).str(1).str(2), {"ASUSTeK COMPUTER INC.", "TUF GAMING B650-PLUS WIFI"});
    add_dimm(good, module("DIMM_A2", "P0 CHANNEL A"), 1);
    const auto base = good.table();

    auto with = [&](std::vector<uint8_t> tail) {
        auto t = base;
        t.insert(t.end(), tail.begin(), tail.end());
        return t;
    };
    const auto module_dev = testing::memory_device(module("DIMM_B2", "P0 CHANNEL B"), 2);
    // Only the letters are added, without a NUL, so the search for the end of the strings reaches
    // the end of the table.
    auto cut_strings = module_dev;  // the strings never end with two NULs
    for (char c : std::string("DIMM_B2")) cut_strings.push_back(static_cast<uint8_t>(c));
    auto past_end = module_dev;  // the formatted area runs past the end
    past_end.resize(40);
    auto short_len = std::vector<uint8_t>{17, 3, 0, 0, 0, 0};  // formatted length below 4

    struct Case {
        const char* name;
        std::vector<uint8_t> table;
        // When absent, the header declares the table's true size, so the damage is in the
        // structures alone. The last case declares 100 bytes more than the buffer has.
        std::optional<uint32_t> length_field;
        const char* note;  // part of the note
    } cases[] = {
        {"header does not fit", with({17, 92}), std::nullopt, "não cabe na tabela"},
        {"length below 4", with(short_len), std::nullopt, "declara 3 bytes"},
        {"structure past the end", with(past_end), std::nullopt, "passa do fim da tabela"},
        {"no double NUL", with(cut_strings), std::nullopt, "não terminam antes do fim"},
        {"length field past the buffer", base, static_cast<uint32_t>(base.size() + 100), "o cabeçalho declara"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto buf = TableBuilder::rsmb_of(c.table, 3, 5, c.length_field.value_or(static_cast<uint32_t>(c.table.size())));
        const auto r = smbios_read(buf, 0);
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_NE(r.notes[0].find(c.note), std::string::npos) << r.notes[0];
        EXPECT_EQ(r.facts.board.board_product, "TUF GAMING B650-PLUS WIFI");
        // The damaged second module must not be listed, not even in part.
        ASSERT_EQ(r.facts.memory.modules.size(), 1u);
        EXPECT_EQ(r.facts.memory.modules[0].device_locator, "DIMM_A2");
    }

    // A length field shorter than the buffer: the structures after it are not read.
    const auto cut = smbios_read(TableBuilder::rsmb_of(base, 3, 5, 10), 0);
    // Ten bytes hold the baseboard's 6 formatted bytes and "ASUS" from its first string. The
    // strings do not end within that, so the structure is dropped and a note is given.
    EXPECT_FALSE(cut.facts.board.board_product);
    EXPECT_EQ(cut.notes.size(), 1u);

    // A header with a table length of 0 still gives the version, along with a note.
    const auto empty = smbios_read(TableBuilder::rsmb_of({}, 3, 5), 0);
    EXPECT_EQ(empty.notes, std::vector<std::string>{"SMBIOS: a tabela não tem estruturas"});
    EXPECT_EQ(empty.facts.smbios_version, "3.5");
    EXPECT_TRUE(empty.facts.memory.modules.empty());

    // Two bytes are less than the 8-byte header, so not even the version can be read.
    const std::vector<uint8_t> header_only{0, 3};
    EXPECT_FALSE(smbios_read(header_only, 0).facts.smbios_version);
}

TEST(SmbiosRead, TheEndOfTableStructureStopsTheWalk) {
    TableBuilder t;
    t.end(0);
    // A well-formed structure after the end marker is ignored, and without a note: stopping at the
    // marker is the normal end.
    t.add(Fields(2, 1).str(1).str(2), {"depois", "do fim"});
    const auto r = smbios_read(rsmb(t), 0);
    EXPECT_TRUE(r.notes.empty());
    EXPECT_FALSE(r.facts.board.board_manufacturer);
}

// Every prefix and every single-byte change of a real table reads without a fault (run under
// the sanitizers too); a hostile size reads in linear time on a small stack.
TEST(SmbiosRead, EveryPrefixAndByteFlipIsReadSafely) {
    TableBuilder t;
    t.add(Fields(0, 0).str(1).str(2).u16(0xF000).str(3).u8(0xFF), {"AMI", "1.0", "01/02/2023"});
    t.add(Fields(16, 1).u8(3).u8(3).u8(3).u32(0).u16(0xFFFE).u16(2).u64(0));
    add_dimm(t, module("DIMM_A2", "P0 CHANNEL A"), 2);
    t.end(3);
    const auto full = rsmb(t);
    // Runs from the empty buffer to the whole one. Each prefix is a vector of its own, so a
    // sanitizer can catch a read past its last byte, which it could not do inside the larger
    // buffer.
    for (size_t n = 0; n <= full.size(); ++n) {
        std::vector<uint8_t> prefix(full.begin(), full.begin() + n);  // exactly n bytes: reads stay inside
        (void)smbios_read(prefix, 0);
    }
    // Nothing is compared: the test passes by finishing. The values include 0x7F, the end-of-table
    // type, and 4, the smallest formatted length. The buffer is copied each time so that at most
    // one byte differs from the good table.
    for (size_t i = 0; i < full.size(); ++i)
        for (uint8_t v : {uint8_t{0}, uint8_t{0xFF}, uint8_t{0x7F}, uint8_t{4}}) {
            auto b = full;
            b[i] = v;
            (void)smbios_read(b, 0);
        }
}

TEST(SmbiosRead, AHostileTableReadsInLinearTimeOnASmallStack) {
    TableBuilder t;
    for (int i = 0; i < 5000; ++i) add_dimm(t, module("DIMM_A1", "P0 CHANNEL A", 1024), static_cast<uint16_t>(i));
    // One structure whose strings never end: the search for the double NUL runs once to the end.
    std::vector<uint8_t> tail{2, 4, 0, 0};
    // Adds 4 MiB of 'x' without a NUL. Searching it again for each string or structure would make
    // the test very slow.
    tail.resize(tail.size() + (4 << 20), 'x');
    auto table = t.table();
    table.insert(table.end(), tail.begin(), tail.end());
    const auto buf = TableBuilder::rsmb_of(table, 3, 5);
    size_t modules = 0;
    std::vector<std::string> notes;
    // Only the read runs on the small stack; the results are copied out and checked afterwards. No
    // time is measured.
    zt::testing::run_on_small_stack([&] {
        auto r = smbios_read(buf, 0);
        modules = r.facts.memory.modules.size();
        notes = r.notes;
    });
    // The 5000 modules come before the damaged structure, so all of them must survive it.
    EXPECT_EQ(modules, 5000u);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("não terminam"), std::string::npos);
}

}  // namespace
}  // namespace zt::scan
