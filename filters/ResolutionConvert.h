// Moire-reducing resolution conversion of an 8-bit gray or pixel-interleaved
// colour page from 300 or 600 dpi to the output resolution, band by band
// through the image library's ReduceMoire engine.
//
// Each output band has as many lines as the engine gave out for it (the
// engine centres its vertical filter on a line only once the lines below it
// have arrived, so a band's last lines come out with the next one). The last
// call pushes the lines still held out with a band of zero-valued lines below
// the page. The chain runs the step in a holder that also makes the last call
// on an empty last band.
#pragma once

#include "ZelIp/ReduceMoireFilter.h"
#include "filters/IPBase.h"

namespace Zel {
namespace Pixam {

// The step's parameter record: 72 bytes, nine signed 64-bit fields.
struct RESOLUTIONCONVERTINFO {
    LONG ulSize;  // 72
    LONG lDstWidth;
    LONG lDstHeight;
    LONG lDstXResolution;
    LONG lDstYResolution;
    LONG lSrcWidth;
    LONG lSrcHeight;
    LONG lSrcXResolution;
    LONG lSrcYResolution;
};
static_assert(sizeof(RESOLUTIONCONVERTINFO) == 72, "RESOLUTIONCONVERTINFO is 72 bytes");

constexpr LONG kResolutionConvertInfoSize = 72;

class CResolutionConvertWithReduceMoire : public CIPBase {
public:
    CResolutionConvertWithReduceMoire();
    // Frees the engine of an unfinished page.
    ~CResolutionConvertWithReduceMoire() override;
    CResolutionConvertWithReduceMoire(const CResolutionConvertWithReduceMoire&) = delete;
    CResolutionConvertWithReduceMoire& operator=(const CResolutionConvertWithReduceMoire&) = delete;

    const char* getName() override;
    // Whole page: converted, then the engine is freed.
    RTN filter(CImg& image) override;
    RTN filterFirst(CImg& image) override;
    RTN filterMiddle(CImg& image) override;
    // The band as a middle band, then the held lines (filtered with zero
    // lines below the page) appended below it; the engine is freed.
    RTN filterLast(CImg& image) override;
    // RTN_PAR for a null record or a size other than 72. Otherwise the
    // previous engine is freed and a new one made for the record's
    // geometry; a record the engine refuses shows at the first band
    // (RTN_PAR). RTN_OK.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override;
    RTN setInfoMiddle(CImg& image, const void* info) override;
    RTN setInfoLast(CImg& image, const void* info) override;

    // One call of the engine with the command already set, the image
    // replaced by the lines it gave out (emptied when none). RTN_OK (also for
    // an image without pixels or already at the output resolution),
    // RTN_NOTSUPPORT for a depth other than 8 or line-sequential colour,
    // RTN_PAR for a source resolution other than 300 x 300 or 600 x 600 dpi
    // or an engine failure, RTN_NOMEM, RTN_ERR.
    RTN ResolutionConvertWithReduceMoire(CImg& image);
    // Destroy command to the engine.
    void ReleaseEngine();

    const REDUCEMOIREFILTERINFO& moireInfo() const { return m_MoireInfo; }

private:
    REDUCEMOIREFILTERINFO m_MoireInfo;
    LONG m_lSpp;
    LONG m_lBps;
};

}  // namespace Pixam
}  // namespace Zel
