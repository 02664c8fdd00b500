// Code signatures of executable files.
//
// The simulated machine lists signed files in machine.json: "signatures": {"<Windows path>":
// "<signer display name>"} or {"<Windows path>": {"signer": "...", "sha256": "<content digest>"}}.
// The file is opened and its identity compared with each listed file's (a link reaching a signed
// file carries its signature); with a digest, the bytes read through the handle must match it, so
// a file put in place of a signed one is unsigned. The call name trust.signer, matched against
// the path, makes a file read as unsigned.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zt::trust {

// Display name of the valid Authenticode signer of the file's embedded signature (the signing
// certificate's simple display name), or none: unsigned, invalid or untrusted signature, or a
// file that cannot be opened. The file is verified through a handle that lets others only read
// it meanwhile. Revocation is not checked, so no network access is made.
std::optional<std::string> signer_name(std::string_view path);

}  // namespace zt::trust
