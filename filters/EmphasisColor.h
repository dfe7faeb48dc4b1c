// Emphasis colour: a gray picture in colour made from the mean of the two
// other channels, so that marks in the chosen colour stand out dark. 24-bit
// pixel-interleaved bands, band by band.
#pragma once

#include "filters/IPBase.h"
#include "filters/model/PixamRecords.h"

namespace Zel {
namespace Pixam {

class CEmphasisColor : public CIPBase {
public:
    CEmphasisColor();
    ~CEmphasisColor() override;

    const char* getName() override;
    RTN filter(CImg& image) override;
    RTN filterFirst(CImg& image) override;
    RTN filterMiddle(CImg& image) override;
    RTN filterLast(CImg& image) override;
    // RTN_PAR for a null record, a size other than 40, or an image that does
    // not have 8 bits and three samples per pixel; otherwise the five words
    // are kept.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override;
    RTN setInfoMiddle(CImg& image, const void* info) override;
    RTN setInfoLast(CImg& image, const void* info) override;

    // RTN_NOTSUPPORT for line-sequential bands and the colour list (Color 4);
    // Color 0 leaves the band; 1, 2, 3 (red, green, blue) set all three
    // samples to the mean of the two other channels. Bands other than 8 bits
    // and three samples, and a Color outside 0 to 4, are RTN_PAR.
    RTN EmphasisColor(CImg& image);

private:
    EMPHASISCOLORINFO m_Info;
};

// One line of lWidth pixels: red gives (G + B) >> 1, green (B + R) >> 1,
// blue (G + R) >> 1 in all three samples.
void EmphasisColorLine(BYTE* pSrc, LONG lWidth, int color);

}  // namespace Pixam
}  // namespace Zel
