// Synthetic pages for the slant and size detector tests: a light background
// whose value alternates between 200 and 201 from column to column (so no
// line is uniform), with a dark document (value 50) that covers, in column
// x, the lines top(x) to bottom(x).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "ZelIp/ZelTypes.h"
#include "ZelIp/detect/ZelDetectSlantAndSize.h"

namespace slanttest {

struct Page {
    long width = 0;
    long height = 0;
    int spp = 1;
    bool planar = false;
    std::vector<std::uint8_t> pixels;
    long sync() const { return planar ? width : width * spp; }
    long lineBytes() const { return planar ? width * 3 : width * spp; }
};

// cover(x, y): whether pixel (x, y) belongs to the document.
inline Page makePage(long w, long h, const std::function<bool(long, long)>& cover, int spp = 1, bool planar = false,
                     int docValue = 50, int bgValue = 200, bool alternate = true) {
    Page p;
    p.width = w;
    p.height = h;
    p.spp = spp;
    p.planar = planar;
    p.pixels.assign(static_cast<size_t>(p.lineBytes() * h), 0);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            const int v = cover(x, y) ? docValue : bgValue + (alternate ? static_cast<int>(x & 1) : 0);
            for (int s = 0; s < spp; ++s) {
                const long off = planar ? y * p.lineBytes() + s * w + x : y * p.lineBytes() + x * spp + s;
                p.pixels[static_cast<size_t>(off)] = static_cast<std::uint8_t>(v);
            }
        }
    return p;
}

// The upright document: columns 40..159, lines 60..139 of a 200 x 200 page.
inline bool uprightDoc(long x, long y) { return x >= 40 && x <= 159 && y >= 60 && y <= 139; }

// A rectangle turned by the slope 1/4: corners (40, 70) top-left,
// (160, 100) top-right, (20, 150) bottom-left, (140, 180) bottom-right, with
// stepped edges: top 70 + floor((x - 40) / 4) right of column 40 and
// 70 + 4 (40 - x) left of it; bottom 150 + floor((x - 20) / 4) up to column
// 140 and 100 + 4 (160 - x) beyond.
inline long slantTop(long x) { return x >= 40 ? 70 + (x - 40) / 4 : 70 + 4 * (40 - x); }
inline long slantBottom(long x) { return x <= 140 ? 150 + (x - 20) / 4 : 100 + 4 * (160 - x); }
inline bool slantDoc(long x, long y) { return x >= 20 && x <= 160 && y >= slantTop(x) && y <= slantBottom(x); }

inline ZELIMAGEINFO bandOf(Page& p, long firstLine, long lines, long dpi = 100, long ydpi = 0) {
    ZELIMAGEINFO b{};
    b.cbSize = sizeof b;
    b.lpImage = lines > 0 ? p.pixels.data() + firstLine * p.lineBytes() : nullptr;
    b.lWidth = p.width;
    b.lHeight = lines;
    b.lSync = p.sync();
    b.tImageSize = static_cast<Zel::DWORD>(lines * p.lineBytes());
    b.lBps = 8;
    b.lSpp = p.spp;
    b.dwRGBOrder = p.planar ? 1 : 0;
    b.lXResolution = dpi;
    b.lYResolution = ydpi ? ydpi : dpi;
    return b;
}

// The record as the four-point step fills it: no reference points,
// thresholds 20, edge margin 0, line distance 1 mm.
inline tagSLANTSIZEINFOEX filterRecord() {
    tagSLANTSIZEINFOEX r;
    std::memset(&r, 0, sizeof r);
    r.cbSize = sizeof r;
    r.lRef1X = r.lRef1Y = r.lRef2X = r.lRef2Y = -1;
    r.lThreshold0 = 20;
    r.lThreshold1 = 20;
    r.lEdgeMargin = 0;
    r.lLineDistance = -1;
    return r;
}

}  // namespace slanttest
