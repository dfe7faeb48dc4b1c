#include "filters/DropOutColor.h"

#include "filters/Steps.h"

#include <cassert>

namespace Zel {
namespace Pixam {

CDropOutColor::CDropOutColor() : m_Info{kDropOutColorInfoSize, 0, nullptr, nullptr, 0, 0} {}
CDropOutColor::~CDropOutColor() = default;

const char* CDropOutColor::getName() { return "DropOutColor"; }

RTN CDropOutColor::filter(CImg& image) { return DropOutColor(image); }
RTN CDropOutColor::filterFirst(CImg& image) { return DropOutColor(image); }
RTN CDropOutColor::filterMiddle(CImg& image) { return DropOutColor(image); }
RTN CDropOutColor::filterLast(CImg& image) { return DropOutColor(image); }

RTN CDropOutColor::setInfo(CImg&, const void* info) {
    if (!info) return RTN_PAR;
    const auto* in = static_cast<const DROPOUTCOLORINFO*>(info);
    if (in->ulSize != kDropOutColorInfoSize) return RTN_PAR;
    m_Info.ulSize = in->ulSize;
    m_Info.Color = in->Color;
    m_Info.lpColor = in->lpColor;
    m_Info.lpNewColors = in->lpNewColors;
    m_Info.nColorCount = in->nColorCount;
    m_Info.nRange = in->nRange;
    return RTN_OK;
}

RTN CDropOutColor::setInfoFirst(CImg& image, const void* info) { return setInfo(image, info); }
RTN CDropOutColor::setInfoMiddle(CImg&, const void*) { return RTN_OK; }
RTN CDropOutColor::setInfoLast(CImg&, const void*) { return RTN_OK; }

void DropOutColorLine(BYTE* pSrc, LONG lWidth, int color) {
    assert(pSrc != 0 || lWidth > 0);
    assert(color >= 1 && color <= 3);
    const int k = color - 1;
    for (LONG x = 0; x < lWidth; ++x, pSrc += 3) {
        const BYTE v = pSrc[k];
        pSrc[0] = v;
        pSrc[1] = v;
        pSrc[2] = v;
    }
}

RTN CDropOutColor::DropOutColor(CImg& image) {
    const IMAGEINFO& in = *image.getInfo();
    if (in.lBps != 8 || in.lSpp != 3) return RTN_PAR;
    if (in.dwRGBOrder != 0) return RTN_NOTSUPPORT;
    if (m_Info.Color == 0) return RTN_OK;
    if (m_Info.Color == 4) return RTN_NOTSUPPORT;
    if (m_Info.Color < 0 || m_Info.Color > 4) return RTN_PAR;
    if (image.isNull()) return RTN_OK;
    if (in.tImageSize < CImg::calcImageSize(in.lSync, in.lHeight, in.lSpp, in.dwRGBOrder) ||
        in.lSync < CImg::calcSync(in.lWidth, in.lBps, in.lSpp, in.dwRGBOrder))
        return RTN_PAR;
    for (LONG y = 0; y < in.lHeight; ++y) DropOutColorLine(in.lpImage + y * in.lSync, in.lWidth, m_Info.Color);
    return RTN_OK;
}

std::unique_ptr<CIPBase> makeDropOutColor() { return std::unique_ptr<CIPBase>(new CDropOutColor()); }

}  // namespace Pixam
}  // namespace Zel
