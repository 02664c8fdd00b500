/*
 * Turns the raw firmware table into board, BIOS and memory facts. smbios_read limits the table to
 * the bytes really present and hands it to smbios_walk, which cuts out one structure at a time and
 * passes it to a callback that picks fields by structure type. Memory devices add up in the shared
 * memory facts, and the channel count is worked out after the walk because it needs every module.
 * The strings of a structure are views into the caller's buffer, so that buffer must outlive the
 * walk; smbios_string returns copies.
 */
#include "agent/scan/smbios.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "agent/scan/text_forms.h"
#include "common/calendar.h"
#include "common/le_bytes.h"
#include "common/text.h"

namespace zt::scan {

namespace {

// Callers compare the length with offset plus width before reading: two bytes at 12 need a length
// of 14, four bytes at 28 need 32.
uint16_t u16_at(std::span<const uint8_t> b, size_t at) { return le::read<uint16_t>(std::as_bytes(b), at); }
uint32_t u32_at(std::span<const uint8_t> b, size_t at) { return le::read<uint32_t>(std::as_bytes(b), at); }

// Decimal digits after an optional '+' (and, when signed, an optional '-').
std::optional<int64_t> parse_number(std::string_view s, bool is_signed) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || (is_signed && s[0] == '-'))) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // A sign with no digits after it is not a number.
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // Digits of a negative number are subtracted as they come ("-12" goes 0, -1, -12), so the
        // smallest int64_t is reachable too. Overflow gives none instead of a wrapped value.
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, negative ? -(c - '0') : c - '0', &v))
            return std::nullopt;
    }
    return v;
}

// Changes ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string upper(std::string_view s) {
    std::string u(s);
    for (auto& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

bool in(char c, char lo, char hi) { return c >= lo && c <= hi; }
bool blank(char c) { return c == ' ' || c == '\t'; }

// Tries three forms, from the most explicit to the loosest: a letter after "CHANNEL", a letter and
// digit after "DIMM", then any separated piece that starts with a letter and digit. The order
// matters, since the last form would also match pieces that mean something else.
std::optional<char> channel_of(std::string_view locator) {
    const std::string u = upper(locator);
    if (auto at = u.find("CHANNEL"); at != std::string::npos) {
        size_t i = at + 7;
        while (i < u.size() && (blank(u[i]) || u[i] == '-' || u[i] == '_' || u[i] == ':')) ++i;
        // "ChannelA-DIMM0" gives A. A letter followed by another letter is taken as the start of a
        // word and refused.
        if (i < u.size() && in(u[i], 'A', 'H') && (i + 1 == u.size() || !in(u[i + 1], 'A', 'Z'))) return u[i];
    }
    if (auto at = u.find("DIMM"); at != std::string::npos) {
        size_t i = at + 4;
        while (i < u.size() && (blank(u[i]) || u[i] == '-' || u[i] == '_')) ++i;
        // The digit is required: "DIMM_A1" gives A, while "DIMM0" falls through to the search by
        // pieces.
        if (i + 1 < u.size() && in(u[i], 'A', 'H') && in(u[i + 1], '0', '9')) return u[i];
    }
    size_t start = 0;
    // Runs one step past the last character so that the final piece is closed too. "A1_DIMM"
    // yields A here, and "BANK 0" yields nothing.
    for (size_t i = 0; i <= u.size(); ++i) {
        if (i < u.size() && !blank(u[i]) && u[i] != '-' && u[i] != '_' && u[i] != '/') continue;
        const std::string_view piece(u.data() + start, i - start);
        if (piece.size() >= 2 && in(piece[0], 'A', 'H') && in(piece[1], '0', '9')) return piece[0];
        start = i + 1;
    }
    return std::nullopt;
}

void read_memory_device(const SmbiosStructure& s, scan::MemoryFacts& m) {
    const auto f = s.formatted;
    const size_t len = f.size();
    if (len < 14) return;
    const uint16_t size = u16_at(f, 12);
    // 0 marks an empty slot and 0xFFFF an unknown size; neither adds a module. 0xFFFF must be
    // caught before the test of the top bit below, which would read it as 31 MB.
    if (size == 0 || size == 0xFFFF) return;
    scan::MemoryModule mod;
    // 0x7FFF sends the reader to the 32-bit size at offset 28. Otherwise the top bit selects the
    // unit: 0x4000 is 16384 MB, while 0xA000 is 8192 KB, stored as 8 MB. A structure too short for
    // the 32-bit field still adds its module, with size 0.
    if (size == 0x7FFF)
        mod.size_mb = len >= 32 ? (u32_at(f, 28) & 0x7FFFFFFFu) : 0;
    else if (size & 0x8000)
        mod.size_mb = (size & 0x7FFFu) / 1024;
    else
        mod.size_mb = size;
    // Older structures are shorter, so each group of fields is read only if the length covers it.
    // 0xFFFF means the speed does not fit 16 bits and stands in the 32-bit field at 84.
    if (len >= 23) {
        mod.speed_mts = u16_at(f, 21);
        if (mod.speed_mts == 0xFFFF) mod.speed_mts = len >= 88 ? u32_at(f, 84) : 0;
    }
    if (len >= 34) {
        mod.configured_mts = u16_at(f, 32);
        if (mod.configured_mts == 0xFFFF) mod.configured_mts = len >= 92 ? u32_at(f, 88) : 0;
    }
    mod.memory_type_code = len >= 19 ? f[18] : 0;
    mod.memory_type = std::string(memory_type_name(mod.memory_type_code));
    // These string fields need no length check here: smbios_string gives none for an offset past
    // the formatted area.
    mod.device_locator = smbios_string(s, 16).value_or("");
    mod.bank_locator = smbios_string(s, 17).value_or("");
    mod.manufacturer = smbios_string(s, 23).value_or("");
    mod.part_number = smbios_string(s, 26).value_or("");
    mod.rank = len >= 28 ? (f[27] & 0x0F) : 0;
    // Needs both locators, so it comes after they are filled in.
    mod.channel = locator_channel(mod.bank_locator, mod.device_locator);
    m.total_mb += mod.size_mb;
    m.modules.push_back(std::move(mod));
}

}  // namespace

