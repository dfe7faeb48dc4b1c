// Four-point detection of the model filter: the document's corners, its
// bounding rectangle and its slant on a page handed over band by band, found
// by the library's streaming detector (DetectSlantAndSizeEx). setInfo creates
// a detector for the page, the bands feed it, the last call asks for the
// result and destroys it. The results go into the caller's DETECT4POINTSINFO,
// which must stay valid at the same place from the page's first call to its
// last.
#pragma once

#include "filters/IPBase.h"
#include "filters/model/PixamRecords.h"

namespace Zel {
namespace Pixam {
namespace VK3300M {

// The parameter record the model filter passes (eight 8-byte words).
struct DETECT4POINTSPARAM {
    LONG ulSize;  // 64
    DETECT4POINTSINFO* pDetect4PointsInfo;  // ulSize 168: size and margins in, results out
    LONG lRefX1, lRefY1, lRefX2, lRefY2;    // -1: none
    LONG lWidth;   // page width in pixels
    LONG lLines;   // page length in lines
};
static_assert(sizeof(DETECT4POINTSPARAM) == 64, "DETECT4POINTSPARAM is 64 bytes");

class CDetect4Points : public CIPBase {
public:
    CDetect4Points();
    ~CDetect4Points() override;

    const char* getName() override { return "Detect4Points"; }
    // Commands 1, 5 and 4, stopping at the first failure.
    RTN filter(CImg& image) override;
    RTN filterFirst(CImg& image) override;
    RTN filterMiddle(CImg& image) override;
    // Commands 3, 5 and 4, stopping at the first failure.
    RTN filterLast(CImg& image) override;
    // RTN_PAR for a record that is not a DETECT4POINTSPARAM with a
    // DETECT4POINTSINFO of 168 bytes; otherwise keeps the record, destroys
    // any older detector and creates one for the page.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override { return setInfo(image, info); }
    RTN setInfoMiddle(CImg&, const void*) override { return RTN_OK; }
    // Refreshes the size and margins of the kept DETECT4POINTSINFO from the
    // given record's.
    RTN setInfoLast(CImg& image, const void* info) override;

    // One call of the detector: 0 create, 1 first band, 2 further band,
    // 3 last band, 4 destroy, 5 result (written into the kept record).
    // RTN_OK, RTN_NOMEM for its out-of-memory status or std::bad_alloc,
    // RTN_PAR for any other status.
    RTN Detect4Points(CImg& image, int command);

    bool hasDetector() const { return m_hDetector != 0; }

private:
    static bool validParam(const void* info);

    DETECT4POINTSPARAM m_Param;
    LONG m_hDetector;
};

}  // namespace VK3300M
}  // namespace Pixam
}  // namespace Zel
