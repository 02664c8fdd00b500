// The OBS connection settings (obs-websocket's port and password) in one generic credential of
// the user's Credential Manager, and the two functions the OBS link is handed at start: the
// settings reader and the check whether OBS runs elevated. There is no settings file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/obs/obs_link.h"
#include "common/result.h"
#include "common/secret.h"

namespace zt::obs {

inline constexpr std::string_view kObsCredentialTarget = "pravik-setup/obs-websocket";
inline constexpr std::string_view kObsCredentialComment =
    "Senha do obs-websocket usada pelo Pravik Setup (somente 127.0.0.1)";
inline constexpr uint16_t kObsDefaultPort = 4455;
inline constexpr uint16_t kObsMinPort = 1024;
inline constexpr size_t kObsPasswordMaxBytes = 256;
// A read takes at most this many bytes of the stored blob.
inline constexpr size_t kObsPasswordReadBytes = 2560;

// The stored settings, or none when no credential can be read. A user name that is not a port
// reads as 4455; the password is the blob's first 2560 bytes as UTF-8 (invalid sequences
// replaced).
std::optional<ObsSettings> obs_password_read();
// The user name's port: trimmed, one leading "+" allowed, decimal, 0 to 65535; else 4455.
uint16_t obs_port_parse(std::string_view user_name);

// Writes the credential, replacing any earlier one: "senha maior que 256 bytes" or
// "CredWrite: erro {}". The password's bytes are wiped whatever the outcome.
Result<void, std::string> obs_settings_write(uint16_t port, secret::Text password);
// Removes the credential; nothing stored counts as done. Else "CredDelete: erro {}".
Result<void, std::string> obs_settings_forget();

// Whether the running OBS process (obs64.exe or obs32.exe, the first met in the process table)
// is elevated: true, false, or none when it cannot be told. A process this program may not even
// query counts as elevated.
std::optional<bool> is_process_elevated();

}  // namespace zt::obs
