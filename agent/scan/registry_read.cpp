/*
 * Narrows the platform registry reads to plain optionals, dropping the error that tells why a read
 * failed.
 */
#include "agent/scan/registry_read.h"

#include "agent/scan/text_forms.h"

namespace zt::scan {

std::optional<uint32_t> registry_read_dword(reg::Hive root, std::string_view subkey, std::string_view name) {
    auto v = reg::read_dword(root, subkey, name);
    if (!v) return std::nullopt;
    return *v;
}

std::optional<std::string> registry_read_string(reg::Hive root, std::string_view subkey,
                                                std::optional<std::string_view> name) {
    auto units = reg::read_sz(root, subkey, name);
    if (!units || units->empty()) return std::nullopt;
    auto text = wide_to_string(units->data(), units->size());
    // Blank text turns empty only once the conversion has trimmed it: three spaces pass the units
    // check above and stop here.
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace zt::scan
