// The fixture machines' SMBIOS tables: built here structure by structure as the boards report
// them, kept as hex in tests/fixtures/machines/*/machine.json, and read by dmidecode too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "agent/scan/smbios.h"
#include "agent/scan/smbios_test_util.h"
#include "common/json.h"
#include "platform/simulated/machine.h"

namespace zt::scan {
namespace {

using testing::Dimm;
using testing::Fields;
using testing::TableBuilder;

// The major and minor here are the BIOS's own release and land in bytes 20 and 21 of structure 0;
// the SMBIOS version is the other pair, in Board.
struct Bios {
    std::string vendor, version, date;
    uint8_t major, minor;
};
// family, cores and threads are each written to an 8-bit and a 16-bit field of the processor
// structure; holding them once here keeps the two in step.
struct Cpu {
    std::string socket, maker, version;
    uint8_t family;
    uint64_t id;
    uint16_t max_mhz, current_mhz;
    uint8_t cores, threads;
    uint32_t l1_kb, l2_kb, l3_kb;
};
// build() indexes system and base up to 5 and chassis up to 4 without checking sizes, so each list
// must be complete and in order; a text the board lacks is an empty string, not a shorter list.
struct Board {
    std::string machine;  // fixture folder
    // The SMBIOS version. build() leaves it out of the table: it goes into the dump's entry point
    // and the RSMB header, and is compared with the fixture's JSON.
    uint8_t major, minor;
    Bios bios;
    std::vector<std::string> system;  // manufacturer, product, version, serial, SKU, family
    std::vector<std::string> base;    // manufacturer, product, version, serial, asset tag, location
    std::vector<std::string> chassis; // manufacturer, version, serial, asset tag, SKU
    uint8_t chassis_type;
    Cpu cpu;
    uint32_t max_capacity_kb;
    // Slots in table order. An empty slot is an entry with size_mb 0 and still counts in the
    // array's number of devices.
    std::vector<Dimm> dimms;
};

// Strings of a structure, numbered as they are added; an empty text gets number 0.
struct Strings {
    std::vector<std::string> list;
    // The number is the list's size after adding, and equal texts are not merged: "Unknown" three
    // times gets three numbers. Since C++17 a chain such as f.str(s(x)).str(s(y)) runs left to
    // right, so strings are numbered in field order.
    uint8_t operator()(const std::string& s) {
        if (s.empty()) return 0;
        list.push_back(s);
        return static_cast<uint8_t>(list.size());
    }
};

// Handles come from h, raised once per structure, so the order of the blocks fixes them: BIOS 0,
// system 1, baseboard 2, chassis 3, caches 4 to 6, processor 7, array 8, then the devices. The
// result is compared with the fixtures byte for byte, so a change here means writing them again.
std::vector<uint8_t> build(const Board& b) {
    TableBuilder t;
    uint16_t h = 0;
    {  // BIOS information (3.1: 26 bytes)
        Strings s;
        Fields f(0, h++);
        f.str(s(b.bios.vendor)).str(s(b.bios.version)).u16(0xF000).str(s(b.bios.date)).u8(0xFF);
        f.u64(0x08099880).bytes({0x03, 0x0D}).u8(b.bios.major).u8(b.bios.minor).u8(0xFF).u8(0xFF).u16(32);
        t.add(f, s.list);
    }
    {  // System information (27 bytes)
        Strings s;
        Fields f(1, h++);
        f.str(s(b.system[0])).str(s(b.system[1])).str(s(b.system[2])).str(s(b.system[3]));
        f.bytes({0x1B, 0x4E, 0x92, 0x03, 0x3A, 0x6D, 0x11, 0xEE, 0x8C, 0x2A, 0x04, 0x7C, 0x16, 0x5E, 0x21, 0x9F});
        f.u8(0x06).str(s(b.system[4])).str(s(b.system[5]));
        t.add(f, s.list);
    }
    // The baseboard refers to a chassis that is built after it, so its handle is worked out ahead:
    // h is 2 here, the baseboard takes 2 and the chassis 3. A structure put between the two would
    // break the link.
    const uint16_t chassis_handle = h + 1;
    {  // Baseboard (15 bytes, no contained handles)
        Strings s;
        Fields f(2, h++);
        f.str(s(b.base[0])).str(s(b.base[1])).str(s(b.base[2])).str(s(b.base[3])).str(s(b.base[4])).u8(0x09);
        f.str(s(b.base[5])).u16(chassis_handle).u8(0x0A).u8(0);
        t.add(f, s.list);
    }
    {  // Chassis (22 bytes, no contained elements)
        Strings s;
        Fields f(3, h++);
        f.str(s(b.chassis[0])).u8(b.chassis_type).str(s(b.chassis[1])).str(s(b.chassis[2])).str(s(b.chassis[3]));
        f.u8(0x03).u8(0x03).u8(0x03).u8(0x03).u32(0).u8(0).u8(1).u8(0).u8(3).str(s(b.chassis[4]));
        t.add(f, s.list);
    }
    // Taken before the loop raises h, so the processor built after the caches can name them: 4, 5
    // and 6.
    const uint16_t l1 = h, l2 = h + 1, l3 = h + 2;
    const uint32_t sizes[] = {b.cpu.l1_kb, b.cpu.l2_kb, b.cpu.l3_kb};
    for (int level = 1; level <= 3; ++level) {  // Caches (3.1: 27 bytes)
        Strings s;
        Fields f(7, h++);
        const uint32_t kb = sizes[level - 1];
        // Below 0x8000 the 16-bit size is in KB; from there on bit 15 is set and the unit is 64
        // KB, so 65536 KB becomes 0x8000 | 1024 = 0x8400. The plain KB value follows in the 32-bit
        // fields as well.
        const uint16_t size16 = kb < 0x8000 ? static_cast<uint16_t>(kb) : static_cast<uint16_t>(0x8000 | (kb / 64));
        f.str(s(fmt::format("L{} - Cache", level))).u16(static_cast<uint16_t>(0x0180 + level - 1)).u16(size16).u16(size16);
        f.u16(0x0002).u16(0x0002).u8(1).u8(level == 1 ? 0x04 : 0x05).u8(0x05).u8(level == 3 ? 0x08 : 0x07);
        f.u32(kb).u32(kb);
        t.add(f, s.list);
    }
    {  // Processor (3.0: 48 bytes)
        Strings s;
        Fields f(4, h++);
        f.str(s(b.cpu.socket)).u8(0x03).u8(b.cpu.family).str(s(b.cpu.maker)).u64(b.cpu.id).str(s(b.cpu.version));
        f.u8(0x8B).u16(100).u16(b.cpu.max_mhz).u16(b.cpu.current_mhz).u8(0x41).u8(0x01).u16(l1).u16(l2).u16(l3);
        f.str(s("Unknown")).str(s("Unknown")).str(s("Unknown")).u8(b.cpu.cores).u8(b.cpu.cores).u8(b.cpu.threads);
        f.u16(0x00FC).u16(b.cpu.family).u16(b.cpu.cores).u16(b.cpu.cores).u16(b.cpu.threads);
        t.add(f, s.list);
    }
    // Kept before h moves on, because the memory devices and the mapped address both refer to this
    // array.
    const uint16_t array = h;
    {  // Physical memory array (23 bytes)
        Fields f(16, h++);
        f.u8(0x03).u8(0x03).u8(0x03).u32(b.max_capacity_kb).u16(0xFFFE).u16(static_cast<uint16_t>(b.dimms.size())).u64(0);
        t.add(f);
    }
    uint64_t total_kb = 0;
    // A copy, since the array's handle is filled in here and the board is const.
    for (auto d : b.dimms) {  // Memory devices (3.3: 92 bytes)
        d.array_handle = array;
        total_kb += uint64_t{d.size_mb} * 1024;
        const bool present = d.size_mb != 0;
        Strings s;
        // The calls are made for their order alone: memory_device() writes the string numbers
        // itself, so the texts must go in as locator, bank, manufacturer, serial, asset tag, part.
        // An empty text would add nothing and shift the later ones, which the count of six
        // catches.
        s(d.locator);
        s(d.bank);
        s(present ? d.manufacturer : "Unknown");
        s(present ? d.serial : "Unknown");
        s("Not Specified");
        s(present ? d.part : "Unknown");
        EXPECT_EQ(s.list.size(), 6u);  // the device's six string fields are numbered 1 to 6
        t.add_raw(testing::memory_device(d, h++), s.list);
    }
    {  // Memory array mapped address (31 bytes)
        Fields f(19, h++);
        // The end address is the last KB, not one past it: two 16384 MB modules give 33554432 - 1.
        // Each board needs at least one module, or the subtraction would wrap.
        f.u32(0).u32(static_cast<uint32_t>(total_kb - 1)).u16(array).u8(static_cast<uint8_t>(b.dimms.size() / 2)).u64(0).u64(0);
        t.add(f);
    }
    {  // System boot information (11 bytes)
        Fields f(32, h++);
        f.bytes({0, 0, 0, 0, 0, 0}).u8(0);
        t.add(f);
    }
    t.end(h);
    return t.table();
}

// Three machines that differ in what the parser must cope with: channel letters in the bank
// locator, channel letters in the device locator alone, and a laptop with a padded part number.
// The dimms are left empty in the initializers and set afterwards.
std::vector<Board> boards() {
    Board ddr5{"gaming-pc", 3, 5,
               {"American Megatrends Inc.", "3287", "11/21/2025", 5, 35},
               {"ASUS", "System Product Name", "System Version", "System Serial Number", "SKU", "To be filled by O.E.M."},
               {"ASUSTeK COMPUTER INC.", "TUF GAMING B650-PLUS WIFI", "Rev 1.xx", "240412345678901", "Default string",
                "Default string"},
               {"Default string", "Default string", "Default string", "Default string", "Default string"},
               0x03,
               {"AM5", "Advanced Micro Devices, Inc.", "AMD Ryzen 7 8700F 8-Core Processor", 0x6B, 0x178BFBFF00A70F52,
                5000, 4100, 8, 16, 512, 8192, 16384},
               134217728,
               {}};
    Dimm kf{"", "", 16384, 0x09, 0x22, 4800, 4800, "Kingston", "", "KF556C40BB-16", 1, 1100, 0x9801, 0};
    // Takes the module by value, so one template serves several slots and only locator, bank and
    // serial differ.
    auto dimm = [](Dimm d, std::string loc, std::string bank, std::string serial) {
        d.locator = std::move(loc);
        d.bank = std::move(bank);
        d.serial = std::move(serial);
        return d;
    };
    // Size 0 marks the slot as empty; build() then writes "Unknown" in place of the blank
    // manufacturer, serial and part.
    Dimm empty5{"", "", 0, 0x09, 0x22, 0, 0, "", "", "", 0, 0, 0, 0};
    ddr5.dimms = {dimm(empty5, "DIMM_A1", "P0 CHANNEL A", ""), dimm(kf, "DIMM_A2", "P0 CHANNEL A", "9A3F1C27"),
                  dimm(empty5, "DIMM_B1", "P0 CHANNEL B", ""), dimm(kf, "DIMM_B2", "P0 CHANNEL B", "9A3F1D05")};

    Board ddr4{"hybrid-intel", 3, 4,
               {"American Megatrends International, LLC.", "1.E0", "10/13/2022", 5, 27},
               {"Micro-Star International Co., Ltd.", "MS-7D25", "1.0", "To be filled by O.E.M.", "To be filled by O.E.M.",
                "To be filled by O.E.M."},
               {"Micro-Star International Co., Ltd.", "PRO Z690-A DDR4(MS-7D25)", "1.0", "07D2511_L91E123456",
                "To be filled by O.E.M.", "To be filled by O.E.M."},
               {"Micro-Star International Co., Ltd.", "1.0", "To be filled by O.E.M.", "To be filled by O.E.M.",
                "Default string"},
               0x03,
               {"LGA1700", "Intel(R) Corporation", "13th Gen Intel(R) Core(TM) i5-13600K", 0xCD, 0xBFEBFBFF000B0671,
                5100, 3500, 14, 20, 1248, 20480, 24576},
               134217728,
               {}};
    Dimm cmk{"", "", 16384, 0x09, 0x1A, 3200, 3200, "Corsair", "", "CMK32GX4M2E3200C16", 2, 1350, 0x9E02, 0};
    Dimm empty4{"", "", 0, 0x09, 0x1A, 0, 0, "", "", "", 0, 0, 0, 0};
    // "BANK 0" names no channel, so the letter has to come from the device locator. Both modules
    // also share one serial number.
    ddr4.dimms = {dimm(empty4, "ChannelA-DIMM0", "BANK 0", ""), dimm(cmk, "ChannelA-DIMM1", "BANK 1", "00000000"),
                  dimm(empty4, "ChannelB-DIMM0", "BANK 2", ""), dimm(cmk, "ChannelB-DIMM1", "BANK 3", "00000000")};

    // The chassis asset tag is empty on purpose of the numbering rule: the chassis strings get
    // numbers 1, 2, 3, 0 and 4, and only four texts are stored.
    Board laptop{"laptop", 3, 4,
                 {"Insyde Corp.", "V2.14", "06/09/2023", 2, 14},
                 {"Acer", "Nitro AN515-58", "V2.14", "NHQLZAL00132701F3E7600", "0000000000000000", "Nitro 5"},
                 {"CML", "Ferrari_ADH", "V2.14", "NBQLZ11003270F3E7600", "Type2 - Board Asset Tag",
                  "Type2 - Board Chassis Location"},
                 {"Acer", "V2.14", "NHQLZAL00132701F3E7600", "", "Default string"},
                 0x0A,
                 {"U3E1", "Intel(R) Corporation", "12th Gen Intel(R) Core(TM) i5-12500H", 0xCD, 0xBFEBFBFF000906A3,
                  4500, 2500, 12, 16, 1088, 9216, 18432},
                 67108864,
                 {}};
    // The four trailing blanks go into the table as they are; smbios_read trims them, so the
    // comparison with dmidecode trims its side too.
    Dimm sodimm{"", "", 8192, 0x0D, 0x1A, 3200, 3200, "Samsung", "", "M471A1K43EB1-CWE    ", 1, 1200, 0xCE00, 0};
    Dimm empty_so{"", "", 0, 0x0D, 0x1A, 0, 0, "", "", "", 0, 0, 0, 0};
    laptop.dimms = {dimm(sodimm, "ChannelA-DIMM0", "BANK 0", "4A5B1C2D"), dimm(empty_so, "ChannelB-DIMM0", "BANK 2", "")};
    return {ddr5, ddr4, laptop};
}

// Lower case with two digits per byte; the fixture is compared as text, so the case matters.
std::string hex(const std::vector<uint8_t>& b) {
    std::string out;
    for (auto x : b) out += fmt::format("{:02x}", x);
    return out;
}

// Takes digits in pairs and drops an odd last one. Testing i + 1 < size, rather than i < size - 1,
// keeps an empty text from wrapping around.
std::vector<uint8_t> unhex(const std::string& s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

std::string machine_file(const std::string& machine) { return sim::fixtures_dir() + "/machines/" + machine + "/machine.json"; }

// A file that cannot be opened gives an empty text, not an error. Binary mode keeps line ends
// unchanged when the text is written back.
std::string read_fixture_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads the file again on each call, so a table written just before is the one returned.
json::Json fixture_smbios(const std::string& machine) {
    const auto doc = json::Json::parse(read_fixture_text(machine_file(machine)));
    return doc.at("firmware").at("smbios");
}

// The tables in the fixture machines are the ones built here. ZT_WRITE_FIXTURES=1 writes them.
TEST(SmbiosFixtures, MachinesHoldTheBoardsBuiltHere) {
    for (const auto& b : boards()) {
        SCOPED_TRACE(b.machine);
        const auto built = hex(build(b));
        const auto path = machine_file(b.machine);
        auto text = read_fixture_text(path);
        // The file is edited as text so that the rest of it keeps its layout. The key must match
        // to the blank after the colon; if it is not found, nothing is written.
        const auto key = std::string("\"tableHex\": \"");
        const auto at = text.find(key);
        if (std::getenv("ZT_WRITE_FIXTURES") && at != std::string::npos) {
            const auto end = text.find('"', at + key.size());
            // Replaces only what is between the quotes. The key has 13 characters, so with it at
            // 100 and the closing quote at 313, the 200 characters from 113 on are replaced.
            text.replace(at + key.size(), end - at - key.size(), built);
            // The stream is a temporary, closed at the end of this statement, so the read below
            // sees the new text. The version numbers are not written and must already match.
            std::ofstream(path, std::ios::binary) << text;
        }
        const auto smbios = fixture_smbios(b.machine);
        EXPECT_EQ(smbios.at("tableHex").get<std::string>(), built);
        EXPECT_EQ(smbios.at("majorVersion"), b.major);
        EXPECT_EQ(smbios.at("minorVersion"), b.minor);
    }
}

// A dump file as dmidecode --dump-bin writes it: the SMBIOS 3 entry point (its table address
// pointing at byte 32), then the table at byte 32.
std::vector<uint8_t> dump_file(const std::vector<uint8_t>& table, uint8_t major, uint8_t minor) {
    // The entry point takes 24 bytes (0x18) and the rest is zero padding up to the table at byte
    // 32. Fields not set below stay zero, including the upper bytes of the address.
    std::vector<uint8_t> f(32, 0);
    const char anchor[] = "_SM3_";
    std::copy(anchor, anchor + 5, f.begin());
    f[6] = 0x18;
    f[7] = major;
    f[8] = minor;
    f[10] = 0x01;
    // Little-endian length: a table of 0x0523 bytes gives 23 05 00 00.
    for (int i = 0; i < 4; ++i) f[12 + i] = static_cast<uint8_t>(table.size() >> (8 * i));
    f[16] = 32;
    // Must come after the other fields are set and while f[5] is still 0. The checksum makes the
    // 24 bytes add up to 0 modulo 256: a sum of 0x30 gives 0xD0.
    uint8_t sum = 0;
    for (int i = 0; i < 0x18; ++i) sum = static_cast<uint8_t>(sum + f[i]);
    f[5] = static_cast<uint8_t>(0x100 - sum);
    f.insert(f.end(), table.begin(), table.end());
    return f;
}

std::string dmidecode_path() {
    for (const char* p : {"/usr/sbin/dmidecode", "/sbin/dmidecode", "/usr/bin/dmidecode"})
        if (std::filesystem::exists(p)) return p;
    return {};
}

// dmidecode's records: each "Handle ..." block as its type and its "Key: value" lines.
struct DmiRecord {
    // Stays -1 when the Handle line names no type, and then matches none of the types compared.
    int type = -1;
    std::map<std::string, std::string> fields;
};

std::vector<DmiRecord> run_dmidecode(const std::string& dump) {
    // The random number keeps test processes running side by side from sharing an output file.
    const auto out = std::filesystem::temp_directory_path() / fmt::format("zt-dmidecode-{}.txt", std::random_device{}());
    const auto cmd = fmt::format("'{}' --from-dump '{}' > '{}' 2>&1", dmidecode_path(), dump, out.string());
    // The command sends stderr to the same file, so the failure message shows what dmidecode
    // complained about. A failure does not stop the parsing.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_fixture_text(out.string());
    std::vector<DmiRecord> records;
    std::istringstream in(read_fixture_text(out.string()));
    std::filesystem::remove(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Handle 0x", 0) == 0) {
            DmiRecord r;
            const auto t = line.find("DMI type ");
            // std::stoi stops at the comma: "DMI type 17, 92 bytes" gives 17.
            if (t != std::string::npos) r.type = std::stoi(line.substr(t + 9));
            records.push_back(r);
        } else if (!records.empty() && line.size() > 1 && line[0] == '\t' && line[1] != '\t') {
            // One tab marks a field and two tabs an item of a list, which is skipped. In "\tRank:
            // 1" the colon is at 5, so the key is the 4 characters from 1 and the value starts at
            // 7.
            const auto colon = line.find(": ");
            if (colon != std::string::npos) records.back().fields[line.substr(1, colon - 1)] = line.substr(colon + 2);
        }
    }
    return records;
}

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    const auto e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The parser and Debian's dmidecode read the same facts from the same bytes.
TEST(SmbiosFixtures, DmidecodeReadsTheSameFacts) {
    // A missing dmidecode fails the test rather than skipping it, and run_dmidecode relies on the
    // path being there.
    ASSERT_FALSE(dmidecode_path().empty()) << "dmidecode não está instalado (scripts/setup.sh instala)";
    for (const auto& b : boards()) {
        SCOPED_TRACE(b.machine);
        const auto smbios = fixture_smbios(b.machine);
        const auto table = unhex(smbios.at("tableHex").get<std::string>());
        const auto dump = (std::filesystem::temp_directory_path() / fmt::format("zt-{}-{}.dmi", b.machine, std::random_device{}())).string();
        {
            const auto bytes = dump_file(table, b.major, b.minor);
            // The temporary stream is closed at the semicolon, so the dump is complete on disk
            // before dmidecode opens it.
            std::ofstream(dump, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        const auto records = run_dmidecode(dump);
        std::filesystem::remove(dump);
        // The same bytes behind an RSMB header instead of an entry point. The day given affects
        // only the BIOS age, which is not compared here.
        const auto ours = smbios_read(TableBuilder::rsmb_of(table, b.major, b.minor), 20517);
        EXPECT_TRUE(ours.notes.empty()) << ours.notes.front();
        const auto& facts = ours.facts;

        // Points into records, which must not change while these are in use.
        std::vector<const DmiRecord*> modules;
        for (const auto& r : records) {
            if (r.type == 0) {
                EXPECT_EQ(facts.board.bios_vendor, r.fields.at("Vendor"));
                EXPECT_EQ(facts.board.bios_version, r.fields.at("Version"));
                const auto d = r.fields.at("Release Date");  // mm/dd/yyyy
                // Reorders the parts: "11/21/2025" becomes "2025-11-21".
                EXPECT_EQ(facts.board.bios_date, d.substr(6, 4) + "-" + d.substr(0, 2) + "-" + d.substr(3, 2));
            } else if (r.type == 1) {
                EXPECT_EQ(facts.board.system_manufacturer, r.fields.at("Manufacturer"));
                EXPECT_EQ(facts.board.system_product, r.fields.at("Product Name"));
            } else if (r.type == 2) {
                EXPECT_EQ(facts.board.board_manufacturer, r.fields.at("Manufacturer"));
                EXPECT_EQ(facts.board.board_product, r.fields.at("Product Name"));
            } else if (r.type == 16) {
                EXPECT_EQ(std::to_string(facts.memory.slots.value_or(0)), r.fields.at("Number Of Devices"));
            } else if (r.type == 17 && r.fields.at("Size") != "No Module Installed") {
                // Empty slots are left out, as smbios_read does, and both lists keep table order,
                // so equal indexes mean the same module.
                modules.push_back(&r);
            }
        }
        // Fatal, because the loop below indexes both lists with one counter; the next check keeps
        // it from passing with nothing compared.
        ASSERT_EQ(modules.size(), facts.memory.modules.size());
        ASSERT_FALSE(modules.empty());
        for (size_t i = 0; i < modules.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& f = modules[i]->fields;
            const auto& m = facts.memory.modules[i];
            // The fixture sizes are whole GB, so the division is exact: 8192 MB gives "8 GB".
            EXPECT_EQ(f.at("Size"), fmt::format("{} GB", m.size_mb / 1024));
            EXPECT_EQ(f.at("Speed"), fmt::format("{} MT/s", m.speed_mts));
            EXPECT_EQ(f.at("Configured Memory Speed"), fmt::format("{} MT/s", m.configured_mts));
            EXPECT_EQ(trimmed(f.at("Manufacturer")), m.manufacturer);
            EXPECT_EQ(trimmed(f.at("Part Number")), m.part_number);
            EXPECT_EQ(f.at("Locator"), m.device_locator);
            EXPECT_EQ(f.at("Bank Locator"), m.bank_locator);
            EXPECT_EQ(f.at("Type"), m.memory_type);
            EXPECT_EQ(f.at("Rank"), std::to_string(m.rank));
        }
    }
}

}  // namespace
}  // namespace zt::scan
