#include <algorithm>
#include <cmath>

#include "platform/desktop.h"

namespace zt::desktop {

IconPixels draw_program_icon(uint32_t size) {
    IconPixels out;
    out.width = out.height = size;
    out.rgba.assign(static_cast<size_t>(size) * size * 4, 0);
    const double s = size, r = s * 0.22, t = s * 0.12;
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            // Rounded square: outside the corner circles is transparent.
            const double cx = std::clamp<double>(x + 0.5, r, s - r), cy = std::clamp<double>(y + 0.5, r, s - r);
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            uint8_t* p = &out.rgba[(static_cast<size_t>(y) * size + x) * 4];
            if (dx * dx + dy * dy > r * r) continue;
            uint8_t c[4] = {0x10, 0x15, 0x1D, 0xFF};
            const double top = s * 0.24, bottom = s * 0.76, left = s * 0.26, right = s * 0.74;
            const double fy = y + 0.5, fx = x + 0.5;
            const bool bar =
                fx >= left && fx <= right && ((fy >= top && fy <= top + t) || (fy >= bottom - t && fy <= bottom));
            const double along = (fy - top) / (bottom - top);
            const double diag_x = right - along * (right - left);
            const bool diag = fy >= top && fy <= bottom && std::abs(fx - diag_x) <= t * 0.75;
            if (bar || diag) c[0] = 0x3D, c[1] = 0xDC, c[2] = 0x97;
            std::copy(c, c + 4, p);
        }
    return out;
}

}  // namespace zt::desktop
