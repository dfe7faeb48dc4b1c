/*
 * Converts a band by building a separate gray image and attaching it only when complete, so the
 * early returns leave the band as it came. The four filter calls share this one path and no state
 * passes between bands, so they may come in any number and height.
 */
#include "filters/ColorToGray.h"

#include "filters/Steps.h"

namespace Zel {
namespace Pixam {

CColorToGray::CColorToGray() = default;
CColorToGray::~CColorToGray() = default;

const char* CColorToGray::getName() { return "ColorToGray"; }

RTN CColorToGray::filter(CImg& image) { return ColorToGray(image); }
RTN CColorToGray::filterFirst(CImg& image) { return ColorToGray(image); }
RTN CColorToGray::filterMiddle(CImg& image) { return ColorToGray(image); }
RTN CColorToGray::filterLast(CImg& image) { return ColorToGray(image); }

RTN CColorToGray::setInfo(CImg& image, const void*) {
    if (image.getBps() != 8 || image.getSpp() != 3) return RTN_PAR;
    return RTN_OK;
}

RTN CColorToGray::setInfoFirst(CImg& image, const void* info) { return setInfo(image, info); }
RTN CColorToGray::setInfoMiddle(CImg&, const void*) { return RTN_OK; }
RTN CColorToGray::setInfoLast(CImg&, const void*) { return RTN_OK; }

RTN CColorToGray::ColorToGray(CImg& image) {
    const IMAGEINFO& in = *image.getInfo();
    if (in.dwRGBOrder != 0) return RTN_NOTSUPPORT;
    // setInfo checks the first band only; a later band of another format is
    // refused here rather than read as colour.
    if (in.lBps != 8 || in.lSpp != 3) return RTN_PAR;
    if (image.isNull()) return RTN_OK;
    if (in.tImageSize < CImg::calcImageSize(in.lSync, in.lHeight, in.lSpp, in.dwRGBOrder) ||
        in.lSync < CImg::calcSync(in.lWidth, in.lBps, in.lSpp, in.dwRGBOrder))
        return RTN_PAR;

    CImg gray;
    // The gray lines are packed, with lSync equal to lWidth: a 100-pixel line of at least 300
    // bytes becomes exactly 100 bytes, which is why d steps by lWidth below.
    if (!gray.createImage(in.lXpos, in.lYpos, in.lWidth, in.lHeight, in.lWidth, 8, 1, 0, in.lXResolution,
                          in.lYResolution))
        return RTN_PAR;
    if (gray.isNull()) return RTN_NOMEM;
    BYTE* out = gray.getImage();
    for (LONG y = 0; y < in.lHeight; ++y) {
        const BYTE* s = in.lpImage + y * in.lSync;
        BYTE* d = out + y * in.lWidth;
        for (LONG x = 0; x < in.lWidth; ++x, s += 3) {
            // The weights add up to 1000, so white gives 255000 / 1000 = 255 and the sum fits
            // easily in 32 bits. The division drops the fraction: pure red gives 76245 / 1000 =
            // 76.
            const uint32_t v = (299u * s[0] + 587u * s[1] + 114u * s[2]) / 1000u;
            d[x] = static_cast<BYTE>(v > 255 ? 255 : v);
        }
    }
    image.attach(gray);
    return RTN_OK;
}

std::unique_ptr<CIPBase> makeColorToGray() { return std::unique_ptr<CIPBase>(new CColorToGray()); }

}  // namespace Pixam
}  // namespace Zel
