#include "filters/SkewCorrection.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "filters/Steps.h"

namespace Zel {
namespace Pixam {
namespace SkewKernels {

int64_t toFixed(double v) {
    return static_cast<int64_t>(v * 65536.0) * 65536;
}

namespace {

// The walk for one layout. PX and PS are the pixel and sample strides when
// they are known at compile time (0: take them from the arguments). All
// values live in locals: the byte stores could otherwise alias them.
template <int SPP, int PX, int PS>
void walkRows(uint8_t* dstData, ptrdiff_t dstRow, ptrdiff_t dstPx, ptrdiff_t dstPs, const uint8_t* srcData,
              long srcW, long srcH, ptrdiff_t pr, ptrdiff_t pxArg, ptrdiff_t psArg, int sppArg,
              const ResampleWalk walk) {
    const int spp = SPP ? SPP : sppArg;
    const ptrdiff_t px = PX ? PX : pxArg;
    const ptrdiff_t ps = PS ? PS : psArg;
    const ptrdiff_t dpx = PX ? PX : dstPx;
    const ptrdiff_t dps = PS ? PS : dstPs;
    const int64_t colX = toFixed(walk.cosine), colY = toFixed(walk.sine);
    const int64_t rowX = toFixed(-walk.sine), rowY = toFixed(walk.cosine);
    const int64_t startX = toFixed(walk.startX), startY = toFixed(walk.startY);
    const long copyW = walk.copyWidth, copyH = walk.copyHeight;
    const int64_t lastX = srcW - 1, lastY = srcH - 1;
    auto inside = [&](int64_t fx, int64_t fy) {
        const int64_t X = fixedInt(fx), Y = fixedInt(fy);
        // The source's first and last column and row are never sampled: the
        // interpolation reads the right and lower neighbours, and the walk
        // keeps one pixel away from the left and upper edge as well. That
        // frame of the output stays at the fill value; the step is meant to
        // behave so.
        return X > 0 && X < lastX && Y > 0 && Y < lastY;
    };
    auto sample = [&](int64_t fx, int64_t fy, uint8_t* out) {
        const uint8_t wx = static_cast<uint8_t>(fixedWeight(fx));
        const uint8_t wy = static_cast<uint8_t>(fixedWeight(fy));
        const uint8_t* base = srcData + fixedInt(fy) * pr + fixedInt(fx) * px;
        for (int s = 0; s < spp; ++s) {
            const uint8_t* p = base + s * ps;
            out[s * dps] = calcBrightness(p[0], p[px], p[pr], p[pr + px], wx, wy);
        }
    };
    int64_t rowPosX = startX, rowPosY = startY;
    for (long j = 0; j < copyH; ++j, rowPosX += rowX, rowPosY += rowY) {
        if (copyW <= 0) break;
        int64_t posX = rowPosX, posY = rowPosY;
        uint8_t* out = dstData + (walk.originY + j) * dstRow + walk.originX * dpx;
        // Positions along a row are linear in the column, so a row whose
        // first and last positions lie inside lies inside throughout.
        const int64_t endX = rowPosX + (copyW - 1) * colX, endY = rowPosY + (copyW - 1) * colY;
        if (inside(rowPosX, rowPosY) && inside(endX, endY)) {
            for (long i = 0; i < copyW; ++i, posX += colX, posY += colY, out += dpx) sample(posX, posY, out);
        } else {
            for (long i = 0; i < copyW; ++i, posX += colX, posY += colY, out += dpx)
                if (inside(posX, posY)) sample(posX, posY, out);
        }
    }
}

}  // namespace

void resampleBilinear(SampleLayout& dst, const SampleLayout& src, const ResampleWalk& walk) {
    const bool interleaved = src.pixelStride == src.samples && src.sampleStride == 1 &&
                             dst.pixelStride == src.samples && dst.sampleStride == 1;
    if (interleaved && src.samples == 1)
        walkRows<1, 1, 1>(dst.data, dst.rowStride, 1, 1, src.data, src.width, src.height, src.rowStride, 1, 1, 1,
                          walk);
    else if (interleaved && src.samples == 3)
        walkRows<3, 3, 1>(dst.data, dst.rowStride, 3, 1, src.data, src.width, src.height, src.rowStride, 3, 1, 3,
                          walk);
    else
        walkRows<0, 0, 0>(dst.data, dst.rowStride, dst.pixelStride, dst.sampleStride, src.data, src.width,
                          src.height, src.rowStride, src.pixelStride, src.sampleStride, src.samples, walk);
}

}  // namespace SkewKernels

namespace {

// A corner coordinate scaled from the record's resolution to the image's
// (truncation toward zero) and clamped to the image, so that measuring and
// the fixed-point walk never meet values the page cannot hold.
LONG scaleAndClamp(LONG v, LONG imageRes, LONG recordRes, LONG extent) {
    const __int128 r = static_cast<__int128>(v) * imageRes / recordRes;
    const LONG hi = std::max<LONG>(0, extent - 1);
    if (r < 0) return 0;
    if (r > hi) return hi;
    return static_cast<LONG>(r);
}

LONG edgeLength(const POINT& a, const POINT& b) {
    const LONG dx = b.x - a.x, dy = b.y - a.y;
    return static_cast<LONG>(std::ceil(std::sqrt(static_cast<double>(dx * dx + dy * dy))));
}

}  // namespace

CSkewCorrection::CSkewCorrection(BYTE fill) : m_Info(), m_ucFill(fill) {}
CSkewCorrection::~CSkewCorrection() = default;

const char* CSkewCorrection::getName() { return "SkewCorrection"; }

RTN CSkewCorrection::filter(CImg& image) { return correctSkew(image); }
RTN CSkewCorrection::filterFirst(CImg&) { return RTN_NOTSUPPORT; }
RTN CSkewCorrection::filterMiddle(CImg&) { return RTN_NOTSUPPORT; }
RTN CSkewCorrection::filterLast(CImg&) { return RTN_NOTSUPPORT; }

RTN CSkewCorrection::setInfo(CImg& image, const void* info) {
    if (!info) return RTN_PAR;
    const auto* in = static_cast<const SKEWCORRECTIONINFO*>(info);
    if (in->lXResolution == 0 || in->lYResolution == 0) return RTN_PAR;
    if (image.getBps() == 1) return RTN_NOTSUPPORT;
    std::memcpy(&m_Info, in, sizeof(SKEWCORRECTIONINFO));
    return RTN_OK;
}

RTN CSkewCorrection::setInfoFirst(CImg& image, const void* info) { return setInfo(image, info); }
RTN CSkewCorrection::setInfoMiddle(CImg&, const void*) { return RTN_OK; }
RTN CSkewCorrection::setInfoLast(CImg&, const void*) { return RTN_OK; }

BYTE CSkewCorrection::calcBrightness(int a, int b, int c, int d, BYTE wx, BYTE wy) {
    assert(wx <= 16 && "ucGravityX16 <= 16");
    assert(wy <= 16 && "ucGravityY16 <= 16");
    return SkewKernels::calcBrightness(a, b, c, d, wx, wy);
}

RTN CSkewCorrection::calcSizeAndAngle(const POINT corners[4], double& sine, double& cosine, SIZE& size) {
    const POINT& lt = corners[0];
    const POINT& rt = corners[1];
    const POINT& lb = corners[2];
    const POINT& rb = corners[3];
    const LONG w = std::min(edgeLength(lt, rt), edgeLength(lb, rb));
    const LONG h = std::min(edgeLength(lt, lb), edgeLength(rt, rb));
    if (w <= 0 || h <= 0) return RTN_PAR;
    // The slant is the bottom edge's direction as a unit vector, so that one
    // output pixel steps one source pixel along the page. w may come from the
    // shorter top edge and only sizes the output.
    const double dx = static_cast<double>(rb.x - lb.x), dy = static_cast<double>(rb.y - lb.y);
    const double bottom = std::sqrt(dx * dx + dy * dy);  // positive whenever w is
    sine = dy / bottom;
    cosine = dx / bottom;
    size.cx = w;
    size.cy = h;
    return RTN_OK;
}

RTN CSkewCorrection::correctSkew(CImg& image) {
    const IMAGEINFO& in = *image.getInfo();
    if (m_Info.lXResolution == 0 || m_Info.lYResolution == 0) return RTN_PAR;
    if (in.lBps != 8) return RTN_NOTSUPPORT;
    if (in.dwRGBOrder > 1 || in.lSpp < 1) return RTN_NOTSUPPORT;
    if (image.isNull()) return RTN_PAR;

    POINT c[4] = {m_Info.LeftTop, m_Info.RightTop, m_Info.LeftBottom, m_Info.RightBottom};
    for (POINT& p : c) {
        p.x = scaleAndClamp(p.x, in.lXResolution, m_Info.lXResolution, in.lWidth);
        p.y = scaleAndClamp(p.y, in.lYResolution, m_Info.lYResolution, in.lHeight);
    }
    double sine = 0, cosine = 1;
    SIZE page{0, 0};
    if (calcSizeAndAngle(c, sine, cosine, page) != RTN_OK) return RTN_PAR;
    if (std::min(page.cx, page.cy) < 64) return RTN_PAR;

    SIZE out = m_Info.bAutoSize ? page : SIZE{m_Info.lTargetWidth, m_Info.lTargetHeight};
    SIZE copy{std::min(out.cx, page.cx), std::min(out.cy, page.cy)};
    POINT origin{m_Info.bAlignRight == 1 ? out.cx - copy.cx : 0, 0};
    // A target narrower than the page is cut from the page's middle: the
    // start moves m columns along the top edge, in the direction each output
    // column steps (cosine, sine).
    const LONG m = std::max<LONG>(0, (page.cx - out.cx) / 2);
    double startX = static_cast<double>(c[0].x) + static_cast<double>(m) * cosine;
    double startY = static_cast<double>(c[0].y) + static_cast<double>(m) * sine;
    return rotateImage(image, out, copy, origin, startX, startY, sine, cosine);
}

RTN CSkewCorrection::rotateImage(CImg& image, SIZE& outSize, SIZE& copySize, POINT& origin, double& startX,
                                 double& startY, double& sine, double& cosine) {
    const IMAGEINFO& in = *image.getInfo();
    if (in.lBps != 8) return RTN_NOTSUPPORT;
    if (in.tImageSize < CImg::calcImageSize(in.lSync, in.lHeight, in.lSpp, in.dwRGBOrder) ||
        in.lSync < CImg::calcSync(in.lWidth, in.lBps, in.lSpp, in.dwRGBOrder))
        return RTN_PAR;
    CImg out;
    if (outSize.cx <= 0 || outSize.cy <= 0 ||
        !out.createImage(outSize.cx, outSize.cy, in.lBps, in.lSpp, in.dwRGBOrder, in.lXResolution, in.lYResolution))
        return RTN_PAR;
    if (out.isNull()) return RTN_NOMEM;
    std::memset(out.getImage(), m_ucFill, out.getImageSize());

    // Interleaved: samples side by side. Line-sequential: sample s of a
    // pixel lies in plane s of its line, lSync bytes per plane.
    const bool planes = in.dwRGBOrder == 1;
    const int spp = static_cast<int>(in.lSpp);
    SkewKernels::SampleLayout src{in.lpImage,
                                  in.lWidth,
                                  in.lHeight,
                                  planes ? in.lSync * spp : in.lSync,
                                  planes ? 1 : spp,
                                  planes ? in.lSync : 1,
                                  spp};
    const LONG osync = out.getSync();
    SkewKernels::SampleLayout dst{out.getImage(),           outSize.cx,        outSize.cy, planes ? osync * spp : osync,
                                  planes ? 1 : spp,          planes ? osync : 1, spp};
    const SkewKernels::ResampleWalk walk{std::max<LONG>(0, copySize.cx), std::max<LONG>(0, copySize.cy),
                                         origin.x,
                                         origin.y,
                                         startX,
                                         startY,
                                         sine,
                                         cosine};
    SkewKernels::resampleBilinear(dst, src, walk);
    image.attach(out);
    return RTN_OK;
}

std::unique_ptr<CIPBase> makeSkewCorrection(BYTE fill) { return std::unique_ptr<CIPBase>(new CSkewCorrection(fill)); }

}  // namespace Pixam
}  // namespace Zel
