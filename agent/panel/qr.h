// The panel's address as a QR Code (error correction M, smallest version) drawn as one line of SVG.
#pragma once
#include <string>
#include <string_view>

namespace zt::panel {

// An svg element (viewBox "0 0 n n", n = size + 4: a quiet zone of 2 modules), a white rect and
// one dark path of "M{x},{y}h1v1h-1z" per dark module, row by row. Empty for an empty text.
std::string painel_qr_svg(std::string_view texto);

}  // namespace zt::panel
