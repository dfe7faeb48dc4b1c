// Small pages and strip drivers shared by the edge function tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ZelIp/EdgeFunc.h"

namespace edgetest {

using Bytes = std::vector<std::uint8_t>;

// Layouts of the tests: gray, pixel-interleaved and line-sequential colour.
enum Layout { kGray, kInterleaved, kPlanes };

// A record over caller bytes: w pixels, h lines, lines of 'sync' bytes
// (per plane for kPlanes).
inline ZELIMAGEINFO record(Bytes& px, std::int64_t w, std::int64_t h, std::int64_t sync, Layout l) {
    ZELIMAGEINFO r{};
    r.cbSize = 104;
    r.lpImage = px.empty() ? nullptr : px.data();
    r.lWidth = w;
    r.lHeight = h;
    r.lSync = sync;
    r.tImageSize = px.size();
    r.lBps = 8;
    r.lSpp = l == kGray ? 1 : 3;
    r.dwRGBOrder = l == kPlanes ? 1 : 0;
    r.lXResolution = r.lYResolution = 300;
    return r;
}

inline std::int64_t lineBytes(std::int64_t sync, Layout l) { return l == kPlanes ? 3 * sync : sync; }

inline tagEDGEINFO edgeInfo(std::int64_t level, Zel::DWORD kind, Zel::DWORD size = kEdgeInfoSize) {
    tagEDGEINFO e{};
    e.cbSize = size;
    e.level = level;
    EdgeInfoSetKind(&e, kind);
    return e;
}

inline Zel::DWORD kindOf(Layout l) {
    return l == kGray ? kEdgeKindGray : l == kInterleaved ? kEdgeKindInterleaved : kEdgeKindLineSequential;
}

inline Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(0, 255);
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(d(gen));
    return b;
}

// Filters a page in place in strips of the given sizes (the last strip is
// the Finish call; 0 means Finish without source), as a caller that keeps
// the output contiguous does: every strip's output lands directly after the
// previous output. Returns the output lines written per call, or {-1} on a
// failing call.
inline std::vector<std::int64_t> filterInStrips(Bytes& page, std::int64_t w, std::int64_t h, std::int64_t sync,
                                                Layout l, std::int64_t level, const std::vector<std::int64_t>& strips) {
    const std::int64_t lb = lineBytes(sync, l);
    Bytes out(page.size());
    tagEDGEINFO e = edgeInfo(level, kindOf(l));
    if (!EdgeFuncCreate(&e)) return {-1};
    std::vector<std::int64_t> written;
    std::int64_t in = 0, done = 0;
    for (std::size_t k = 0; k < strips.size(); ++k) {
        const std::int64_t n = strips[k];
        Bytes strip(page.begin() + in * lb, page.begin() + (in + n) * lb);
        const bool last = k + 1 == strips.size();
        const std::int64_t room = last ? h - done : n;
        Bytes dstBytes(static_cast<std::size_t>(room * lb));
        ZELIMAGEINFO s = record(strip, w, n, sync, l);
        ZELIMAGEINFO d = record(dstBytes, w, room, sync, l);
        int r;
        if (k == 0)
            r = EdgeFuncStart(&d, &s, &e);
        else if (!last)
            r = EdgeFuncCont(&d, &s, &e);
        else
            r = EdgeFuncFinish(&d, n ? &s : nullptr, &e);
        if (r != 0) {
            EdgeFuncRelease(&e);
            return {-1};
        }
        const std::int64_t got = last ? room : d.lHeight;
        written.push_back(got);
        if (got > 0) std::memcpy(out.data() + done * lb, dstBytes.data(), static_cast<std::size_t>(got * lb));
        done += got;
        in += n;
    }
    EdgeFuncRelease(&e);
    page = out;
    return written;
}

}  // namespace edgetest
