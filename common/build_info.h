// What this build was made with (CMake's ZANTOR_VERSION, ZANTOR_UPDATE_PUBKEY,
// ZANTOR_UPDATE_ENDPOINTS, ZANTOR_DOWNLOAD_PAGE, ZANTOR_TESTE_INSTALADOR). Only
// common/build_info.cpp reads them, so a build of another version or release key compiles that
// small unit again and links, nothing else.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zt::build {

// The release's version, MAJOR.MINOR.PATCH.
std::string_view version();
// The minisign public key updates are checked against (base64 of the key file); empty in a build
// without one.
std::string_view update_public_key();
// The release descriptions, in the order they are tried.
std::vector<std::string> update_endpoints();
// The https page where a person downloads a release's installer (empty: none).
std::string_view download_page();
// A build made for the installer's tests under Wine (never a release): it may take stand-ins from
// its environment where Wine cannot produce a case (another Windows session).
bool installer_test_build();

}  // namespace zt::build
