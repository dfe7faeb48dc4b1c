#include "filters/EmphasisColor.h"

#include "filters/ColorPick.h"
#include "filters/Steps.h"

#include <cassert>

namespace Zel {
namespace Pixam {

CEmphasisColor::CEmphasisColor() : m_Info{kEmphasisColorInfoSize, 0, nullptr, nullptr, 0, 0} {}
CEmphasisColor::~CEmphasisColor() = default;

const char* CEmphasisColor::getName() { return "EmphasisColor"; }

RTN CEmphasisColor::filter(CImg& image) { return EmphasisColor(image); }
RTN CEmphasisColor::filterFirst(CImg& image) { return EmphasisColor(image); }
RTN CEmphasisColor::filterMiddle(CImg& image) { return EmphasisColor(image); }
RTN CEmphasisColor::filterLast(CImg& image) { return EmphasisColor(image); }

RTN CEmphasisColor::setInfo(CImg& image, const void* info) {
    // The record is checked first, the image's format after it; nothing is
    // kept unless both are sound.
    EMPHASISCOLORINFO next = m_Info;
    const RTN rtn = ReadColorPickInfo(info, kEmphasisColorInfoSize, next);
    if (rtn != RTN_OK) return rtn;
    if (image.getBps() != 8 || image.getSpp() != 3) return RTN_PAR;
    m_Info = next;
    return RTN_OK;
}

RTN CEmphasisColor::setInfoFirst(CImg& image, const void* info) { return setInfo(image, info); }
RTN CEmphasisColor::setInfoMiddle(CImg&, const void*) { return RTN_OK; }
RTN CEmphasisColor::setInfoLast(CImg&, const void*) { return RTN_OK; }

void EmphasisColorLine(BYTE* pSrc, LONG lWidth, int color) {
    assert(pSrc != 0 || lWidth > 0);
    assert(color >= 1 && color <= 3);
    // The two channels other than the chosen one.
    const int a = color == 1 ? 1 : 0;
    const int b = color == 3 ? 1 : 2;
    for (LONG x = 0; x < lWidth; ++x, pSrc += 3) {
        const BYTE v = static_cast<BYTE>((pSrc[a] + pSrc[b]) >> 1);
        pSrc[0] = v;
        pSrc[1] = v;
        pSrc[2] = v;
    }
}

RTN CEmphasisColor::EmphasisColor(CImg& image) {
    const IMAGEINFO& in = *image.getInfo();
    if (in.dwRGBOrder != 0) return RTN_NOTSUPPORT;
    if (m_Info.Color == 0) return RTN_OK;
    if (m_Info.Color == 4) return RTN_NOTSUPPORT;
    if (m_Info.Color < 0 || m_Info.Color > 4) return RTN_PAR;
    // The depth is the first band's business (setInfo); a later band of
    // another format must still not be walked as colour.
    if (in.lBps != 8 || in.lSpp != 3) return RTN_PAR;
    return ApplyColorPickLines(image, m_Info.Color, EmphasisColorLine);
}

std::unique_ptr<CIPBase> makeEmphasisColor() { return std::unique_ptr<CIPBase>(new CEmphasisColor()); }

}  // namespace Pixam
}  // namespace Zel
