// System Restore: the point that wraps a change of system settings, through SRSetRestorePointW of
// srclient.dll (loaded from System32 for each call and released after it).
//
// The simulated machine keeps it in machine.json "systemRestore":
//   {"library": true, "function": true, "protection": true, "nextSequence": 1,
//    "points": [{"sequence": 1, "type": 12, "description": "...", "ended": true}]}
// (every member optional; the defaults are the ones shown, with no points). "library": false is a
// Windows without srclient.dll, "function": false one whose library lacks the call, "protection":
// false System Protection switched off (status 1058). Setting a point needs administrator rights
// (status 5 otherwise); an end names a begun point that has not ended (status 87 otherwise).
// Call names for failure injection, matched against the description: restore.begin, restore.end
// (the call fails with the injected status).
#pragma once
#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace zt::restore {

// RESTOREPOINTINFOW's event and point types used by the program.
inline constexpr uint32_t kBeginSystemChange = 100;
inline constexpr uint32_t kEndSystemChange = 101;
inline constexpr uint32_t kModifySettings = 12;
// The description field holds this many UTF-16 units, its terminating zero included.
inline constexpr size_t kDescriptionUnits = 256;

struct PointError {
    enum class Kind : uint8_t {
        NoLibrary,   // srclient.dll did not load from System32
        NoFunction,  // the library has no SRSetRestorePointW
        Refused,     // the call returned false; status holds STATEMGRSTATUS.nStatus
    };
    Kind kind = Kind::Refused;
    uint32_t status = 0;
    bool operator==(const PointError&) const = default;
};

// Begins (end false, sequence unused) or ends (end true) a system change of type
// MODIFY_SETTINGS with the description (at most 255 UTF-16 units are passed). The answer is the
// sequence number in the status the call returned.
Result<int64_t, PointError> set_point(bool end, int64_t sequence, std::string_view description);

}  // namespace zt::restore
