// Building SMBIOS tables for tests, structure by structure in the layouts of the SMBIOS
// reference (version 3.x), and the tables of the fixture machines' boards.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zt::scan::testing {

// The formatted area of one structure, written field by field at increasing offsets.
class Fields {
public:
    Fields(uint8_t type, uint16_t handle) : bytes_{type, 0, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8)} {}
    Fields& u8(uint8_t v) { return put(v, 1); }
    Fields& u16(uint16_t v) { return put(v, 2); }
    Fields& u32(uint32_t v) { return put(v, 4); }
    Fields& u64(uint64_t v) { return put(v, 8); }
    Fields& bytes(std::initializer_list<uint8_t> b) {
        bytes_.insert(bytes_.end(), b);
        return *this;
    }
    // A string field: the number of the text in the structure's string set (0: none).
    Fields& str(uint8_t n) { return u8(n); }
    std::vector<uint8_t> done() const {
        auto b = bytes_;
        b[1] = static_cast<uint8_t>(b.size());
        return b;
    }

private:
    Fields& put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<uint8_t> bytes_;
};

class TableBuilder {
public:
    // Appends a structure: its formatted area, its strings and the double NUL. An empty string
    // would end the set early (fields with no text use number 0 instead).
    TableBuilder& add(const Fields& f, const std::vector<std::string>& strings = {}) {
        return add_raw(f.done(), strings);
    }
    TableBuilder& add_raw(const std::vector<uint8_t>& formatted, const std::vector<std::string>& strings) {
        table_.insert(table_.end(), formatted.begin(), formatted.end());
        for (const auto& s : strings) {
            table_.insert(table_.end(), s.begin(), s.end());
            table_.push_back(0);
        }
        if (strings.empty()) table_.push_back(0);
        table_.push_back(0);
        return *this;
    }
    TableBuilder& end(uint16_t handle) { return add(Fields(127, handle)); }
    const std::vector<uint8_t>& table() const { return table_; }
    // The buffer GetSystemFirmwareTable('RSMB') returns: the 8-byte header, then the table.
    std::vector<uint8_t> rsmb(uint8_t major, uint8_t minor) const { return rsmb_of(table_, major, minor); }
    static std::vector<uint8_t> rsmb_of(const std::vector<uint8_t>& table, uint8_t major, uint8_t minor,
                                        uint32_t length_field) {
        std::vector<uint8_t> out{0, major, minor, 0};
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length_field >> (8 * i)));
        out.insert(out.end(), table.begin(), table.end());
        return out;
    }
    static std::vector<uint8_t> rsmb_of(const std::vector<uint8_t>& table, uint8_t major, uint8_t minor) {
        return rsmb_of(table, major, minor, static_cast<uint32_t>(table.size()));
    }

private:
    std::vector<uint8_t> table_;
};

// A memory device (type 17, SMBIOS 3.3 and later: 92 bytes) holding one module, or an empty slot
// when size_mb is 0. Strings: locator, bank locator, manufacturer, serial, asset tag, part number.
struct Dimm {
    std::string locator;
    std::string bank;
    uint32_t size_mb = 0;  // 0: no module
    uint8_t form_factor = 0x09;  // DIMM; 0x0D SODIMM
    uint8_t type = 0x22;         // DDR5
    uint16_t speed = 0;
    uint16_t configured = 0;
    std::string manufacturer;
    std::string serial;
    std::string part;
    uint8_t rank = 1;
    uint16_t voltage_mv = 1100;
    uint16_t module_maker_id = 0;  // JEDEC: continuation count in the low byte, code in the high byte
    uint16_t array_handle = 0;
};

inline std::vector<uint8_t> memory_device(const Dimm& d, uint16_t handle) {
    const bool present = d.size_mb != 0;
    Fields f(17, handle);
    f.u16(d.array_handle).u16(0xFFFE);           // 0x04 array, 0x06 error information
    f.u16(present ? 64 : 0xFFFF).u16(present ? 64 : 0xFFFF);  // 0x08 total width, 0x0A data width
    f.u16(present ? (d.size_mb >= 0x7FFF ? 0x7FFF : static_cast<uint16_t>(d.size_mb)) : 0);  // 0x0C size
    f.u8(d.form_factor).u8(0);                    // 0x0E form factor, 0x0F device set
    f.str(1).str(2);                              // 0x10 locator, 0x11 bank locator
    f.u8(present ? d.type : 0x02);                // 0x12 memory type (unknown for an empty slot)
    f.u16(present ? 0x0080 : 0x0000);             // 0x13 type detail: synchronous
    f.u16(present ? d.speed : 0);                 // 0x15 speed
    f.str(3).str(4).str(5).str(6);                // 0x17 manufacturer, serial, asset tag, part number
    f.u8(present ? d.rank : 0);                   // 0x1B attributes: rank
    f.u32(present && d.size_mb >= 0x7FFF ? d.size_mb : 0);  // 0x1C extended size
    f.u16(present ? d.configured : 0);            // 0x20 configured speed
    f.u16(present ? d.voltage_mv : 0).u16(present ? d.voltage_mv : 0).u16(present ? d.voltage_mv : 0);  // 0x22..0x27
    f.u8(present ? 0x03 : 0x02);                  // 0x28 memory technology: DRAM
    f.u16(present ? 0x0008 : 0x0000);             // 0x29 operating mode capability: volatile memory
    f.str(0);                                     // 0x2B firmware version
    f.u16(present ? d.module_maker_id : 0).u16(0);  // 0x2C module manufacturer and product ids
    f.u16(0).u16(0);                              // 0x30 subsystem controller ids
    f.u64(0);                                     // 0x34 non-volatile size
    f.u64(present ? uint64_t{d.size_mb} << 20 : 0);  // 0x3C volatile size
    f.u64(0).u64(0);                              // 0x44 cache size, 0x4C logical size
    f.u32(0).u32(0);                              // 0x54 extended speed, 0x58 extended configured speed
    return f.done();
}

}  // namespace zt::scan::testing
