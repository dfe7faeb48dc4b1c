#include "filters/AutoSize.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "filters/Steps.h"

namespace Zel {
namespace Pixam {

namespace {

// v * num / den in wide arithmetic (truncation toward zero), saturated to
// the 64-bit range so that caller values cannot overflow.
LONG scale(LONG v, LONG num, LONG den) {
    const __int128 r = static_cast<__int128>(v) * num / den;
    if (r > std::numeric_limits<LONG>::max()) return std::numeric_limits<LONG>::max();
    if (r < std::numeric_limits<LONG>::min()) return std::numeric_limits<LONG>::min();
    return static_cast<LONG>(r);
}

LONG saturatingAdd(LONG a, LONG b) {
    const __int128 r = static_cast<__int128>(a) + b;
    if (r > std::numeric_limits<LONG>::max()) return std::numeric_limits<LONG>::max();
    if (r < std::numeric_limits<LONG>::min()) return std::numeric_limits<LONG>::min();
    return static_cast<LONG>(r);
}

}  // namespace

CAutoSize::CAutoSize() : m_Info{56, 0, 0, 0, 0, 0, 0} {}
CAutoSize::~CAutoSize() = default;

const char* CAutoSize::getName() { return "AutoSize"; }

RTN CAutoSize::filter(CImg& image) { return CropToDocument(image); }
RTN CAutoSize::filterFirst(CImg&) { return RTN_NOTSUPPORT; }
RTN CAutoSize::filterMiddle(CImg&) { return RTN_NOTSUPPORT; }
RTN CAutoSize::filterLast(CImg&) { return RTN_NOTSUPPORT; }

RTN CAutoSize::setInfo(CImg& image, const void* info) {
    if (!info) return RTN_OK;
    const auto* in = static_cast<const AUTOSIZEINFO*>(info);
    if (in->lXResolution == 0 || in->lYResolution == 0) return RTN_PAR;
    if (image.getBps() == 1) return RTN_NOTSUPPORT;
    m_Info = *in;
    return RTN_OK;
}

RTN CAutoSize::setInfoFirst(CImg& image, const void* info) { return setInfo(image, info); }
RTN CAutoSize::setInfoMiddle(CImg&, const void*) { return RTN_OK; }
RTN CAutoSize::setInfoLast(CImg&, const void*) { return RTN_OK; }

RTN CAutoSize::CropToDocument(CImg& image) {
    const IMAGEINFO& in = *image.getInfo();
    // A null record in setInfo keeps the previous one, which may be none at
    // all: no resolutions means nothing to scale by.
    if (m_Info.lXResolution == 0 || m_Info.lYResolution == 0) return RTN_PAR;
    // Crops start at whole bytes: 1-bit (and any depth that is not whole
    // bytes) would be cut at the wrong pixel.
    if (in.lBps <= 0 || in.lBps % 8 != 0) return RTN_NOTSUPPORT;
    if (in.dwRGBOrder > 1) return RTN_NOTSUPPORT;
    if (image.isNull()) return RTN_OK;
    if (in.tImageSize < CImg::calcImageSize(in.lSync, in.lHeight, in.lSpp, in.dwRGBOrder) ||
        in.lSync < CImg::calcSync(in.lWidth, in.lBps, in.lSpp, in.dwRGBOrder))
        return RTN_PAR;

    const LONG L = scale(m_Info.lLeft, in.lXResolution, m_Info.lXResolution);
    const LONG T = scale(m_Info.lTop, in.lYResolution, m_Info.lYResolution);
    const LONG W = scale(m_Info.lWidth, in.lXResolution, m_Info.lXResolution);
    const LONG H = scale(m_Info.lHeight, in.lYResolution, m_Info.lYResolution);
    const LONG left = std::max<LONG>(0, L), top = std::max<LONG>(0, T);
    if (left > in.lWidth || top > in.lHeight) return RTN_PAR;
    const LONG right = std::min(in.lWidth, saturatingAdd(left, W));
    const LONG bottom = std::min(in.lHeight, saturatingAdd(top, H));
    const LONG newW = right - left, newH = bottom - top;
    if (newW <= 0 || newH <= 0) return RTN_PAR;

    CImg out;
    if (!out.createImage(newW, newH, in.lBps, in.lSpp, in.dwRGBOrder, in.lXResolution, in.lYResolution))
        return RTN_PAR;
    if (out.isNull()) return RTN_NOMEM;

    // Interleaved: one row per line, the crop starting at pixel 'left' of
    // all samples. Line-sequential: each line's planes are cropped alike.
    const bool planes = in.dwRGBOrder == 1;
    const LONG planeCount = planes ? in.lSpp : 1;
    const LONG startByte = (left * in.lBps * (planes ? 1 : in.lSpp) + 7) / 8;
    const LONG dsync = out.getSync();
    const LONG n = std::min(dsync, in.lSync - startByte);
    BYTE* dst = out.getImage();
    for (LONG y = top; y < bottom; ++y)
        for (LONG p = 0; p < planeCount; ++p) {
            const BYTE* s = in.lpImage + (y * planeCount + p) * in.lSync + startByte;
            BYTE* d = dst + ((y - top) * planeCount + p) * dsync;
            std::memcpy(d, s, static_cast<size_t>(n));
        }
    image.attach(out);
    return RTN_OK;
}

std::unique_ptr<CIPBase> makeAutoSize() { return std::unique_ptr<CIPBase>(new CAutoSize()); }

}  // namespace Pixam
}  // namespace Zel
