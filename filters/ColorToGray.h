// Colour to gray: a 24-bit pixel-interleaved band becomes an 8-bit gray band
// with gray = (299 R + 587 G + 114 B) / 1000. Band by band; takes no record.
#pragma once

#include "filters/IPBase.h"

namespace Zel {
namespace Pixam {

class CColorToGray : public CIPBase {
public:
    CColorToGray();
    ~CColorToGray() override;

    const char* getName() override;
    RTN filter(CImg& image) override;
    RTN filterFirst(CImg& image) override;
    RTN filterMiddle(CImg& image) override;
    RTN filterLast(CImg& image) override;
    // RTN_PAR unless the image has 8 bits and three samples per pixel; the
    // record is not read.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override;
    RTN setInfoMiddle(CImg& image, const void* info) override;
    RTN setInfoLast(CImg& image, const void* info) override;

    // The image takes over a new gray image of its size and position:
    // RTN_NOTSUPPORT for line-sequential input, RTN_PAR for another format or
    // a refused description, RTN_NOMEM without memory; the band is then
    // unchanged.
    RTN ColorToGray(CImg& image);
};

}  // namespace Pixam
}  // namespace Zel
