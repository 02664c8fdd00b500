// Proleptic Gregorian calendar arithmetic on day numbers (days since 1970-01-01).
#pragma once
#include <cstdint>
#include <optional>

namespace zt::cal {

struct CivilDate {
    int64_t year;
    unsigned month;
    unsigned day;
};

// Month and day are not range-checked (February 31 is March 2 or 3). None when the arithmetic
// would overflow.
std::optional<int64_t> days_from_civil(int64_t year, uint32_t month, uint32_t day);
CivilDate civil_from_days(int64_t days);

}  // namespace zt::cal
