// The user's Credential Manager: generic credentials by target name.
//
// Windows: CredReadW, CredWriteW and CredDeleteW with CRED_TYPE_GENERIC and no flags; the blob
// the system hands back is wiped before CredFree. The simulated machine keeps its credentials in
// machine.json ("credentials", by target name, compared ignoring case; the blob as "blobHex") and
// refuses a blob over 2560 bytes as Windows does (87); call names "cred.read", "cred.write" and
// "cred.delete", matched against the target name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret.h"
#include "platform/error.h"

namespace zt::cred {

// CRED_PERSIST_LOCAL_MACHINE: kept for this user on this computer, across logons.
inline constexpr uint32_t kPersistLocalMachine = 2;
// CRED_MAX_CREDENTIAL_BLOB_SIZE.
inline constexpr size_t kMaxBlobBytes = 2560;

struct Generic {
    std::optional<std::string> user_name;  // UTF-8, unpaired surrogates as U+FFFD; none when absent
    std::optional<std::string> comment;
    secret::Text blob;                     // the bytes as stored (empty: no blob)
    uint32_t persist = 0;
};

// Not found: code 1168 (ERROR_NOT_FOUND).
OsResult<Generic> read_generic(std::string_view target);
// Creates or replaces the credential; an empty blob is stored as no blob.
OsResult<void> write_generic(std::string_view target, std::string_view comment, std::string_view user_name,
                             const secret::Text& blob, uint32_t persist);
// Not found: code 1168.
OsResult<void> delete_generic(std::string_view target);

}  // namespace zt::cred
