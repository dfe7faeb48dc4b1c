/*
 * Brightens pixels in place by an amount that grows with the product of their three samples, so
 * light tones move towards white while pixels whose amount is below the threshold stay as they
 * are. setInfo keeps the strength and the threshold, and the four filter calls apply them to each
 * band on its own.
 */
#include "filters/EraseBackPage.h"

#include "filters/Steps.h"

#include <algorithm>

namespace Zel {
namespace Pixam {

// Without a record, bands are processed with coefficient 1 and threshold 0, which skips no pixel.
CEraseBackPage::CEraseBackPage() : m_Info{kEraseBackPageInfoSize, 1, 0} {}
CEraseBackPage::~CEraseBackPage() = default;

const char* CEraseBackPage::getName() { return "EraseBackPage"; }

RTN CEraseBackPage::filter(CImg& image) { return EraseBackPage(image); }
RTN CEraseBackPage::filterFirst(CImg& image) { return EraseBackPage(image); }
RTN CEraseBackPage::filterMiddle(CImg& image) { return EraseBackPage(image); }
RTN CEraseBackPage::filterLast(CImg& image) { return EraseBackPage(image); }

RTN CEraseBackPage::setInfo(CImg&, const void* info) {
    if (!info) return RTN_PAR;
    const auto* in = static_cast<const ERASEBACKPAGEINFO*>(info);
    if (in->ulSize != kEraseBackPageInfoSize || in->ulCoefficient < 1 || in->ulCoefficient > 7) return RTN_PAR;
    m_Info.ulSize = in->ulSize;
    m_Info.ulCoefficient = in->ulCoefficient;
    m_Info.ulThreshold = in->ulThreshold;
    return RTN_OK;
}

RTN CEraseBackPage::setInfoFirst(CImg& image, const void* info) { return setInfo(image, info); }
RTN CEraseBackPage::setInfoMiddle(CImg&, const void*) { return RTN_OK; }
RTN CEraseBackPage::setInfoLast(CImg&, const void*) { return RTN_OK; }

RTN CEraseBackPage::EraseBackPage(CImg& image) {
    const IMAGEINFO& in = *image.getInfo();
    if (in.lBps != 8 || in.lSpp != 3 || in.dwRGBOrder > 1) return RTN_PAR;
    if (image.isNull()) return RTN_OK;
    if (in.tImageSize < CImg::calcImageSize(in.lSync, in.lHeight, in.lSpp, in.dwRGBOrder) ||
        in.lSync < CImg::calcSync(in.lWidth, in.lBps, in.lSpp, in.dwRGBOrder))
        return RTN_PAR;

    // Each step of the coefficient doubles the gain: 1 gives 64, and 7 gives 4096, which the later
    // shift by 12 cancels exactly.
    const uint64_t gain = uint64_t(1) << (m_Info.ulCoefficient + 5);
    const uint64_t threshold = m_Info.ulThreshold;
    // Interleaved: R, G, B side by side, one line per lSync. Line-sequential:
    // the three planes of a line lSync apart, one line per 3 x lSync.
    const bool planes = in.dwRGBOrder == 1;
    const ptrdiff_t pixelStep = planes ? 1 : 3;
    const ptrdiff_t planeStep = planes ? in.lSync : 1;
    // With lSync 100 in line-sequential order, green lies 100 bytes after red, blue 200 bytes
    // after it, and the next line starts at 300.
    const ptrdiff_t lineStep = planes ? 3 * in.lSync : in.lSync;
    for (LONG y = 0; y < in.lHeight; ++y) {
        BYTE* p = in.lpImage + y * lineStep;
        for (LONG x = 0; x < in.lWidth; ++x, p += pixelStep) {
            BYTE& r = p[0];
            BYTE& g = p[planeStep];
            BYTE& b = p[2 * planeStep];
            // The largest product, 255 x 255 x 255 = 16581375, fits in 32 bits. For a pixel of
            // 200, 200, 200 prod is 1953, and coefficient 1 makes e = 64 x 1953 >> 12 = 30, so the
            // samples become 230.
            const uint32_t prod = (uint32_t(r) * g * b) >> 12;
            const uint64_t e = (gain * prod) >> 12;
            if (e < threshold) continue;
            // All three samples get the same amount, worked out before any is written, so their
            // differences last until one reaches 255: at coefficient 1, 250, 200, 180 has e = 34
            // and becomes 255, 234, 214.
            r = static_cast<BYTE>(std::min<uint64_t>(255, r + e));
            g = static_cast<BYTE>(std::min<uint64_t>(255, g + e));
            b = static_cast<BYTE>(std::min<uint64_t>(255, b + e));
        }
    }
    return RTN_OK;
}

std::unique_ptr<CIPBase> makeEraseBackPage() { return std::unique_ptr<CIPBase>(new CEraseBackPage()); }

}  // namespace Pixam
}  // namespace Zel
