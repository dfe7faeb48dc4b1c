// Auto size: crops a whole page to the document rectangle found by the
// four-point detection, given at the record's resolution.
#pragma once

#include "filters/IPBase.h"
#include "filters/StepRecords.h"

namespace Zel {
namespace Pixam {

class CAutoSize : public CIPBase {
public:
    CAutoSize();
    ~CAutoSize() override;

    const char* getName() override;
    RTN filter(CImg& image) override;
    // Band calls: RTN_NOTSUPPORT.
    RTN filterFirst(CImg& image) override;
    RTN filterMiddle(CImg& image) override;
    RTN filterLast(CImg& image) override;
    // A null record keeps the previous one (RTN_OK); RTN_PAR when either
    // resolution is 0; RTN_NOTSUPPORT for a 1-bit image; else the seven
    // fields are kept.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override;
    RTN setInfoMiddle(CImg& image, const void* info) override;
    RTN setInfoLast(CImg& image, const void* info) override;

    // The rectangle is scaled to the image's resolution; a negative left or
    // top edge starts at 0 with the full width or height kept, and the right
    // and bottom edges are clipped to the image. The image takes over the
    // cropped page. RTN_PAR for a rectangle starting beyond the image, of no
    // size, or without resolutions; RTN_NOTSUPPORT for depths that are not
    // whole bytes; RTN_NOMEM. The page is unchanged on failure.
    RTN CropToDocument(CImg& image);

private:
    AUTOSIZEINFO m_Info;
};

}  // namespace Pixam
}  // namespace Zel
