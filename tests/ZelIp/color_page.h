// An 8-bit RGB page for the colour detector tests, held by the test and
// handed out whole or in bands as ZELIMAGEINFO records. Bands carry the
// page's resolution (0 unless given).
#pragma once

#include <cstring>
#include <vector>

#include "ZelIp/ZelTypes.h"

namespace colortest {

struct RgbPage {
    Zel::LONG width, height, sync, dpi;
    std::vector<Zel::BYTE> px;
    RgbPage(Zel::LONG w, Zel::LONG h, Zel::BYTE fill = 255, Zel::LONG resolution = 0)
        : width(w), height(h), sync(3 * w), dpi(resolution), px(static_cast<size_t>(3 * w * h), fill) {}
    Zel::BYTE* at(Zel::LONG x, Zel::LONG y) { return px.data() + y * sync + 3 * x; }
    void set(Zel::LONG x, Zel::LONG y, Zel::BYTE r, Zel::BYTE g, Zel::BYTE b) {
        Zel::BYTE* p = at(x, y);
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
    // Fills columns x0..x1-1 of lines y0..y1-1.
    void rect(Zel::LONG x0, Zel::LONG y0, Zel::LONG x1, Zel::LONG y1, Zel::BYTE r, Zel::BYTE g, Zel::BYTE b) {
        for (Zel::LONG y = y0; y < y1; ++y)
            for (Zel::LONG x = x0; x < x1; ++x) set(x, y, r, g, b);
    }
    ZELIMAGEINFO band(Zel::LONG first, Zel::LONG lines) {
        ZELIMAGEINFO b;
        std::memset(&b, 0, sizeof b);
        b.cbSize = 104;
        b.lpImage = px.data() + first * sync;
        b.lWidth = width;
        b.lHeight = lines;
        b.lSync = sync;
        b.tImageSize = static_cast<Zel::DWORD>(sync * lines);
        b.lBps = 8;
        b.lSpp = 3;
        b.lXResolution = b.lYResolution = dpi;
        return b;
    }
    ZELIMAGEINFO whole() { return band(0, height); }
};

}  // namespace colortest
