#include "host/assets.h"

namespace zt::host {

const Asset* find_asset(std::string_view path) {
    if (path == "/") path = "/index.html";
    for (size_t i = 0; i < kAssetCount; ++i) {
        if (path == kAssets[i].path) return &kAssets[i];
    }
    return nullptr;
}

}  // namespace zt::host
