/*
 * Copies a caller's record once its size field matches, and feeds a band to a line function one
 * line start at a time.
 */
#include "filters/ColorPick.h"

namespace Zel {
namespace Pixam {

RTN ReadColorPickInfo(const void* info, DWORD size, DROPOUTCOLORINFO& out) {
    if (!info) return RTN_PAR;
    const auto* in = static_cast<const DROPOUTCOLORINFO*>(info);
    if (in->ulSize != size) return RTN_PAR;
    out.ulSize = in->ulSize;
    out.Color = in->Color;
    out.lpColor = in->lpColor;
    out.lpNewColors = in->lpNewColors;
    out.nColorCount = in->nColorCount;
    out.nRange = in->nRange;
    return RTN_OK;
}

RTN ApplyColorPickLines(CImg& image, int color, void (*line)(BYTE* pSrc, LONG lWidth, int color)) {
    const IMAGEINFO& in = *image.getInfo();
    if (image.isNull()) return RTN_OK;
    // Both tests are needed: the total size keeps the last line inside the buffer, and the line
    // length keeps lWidth three-sample pixels inside their own line.
    if (in.tImageSize < CImg::calcImageSize(in.lSync, in.lHeight, in.lSpp, in.dwRGBOrder) ||
        in.lSync < CImg::calcSync(in.lWidth, in.lBps, in.lSpp, in.dwRGBOrder))
        return RTN_PAR;
    for (LONG y = 0; y < in.lHeight; ++y) line(in.lpImage + y * in.lSync, in.lWidth, color);
    return RTN_OK;
}

}  // namespace Pixam
}  // namespace Zel
