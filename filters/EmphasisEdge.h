// Edge emphasis: sharpens (or, by level, smooths) a gray or colour page band
// by band through the image library's edge functions. The library filter
// holds lines back at the first band and gives them out at the last call;
// this step keeps the band sizes straight around that delay: the first band
// shrinks by the held lines, middle bands keep their size and the last call
// (also on an empty last band) grows by them. The page's line count is
// unchanged.
#pragma once

#include <cstdint>

#include "ZelIp/EdgeFunc.h"
#include "filters/IPBase.h"
#include "filters/model/PixamRecords.h"

namespace Zel {
namespace Pixam {

class CEmphasisEdge : public CIPBase {
public:
    CEmphasisEdge();
    // Frees the library object when a page was left unfinished.
    ~CEmphasisEdge() override;
    CEmphasisEdge(const CEmphasisEdge&) = delete;
    CEmphasisEdge& operator=(const CEmphasisEdge&) = delete;

    const char* getName() override;
    RTN filter(CImg& image) override;
    RTN filterFirst(CImg& image) override;
    RTN filterMiddle(CImg& image) override;
    RTN filterLast(CImg& image) override;
    // RTN_PAR for a null record, a size other than 16 or level 0; otherwise
    // the record is kept, the page state reset and a fresh library object
    // made for the image's colour kind (none for a level the library does not
    // know: the first band then fails with RTN_PAR). RTN_NOMEM when memory
    // runs out.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override;
    RTN setInfoMiddle(CImg& image, const void* info) override;
    RTN setInfoLast(CImg& image, const void* info) override;

    // The first band: filtered in place; the band loses the lines the
    // library holds back.
    RTN EmphasisEdgeStart(CImg& image);
    // A middle band, filtered in place; same size.
    RTN EmphasisEdgeCont(CImg& image);
    // The last band (may be empty): becomes the held lines followed by the
    // band's lines. Frees the library object.
    RTN EmphasisEdgeFinish(CImg& image);
    // A whole page: start, then the held lines appended.
    RTN EmphasisEdge(CImg& image);

    // Make the library object for the image's colour kind.
    RTN CreateEdgeFunc(CImg& image);
    // Free the library object, if any.
    void ReleaseEdgeFunc();

private:
    typedef int (*EdgeCall)(ZELIMAGEINFO*, ZELIMAGEINFO*, tagEDGEINFO*);
    // One library strip call with this object's record; lines and handle are
    // stored back also when the call ends in an allocation failure.
    // RTN_OK, RTN_PAR for a library failure, RTN_NOMEM.
    RTN runEdge(EdgeCall call, ZELIMAGEINFO* dst, ZELIMAGEINFO* src);

    EMPHASISEDGEINFO m_Info;
    IMAGEINFO m_Remain;       // format of the held lines; lHeight = their count
    CEdgeFunc* m_EdgeHandle;  // library object, owned until finished or released
    std::int32_t m_EdgeLines; // library's progress; 0 until a page has started
};

}  // namespace Pixam
}  // namespace Zel
