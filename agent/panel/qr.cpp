#include "agent/panel/qr.h"

#include <qrcodegen/qrcodegen.hpp>

namespace zt::panel {

std::string painel_qr_svg(std::string_view texto) {
    if (texto.empty()) return {};
    using qrcodegen::QrCode;
    const std::string t(texto);
    const auto segs = qrcodegen::QrSegment::makeSegments(t.c_str());
    const QrCode qr = QrCode::encodeSegments(segs, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1, false);
    const int s = qr.getSize();
    const int n = s + 4;
    std::string d;
    d.reserve(static_cast<size_t>(s) * s * 8);
    for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x)
            if (qr.getModule(x, y)) d += "M" + std::to_string(x + 2) + "," + std::to_string(y + 2) + "h1v1h-1z";
    const std::string nn = std::to_string(n);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + nn + " " + nn +
           "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/><path d=\"" + d +
           "\" fill=\"#0b0c0e\"/></svg>";
}

}  // namespace zt::panel
