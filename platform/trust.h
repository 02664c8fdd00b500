// Code signatures of executable files.
//
// The simulated machine lists signed files in machine.json: "signatures": {"<Windows path>":
// "<signer display name>"}, paths compared ignoring case; the call name trust.signer, matched
// against the path, makes a file read as unsigned.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zt::trust {

// Display name of the valid Authenticode signer of the file's embedded signature (the signing
// certificate's simple display name), or none: unsigned, invalid or untrusted signature, or a
// file that cannot be read. Revocation is not checked, so no network access is made.
std::optional<std::string> signer_name(std::string_view path);

}  // namespace zt::trust
