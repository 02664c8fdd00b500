// The page's assets packed into the executable, each as it is and gzip-compressed.
#pragma once
#include <cstddef>
#include <string_view>

namespace zt::host {

struct Asset {
    const char* path;          // "/index.html"
    const char* content_type;  // "text/html; charset=utf-8"
    const unsigned char* plain;
    size_t plain_size;
    const unsigned char* gzip;
    size_t size;  // of gzip
};

extern const Asset kAssets[];
extern const size_t kAssetCount;

// The asset served at a request path ("/" is "/index.html"), or none.
const Asset* find_asset(std::string_view path);

// Whether a request's Accept-Encoding value lets gzip through: "gzip" or "*" listed with a
// quality above zero (an explicit "gzip;q=0" refuses it whatever "*" says).
bool accepts_gzip(std::string_view accept_encoding);

}  // namespace zt::host
