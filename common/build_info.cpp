#include "common/build_info.h"

#include "common/build_config.inc"

namespace zt::build {

std::string_view version() { return ZANTOR_VERSION; }

std::string_view update_public_key() { return ZANTOR_UPDATE_PUBKEY; }

std::vector<std::string> update_endpoints() { return ZANTOR_UPDATE_ENDPOINTS; }

std::string_view download_page() { return ZANTOR_DOWNLOAD_PAGE; }

bool installer_test_build() { return ZANTOR_TESTE_INSTALADOR; }

}  // namespace zt::build
