// Driving the moire engine through its entry point in the tests: one page
// of 8-bit lines of w * spp bytes, output lines of dstW * spp bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZelIp/ReduceMoireFilter.h"
#include "moire_support.h"

namespace moire_test {

struct Page {
    long w, h, spp, dstW, dstH, srcRes, dstRes;
};

inline REDUCEMOIREFILTERINFO recordFor(const Page& p) {
    REDUCEMOIREFILTERINFO r;
    std::memset(&r, 0, sizeof r);
    r.ulSize = kReduceMoireInfoSize;
    r.lSrcWidth = p.w;
    r.lSrcHeight = p.h;
    r.lDstWidth = p.dstW;
    r.lDstHeight = p.dstH;
    r.lSrcXResolution = r.lSrcYResolution = p.srcRes;
    r.lDstXResolution = r.lDstYResolution = p.dstRes;
    return r;
}

inline int command(REDUCEMOIREFILTERINFO& info, Zel::DWORD cmd) {
    info.ulCommand = cmd;
    return ReduceMoire(nullptr, nullptr, &info);
}

// One band call: the band's lines (a copy, which the engine overwrites),
// the output capacity in lines; the lines written are appended to out.
inline int bandCall(REDUCEMOIREFILTERINFO& info, Zel::DWORD cmd, const Page& p, const Bytes& lines, long capacity,
                    Bytes* out, long* written = nullptr) {
    Bytes band = lines;
    const long sync = p.w * p.spp;
    ZELIMAGEINFO src{};
    src.cbSize = 104;
    src.lpImage = band.empty() ? nullptr : band.data();
    src.lWidth = p.w;
    src.lHeight = static_cast<long>(band.size()) / sync;
    src.lSync = sync;
    src.tImageSize = band.size();
    src.lBps = 8;
    src.lSpp = p.spp;
    src.lXResolution = src.lYResolution = p.srcRes;
    const long dsync = p.dstW * p.spp;
    Bytes buf(static_cast<std::size_t>(capacity * dsync) + 1, 0xEE);
    ZELIMAGEINFO dst{};
    dst.cbSize = 104;
    dst.lpImage = buf.data();
    dst.lWidth = p.dstW;
    dst.lHeight = capacity;
    dst.lSync = dsync;
    dst.tImageSize = static_cast<Zel::DWORD>(capacity * dsync);
    dst.lBps = 8;
    dst.lSpp = p.spp;
    dst.lXResolution = dst.lYResolution = p.dstRes;
    info.ulCommand = cmd;
    const int r = ReduceMoire(&dst, &src, &info);
    if (written) *written = dst.lHeight;
    if (r == 0 && out) out->insert(out->end(), buf.begin(), buf.begin() + dst.lHeight * dsync);
    // Nothing is written past the lines reported.
    EXPECT_EQ(buf.back(), 0xEE);
    return r;
}

inline Bytes linesOf(const Bytes& page, const Page& p, long first, long n) {
    const long sync = p.w * p.spp;
    return Bytes(page.begin() + first * sync, page.begin() + (first + n) * sync);
}

}  // namespace moire_test
