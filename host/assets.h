// The page's assets packed into the executable, gzip-compressed.
#pragma once
#include <cstddef>
#include <string_view>

namespace zt::host {

struct Asset {
    const char* path;          // "/index.html"
    const char* content_type;  // "text/html; charset=utf-8"
    const unsigned char* gzip;
    size_t size;
};

extern const Asset kAssets[];
extern const size_t kAssetCount;

// The asset served at a request path ("/" is "/index.html"), or none.
const Asset* find_asset(std::string_view path);

}  // namespace zt::host
