// SMBIOS: the firmware's structure table as Windows hands it over ('RSMB': an 8-byte header, then
// the structures), read into memory-module, board and BIOS facts. Every read is bounds-checked: a
// damaged structure ends the walk with a note and keeps what was read before it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/scan/facts.h"

namespace zt::scan {

// One structure: its formatted area (type, length, handle, fields) and its strings.
struct SmbiosStructure {
    std::span<const uint8_t> formatted;
    std::vector<std::string_view> strings;  // raw bytes of each string, without its NUL

    uint8_t type() const { return formatted[0]; }
};

// The text a field refers to (1 = first string): none for 0, a field past the formatted area or a
// number past the last string; decoded as UTF-8 with invalid sequences replaced and trimmed; an
// empty text is none.
std::optional<std::string> smbios_string(const SmbiosStructure& s, size_t offset);

// "month/day/year" as the firmware writes it -> days since 1970-01-01; two-character years are
// 19xx from 80, else 20xx. The day is not checked against the month's length.
std::optional<int64_t> bios_date_parse(std::string_view text);

// The channel letter (A to H) a module's locators name: the bank locator first, then the device
// locator; an empty locator is passed over.
std::optional<char> locator_channel(std::string_view bank_locator, std::string_view device_locator);
// The memory controller a module's locators name ("Controller1-ChannelA-DIMM0" gives 1): the
// bank locator first, then the device locator; none when neither names one. Boards with two
// controllers name their channels A and B on each, so a channel is a (controller, letter) pair.
std::optional<uint32_t> locator_controller(std::string_view bank_locator, std::string_view device_locator);

// "DDR4", "DDR5", ... for an SMBIOS memory type code; "Outro" for any other.
std::string_view memory_type_name(uint8_t code);

struct SmbiosRead {
    scan::FirmwareFacts facts;       // error stays absent: the table was there
    std::vector<std::string> notes;   // what ended the walk early, if anything
};

// Reads a whole 'RSMB' buffer (header included). `today` dates the BIOS.
SmbiosRead smbios_read(std::span<const uint8_t> rsmb, int64_t today);

// Walks the structures of a table (no header), calling f for each until one is damaged or the
// end-of-table structure; returns the note that says why the walk ended early, if it did.
std::optional<std::string> smbios_walk(std::span<const uint8_t> table,
                                       const std::function<void(const SmbiosStructure&)>& f);

}  // namespace zt::scan
