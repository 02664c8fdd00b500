#include "common/calendar.h"

namespace zt::cal {

std::optional<int64_t> days_from_civil(int64_t year, uint32_t month, uint32_t day) {
    int64_t y = year;
    if (month <= 2 && __builtin_sub_overflow(y, 1, &y)) return std::nullopt;
    int64_t shifted = y;
    if (y < 0 && __builtin_sub_overflow(y, 399, &shifted)) return std::nullopt;
    const int64_t era = shifted / 400;
    const int64_t yoe = y - era * 400;  // 0..399; era * 400 lies between shifted and y
    const int64_t mp = month > 2 ? static_cast<int64_t>(month) - 3 : static_cast<int64_t>(month) + 9;
    const int64_t doy = (153 * mp + 2) / 5 + static_cast<int64_t>(day) - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t out = 0;
    if (__builtin_mul_overflow(era, 146097, &out) || __builtin_add_overflow(out, doe, &out) ||
        __builtin_sub_overflow(out, 719468, &out))
        return std::nullopt;
    return out;
}

CivilDate civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {m <= 2 ? y + 1 : y, m, d};
}

}  // namespace zt::cal
