/*
 * Replaces the three samples of each pixel by one of them, in place. setInfo keeps the record,
 * DropOutColor decides from it and the band's format whether to act, and ApplyColorPickLines then
 * calls DropOutColorLine for each line. Nothing passes from band to band.
 */
#include "filters/DropOutColor.h"

#include "filters/ColorPick.h"
#include "filters/Steps.h"

#include <cassert>

namespace Zel {
namespace Pixam {

// Color starts at 0, so until a record is set, bands of the right format pass unchanged.
CDropOutColor::CDropOutColor() : m_Info{kDropOutColorInfoSize, 0, nullptr, nullptr, 0, 0} {}
CDropOutColor::~CDropOutColor() = default;

const char* CDropOutColor::getName() { return "DropOutColor"; }

RTN CDropOutColor::filter(CImg& image) { return DropOutColor(image); }
RTN CDropOutColor::filterFirst(CImg& image) { return DropOutColor(image); }
RTN CDropOutColor::filterMiddle(CImg& image) { return DropOutColor(image); }
RTN CDropOutColor::filterLast(CImg& image) { return DropOutColor(image); }

RTN CDropOutColor::setInfo(CImg&, const void* info) { return ReadColorPickInfo(info, kDropOutColorInfoSize, m_Info); }

RTN CDropOutColor::setInfoFirst(CImg& image, const void* info) { return setInfo(image, info); }
RTN CDropOutColor::setInfoMiddle(CImg&, const void*) { return RTN_OK; }
RTN CDropOutColor::setInfoLast(CImg&, const void*) { return RTN_OK; }

void DropOutColorLine(BYTE* pSrc, LONG lWidth, int color) {
    assert(pSrc != 0 || lWidth > 0);
    assert(color >= 1 && color <= 3);
    const int k = color - 1;
    for (LONG x = 0; x < lWidth; ++x, pSrc += 3) {
        // With color 2 the index is 1, so a pixel of 200, 40, 30 becomes 40, 40, 40.
        const BYTE v = pSrc[k];
        pSrc[0] = v;
        pSrc[1] = v;
        pSrc[2] = v;
    }
}

RTN CDropOutColor::DropOutColor(CImg& image) {
    const IMAGEINFO& in = *image.getInfo();
    // setInfo does not look at the image, so the format is tested here for each band, and before
    // Color: a wrong format is refused even when Color is 0.
    if (in.lBps != 8 || in.lSpp != 3) return RTN_PAR;
    if (in.dwRGBOrder != 0) return RTN_NOTSUPPORT;
    if (m_Info.Color == 0) return RTN_OK;
    if (m_Info.Color == 4) return RTN_NOTSUPPORT;
    if (m_Info.Color < 0 || m_Info.Color > 4) return RTN_PAR;
    return ApplyColorPickLines(image, m_Info.Color, DropOutColorLine);
}

std::unique_ptr<CIPBase> makeDropOutColor() { return std::unique_ptr<CIPBase>(new CDropOutColor()); }

}  // namespace Pixam
}  // namespace Zel