std::optional<std::string> smbios_string(const SmbiosStructure& s, size_t offset) {
    if (offset >= s.formatted.size()) return std::nullopt;
    const uint8_t n = s.formatted[offset];
    if (n == 0 || n > s.strings.size()) return std::nullopt;
    auto t = scan::trim_space(s.strings[n - 1]);
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<int64_t> bios_date_parse(std::string_view text) {
    const std::string all = scan::trim_space(text);
    std::vector<std::string> parts;  // month, day, year; later parts are ignored
    size_t start = 0;
    // Stops after three parts, so "03/15/2024/x" still reads as 15 March 2024. The step at i ==
    // size closes a year that ends the text.
    for (size_t i = 0; i <= all.size() && parts.size() < 3; ++i) {
        if (i < all.size() && all[i] != '/') continue;
        parts.push_back(scan::trim_space(std::string_view(all).substr(start, i - start)));
        start = i + 1;
    }
    if (parts.size() < 3 || std::count(all.begin(), all.end(), '/') < 2) return std::nullopt;
    const auto month = parse_number(parts[0], false);
    const auto day = parse_number(parts[1], false);
    auto year = parse_number(parts[2], true);
    if (!month || !day || !year) return std::nullopt;
    // Goes by the number of characters, not the value: "99" becomes 1999 and "05" becomes 2005,
    // but "099" stays year 99.
    if (parts[2].size() == 2) *year += *year < 80 ? 2000 : 1900;
    // Must precede the casts below, which would turn a negative or huge value into some other
    // unsigned number.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    return cal::days_from_civil(*year, static_cast<uint32_t>(*month), static_cast<uint32_t>(*day));
}

std::optional<char> locator_channel(std::string_view bank_locator, std::string_view device_locator) {
    for (auto loc : {bank_locator, device_locator}) {
        if (loc.empty()) continue;
        if (auto c = channel_of(loc)) return c;
    }
    return std::nullopt;
}

std::optional<uint32_t> locator_controller(std::string_view bank_locator, std::string_view device_locator) {
    for (auto loc : {bank_locator, device_locator}) {
        const std::string u = upper(loc);
        const auto at = u.find("CONTROLLER");
        // A bank locator without the word, or with no number after it, leaves the decision to the
        // device locator.
        if (at == std::string::npos) continue;
        size_t i = at + 10;
        while (i < u.size() && (blank(u[i]) || u[i] == '-' || u[i] == '_' || u[i] == ':')) ++i;
        uint32_t n = 0;
        size_t digits = 0;
        // Six digits at most keep n within 999999, so it cannot overflow; further digits are
        // ignored.
        for (; i < u.size() && in(u[i], '0', '9') && digits < 6; ++i, ++digits) n = n * 10 + static_cast<uint32_t>(u[i] - '0');
        if (digits > 0) return n;
    }
    return std::nullopt;
}

std::string_view memory_type_name(uint8_t code) {
    switch (code) {
        case 0x18: return "DDR3";
        case 0x1A: return "DDR4";
        case 0x1B: return "LPDDR";
        case 0x1C: return "LPDDR2";
        case 0x1D: return "LPDDR3";
        case 0x1E: return "LPDDR4";
        case 0x22: return "DDR5";
        case 0x23: return "LPDDR5";
        default: return "Outro";
    }
}

std::optional<std::string> smbios_walk(std::span<const uint8_t> t,
                                       const std::function<void(const SmbiosStructure&)>& f) {
    size_t pos = 0;
    size_t count = 0;
    while (pos < t.size()) {
        if (t.size() - pos < 4)
            return fmt::format("SMBIOS: a estrutura no byte {} não cabe na tabela; leitura interrompida", pos);
        const uint8_t type = t[pos];
        const uint8_t len = t[pos + 1];
        // The four header bytes are the least a structure can have. This also guarantees that
        // formatted[0], which type() reads, exists.
        if (len < 4)
            return fmt::format("SMBIOS: a estrutura no byte {} (tipo {}) declara {} bytes; leitura interrompida", pos,
                               type, len);
        if (len > t.size() - pos)
            return fmt::format("SMBIOS: a estrutura no byte {} (tipo {}) passa do fim da tabela; leitura interrompida",
                               pos, type);
        // A structure without strings still carries the two NULs, so the search starts right after
        // the formatted area and may end at once.
        size_t end = pos + len;  // the string set starts here and ends with two NULs
        while (end + 1 < t.size() && !(t[end] == 0 && t[end + 1] == 0)) ++end;
        if (end + 1 >= t.size())
            return fmt::format("SMBIOS: os textos da estrutura no byte {} (tipo {}) não terminam antes do fim da "
                               "tabela; leitura interrompida",
                               pos, type);
        // The end marker is neither passed to f nor counted. A table holding only this marker
        // therefore ends without a note.
        if (type == 127) return std::nullopt;
        SmbiosStructure s;
        s.formatted = t.subspan(pos, len);
        // Bytes "AB", NUL, "CD", NUL, NUL give two strings: end is the first NUL of the closing
        // pair, so the second string stops there and no empty one follows it.
        for (size_t i = pos + len; i < end;) {
            size_t j = i;
            while (j < end && t[j] != 0) ++j;
            s.strings.emplace_back(reinterpret_cast<const char*>(t.data() + i), j - i);
            i = j + 1;
        }
        f(s);
        ++count;
        pos = end + 2;
    }
    // Reached only for a table of zero bytes, since each pass of the loop either returns or counts
    // a structure.
    if (count == 0) return std::string("SMBIOS: a tabela não tem estruturas");
    return std::nullopt;
}

SmbiosRead smbios_read(std::span<const uint8_t> rsmb, int64_t today) {
    SmbiosRead r;
    // Too short for the header: the result is empty and carries no note.
    if (rsmb.size() < 8) return r;
    r.facts.smbios_version = fmt::format("{}.{}", rsmb[1], rsmb[2]);
    const uint32_t declared = u32_at(rsmb, 4);
    // The declared length comes from the buffer itself, so it is cut to what follows the header.
    // If it is smaller, the bytes beyond it are ignored.
    const auto table = rsmb.subspan(8, std::min<size_t>(declared, rsmb.size() - 8));
    auto& board = r.facts.board;
    auto& memory = r.facts.memory;
    auto note = smbios_walk(table, [&](const SmbiosStructure& s) {
        switch (s.type()) {
            case 0: {
                board.bios_vendor = smbios_string(s, 4);
                board.bios_version = smbios_string(s, 5);
                // A second BIOS structure overwrites the first, so an earlier date must not
                // survive beside the later vendor and version.
                board.bios_date.reset();
                board.bios_age_days.reset();
                int64_t age = 0;
                const auto date = smbios_string(s, 8);
                // Date and age are set together or not at all: an unreadable date or an
                // overflowing difference leaves both absent. A date after today gives a negative
                // age.
                if (auto d = date ? bios_date_parse(*date) : std::nullopt; d && !__builtin_sub_overflow(today, *d, &age)) {
                    const auto c = cal::civil_from_days(*d);
                    board.bios_date = fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
                    board.bios_age_days = age;
                }
                break;
            }
            case 1:
                board.system_manufacturer = smbios_string(s, 4);
                board.system_product = smbios_string(s, 5);
                break;
            case 2:
                board.board_manufacturer = smbios_string(s, 4);
                board.board_product = smbios_string(s, 5);
                break;
            case 16:
                if (s.formatted.size() >= 15) {
                    // Each memory array reports its own slots, so two arrays of 2 give 4. The sum
                    // is taken in 32 bits and capped at 65535 before it is narrowed.
                    const uint32_t sum = uint32_t{memory.slots.value_or(0)} + u16_at(s.formatted, 13);
                    memory.slots = static_cast<uint16_t>(std::min<uint32_t>(sum, UINT16_MAX));
                }
                break;
            case 17: read_memory_device(s, memory); break;
            default: break;
        }
    });
    // The facts gathered before the damage are kept beside the note.
    if (note) r.notes.push_back(std::move(*note));
    if (declared > rsmb.size() - 8)
        r.notes.push_back(fmt::format("SMBIOS: o cabeçalho declara {} bytes de estruturas, mas a tabela tem {}", declared,
                                      rsmb.size() - 8));
    // all_of is true for an empty list, hence the separate check. A single module without a
    // channel letter leaves the count unset, since counting the others could give too few.
    if (!memory.modules.empty() &&
        std::all_of(memory.modules.begin(), memory.modules.end(), [](const auto& m) { return m.channel.has_value(); })) {
        // Channel A of the second controller is another channel than A of the first.
        std::set<std::pair<std::optional<uint32_t>, char>> distinct;
        // Letters A and B on controllers 0 and 1 make four pairs. "ChannelA-DIMM0" and
        // "ChannelA-DIMM1" name no controller, share one pair and count as one channel.
        for (const auto& m : memory.modules)
            distinct.insert({locator_controller(m.bank_locator, m.device_locator), *m.channel});
        memory.channels = static_cast<uint32_t>(distinct.size());
    }
    return r;
}

}  // namespace zt::scan
