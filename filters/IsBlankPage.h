// Blank page step: decides whether a page is blank from the number of edges
// the library's blank measure finds inside 5-mm margins, scaled to the
// resolution, against a dot threshold. The page itself is not changed.
#pragma once

#include <cstdint>

#include "ZelIp/detect/isblank.h"
#include "filters/IPBase.h"
#include "filters/StepRecords.h"

namespace Zel {
namespace Pixam {

class CIsBlankPage : public CIPBase {
public:
    // Edge flags 257 (bEdge and bExcludeBorder set), no inversion, and the
    // default correction list.
    CIsBlankPage();
    // The chain's form: edge flags laid over the eight bytes from bEdge on,
    // ten (dpi, correction) pairs ended by a (0, 0) pair, and the invert flag.
    CIsBlankPage(std::uint64_t edgeFlags, const double (*correction)[2], BYTE invert);

    const char* getName() override { return "IsBlankPage"; }
    RTN filter(CImg& image) override { return IsBlankPage(image); }
    RTN filterFirst(CImg&) override { return RTN_NOTSUPPORT; }
    RTN filterMiddle(CImg&) override { return RTN_NOTSUPPORT; }
    RTN filterLast(CImg&) override { return RTN_NOTSUPPORT; }
    // RTN_PAR for a missing record or one whose ulSize is not 40; otherwise
    // keeps the record and starts the measure record from zero.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override { return setInfo(image, info); }
    RTN setInfoMiddle(CImg&, const void*) override { return RTN_OK; }
    RTN setInfoLast(CImg&, const void*) override { return RTN_OK; }

    // Measures the whole page and writes the decision into m_Param.bBlankPage.
    // RTN_PAR for an image without pixels or a measure that refuses it,
    // RTN_NOMEM when memory runs out.
    RTN IsBlankPage(CImg& image);

    // The divisor of the edge count at a resolution: res / 100 (integer)
    // plus the first matching correction, 0 without an entry.
    double divisorFor(LONG resolution) const;

    const ISBLANKPAGEPARAM& param() const { return m_Param; }
    const tagISBLANKINFO& blankInfo() const { return m_BlankInfo; }

private:
    ISBLANKPAGEPARAM m_Param;
    tagISBLANKINFO m_BlankInfo;
    BYTE m_bInvert;
    double m_ResolutionCorrection[10][2];
    std::uint64_t m_EdgeFlags;
};

}  // namespace Pixam
}  // namespace Zel
