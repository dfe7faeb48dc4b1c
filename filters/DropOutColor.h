// Drop-out colour: a gray picture in colour made from one channel, so that
// marks in that colour vanish. 24-bit pixel-interleaved bands, band by band.
#pragma once

#include "filters/IPBase.h"
#include "filters/model/PixamRecords.h"

namespace Zel {
namespace Pixam {

class CDropOutColor : public CIPBase {
public:
    CDropOutColor();
    ~CDropOutColor() override;

    const char* getName() override;
    RTN filter(CImg& image) override;
    RTN filterFirst(CImg& image) override;
    RTN filterMiddle(CImg& image) override;
    RTN filterLast(CImg& image) override;
    // RTN_PAR for a null record or a size other than 40; otherwise the five
    // words are kept (the colour list fields are kept but not used).
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override;
    RTN setInfoMiddle(CImg& image, const void* info) override;
    RTN setInfoLast(CImg& image, const void* info) override;

    // Every band: RTN_PAR unless 8 bits and three samples; RTN_NOTSUPPORT for
    // line-sequential bands and the colour list (Color 4); Color 0 leaves the
    // band; 1, 2, 3 copy red, green or blue into all three samples. A Color
    // outside 0 to 4 is RTN_PAR.
    RTN DropOutColor(CImg& image);

private:
    DROPOUTCOLORINFO m_Info;
};

// One line of lWidth pixels: every sample takes the chosen channel (1 R,
// 2 G, 3 B).
void DropOutColorLine(BYTE* pSrc, LONG lWidth, int color);

}  // namespace Pixam
}  // namespace Zel
