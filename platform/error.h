// An operating-system failure: the Windows error code and the system's message for it.
#pragma once
#include <cstdint>
#include <string>

#include "common/result.h"

namespace zt {

struct OsError {
    uint32_t code = 0;
    std::string message;  // the system's text for the code, without trailing newline or period changes

    // "<message> (os error <code>)"
    std::string text() const;
};

// Builds an OsError with the system's message for the code.
OsError os_error(uint32_t code);
// The system's message for a Windows error code.
std::string os_message(uint32_t code);

template <class T>
using OsResult = Result<T, OsError>;

// Well-known Windows error codes used across the program.
namespace win_error {
inline constexpr uint32_t file_not_found = 2;
inline constexpr uint32_t path_not_found = 3;
inline constexpr uint32_t access_denied = 5;
inline constexpr uint32_t invalid_handle = 6;
inline constexpr uint32_t not_enough_memory = 8;
inline constexpr uint32_t sharing_violation = 32;
inline constexpr uint32_t file_exists = 80;
inline constexpr uint32_t invalid_parameter = 87;
inline constexpr uint32_t disk_full = 112;
inline constexpr uint32_t insufficient_buffer = 122;
inline constexpr uint32_t invalid_name = 123;
inline constexpr uint32_t dir_not_empty = 145;
inline constexpr uint32_t already_exists = 183;
inline constexpr uint32_t bad_exe_format = 193;
inline constexpr uint32_t more_data = 234;
inline constexpr uint32_t no_more_items = 259;
inline constexpr uint32_t directory = 267;
inline constexpr uint32_t not_found = 1168;
inline constexpr uint32_t cancelled = 1223;
inline constexpr uint32_t timeout = 1460;
}  // namespace win_error

}  // namespace zt
