/*
 * Converts the five Memory Management values between their in-memory form and their JSON state, in
 * both directions. The writer visits them in sorted name order and stores type, bytes as hex and,
 * where there is one, the number. The reader first proves that the names are the expected five,
 * then puts each entry through one strict check and stops at the first error. It rebuilds a value
 * from "ty" and "hex" alone; "num" is not read back.
 */
#include "agent/optimizer/plan/tweakpack.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/json.h"

namespace zt::opt {

namespace {

using json::Json;

std::optional<uint8_t> digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// A JSON integer that is not negative (nor fractional).
std::optional<uint64_t> non_negative(const Json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    // The sign is tested before the cast, since -4 cast to unsigned would become a huge type
    // number. A value such as 4.0 is a JSON float and fails both tests.
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return std::nullopt;
}

Result<MmValue> read_entry(const Json& entry) {
    if (!entry.is_object()) return err("tipo de valor ausente");
    auto ty = entry.find("ty");
    if (ty == entry.end()) return err("tipo de valor ausente");
    // An absent value needs no data, so a "hex" member beside it is ignored.
    if (ty->is_string() && ty->get<std::string>() == "absent") return MmValue{};
    auto type = non_negative(*ty);
    if (!type) return err("tipo de valor ausente");
    // Type 0 is refused here too, so a value read with empty data cannot be mistaken for an absent
    // one.
    if (*type != 1 && *type != 3 && *type != 4 && *type != 11)
        return err(fmt::format("tipo de registro {} não aceito no rollback", *type));
    auto hex = entry.find("hex");
    if (hex == entry.end() || !hex->is_string()) return err("dados ausentes");
    const std::string& h = hex->get_ref<const std::string&>();
    // The even length keeps h[i + 1] in range in the loop below. The limit is 128 digits for 64
    // bytes.
    if (h.size() % 2 != 0 || h.size() > 2 * kMmMaxBytes) return err("hex inválido");
    MmValue v;
    v.type = static_cast<uint32_t>(*type);
    for (size_t i = 0; i < h.size(); i += 2) {
        auto b = hex_byte_pair(h[i], h[i + 1]);
        if (!b) return err(b.error());
        v.data.push_back(*b);
    }
    // Types 1 and 3 may have any length up to the limit, even zero.
    if ((v.type == 4 && v.data.size() != 4) || (v.type == 11 && v.data.size() != 8))
        return err("tamanho incompatível com o tipo");
    return v;
}

}  // namespace

std::optional<uint64_t> MmValue::number() const {
    const size_t n = type == 4 && data.size() == 4 ? 4 : type == 11 && data.size() == 8 ? 8 : 0;
    if (n == 0) return std::nullopt;
    uint64_t out = 0;
    // The cast comes before the shift because a REG_QWORD shifts by up to 56 bits. Bytes 03 00 00
    // 00 give 3.
    for (size_t i = 0; i < n; ++i) out |= static_cast<uint64_t>(data[i]) << (8 * i);
    return out;
}

Result<uint8_t> hex_byte_pair(char high, char low) {
    auto h = digit(high), l = digit(low);
    if (!h || !l) return err("hex inválido");
    return static_cast<uint8_t>(*h * 16 + *l);
}

Json memory_management_to_json(const MmSnapshot& s) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Written in ascending key order: the names sorted, then "hex", "num", "ty".
    std::array<size_t, 5> order = {0, 1, 2, 3, 4};
    // Sorts indexes, not values, so s.values keeps its kMmNames order. The result is 4, 3, 0, 1,
    // 2.
    std::sort(order.begin(), order.end(), [](size_t a, size_t b) { return kMmNames[a] < kMmNames[b]; });
    Json out = Json::object();
    for (size_t i : order) {
        const MmValue& v = s.values[i];
        Json e = Json::object();
        if (v.absent()) {
            e["ty"] = "absent";
        } else {
            std::string hex;
            for (uint8_t b : v.data) {
                hex += kDigits[b >> 4];
                hex += kDigits[b & 15];
            }
            e["hex"] = std::move(hex);
            const auto n = v.number();
            e["num"] = n ? Json(*n) : Json(nullptr);
            e["ty"] = v.type;
        }
        out[std::string(kMmNames[i])] = std::move(e);
    }
    return out;
}

Result<MmSnapshot> mm_snapshot_parse(const Json& state) {
    // Five members, all with known names and no key twice in an object, mean that each name is
    // there, so at() below finds every one.
    if (!state.is_object() || state.size() != kMmNames.size()) return err("snapshot de Memory Management inválido");
    for (auto it = state.begin(); it != state.end(); ++it) {
        bool known = false;
        for (auto name : kMmNames) known = known || it.key() == name;
        if (!known) return err("snapshot com nomes de valor fora da lista D-32");
    }
    MmSnapshot out;
    for (size_t i = 0; i < kMmNames.size(); ++i) {
        auto v = read_entry(state.at(std::string(kMmNames[i])));
        if (!v) return err(v.error());
        out.values[i] = std::move(*v);
    }
    return out;
}

}  // namespace zt::opt
