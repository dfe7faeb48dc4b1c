// CDetectSize2: the document edge detector reduced to an upright rectangle.
//
// It is fed exactly like CDetectSize (init, bands, last band) but its result
// is read straight from the comparator's raw edge arrays 1 (first line where
// a column turns darker) and 3 (bottom edge): no resolution normalisation, no
// offsets, no filtering, no plausibility check and no default rectangle. The
// edge arrays are only read, so the result can be asked for more than once.
#pragma once

#include "ZelIp/detect/DetectSize.h"

class CDetectSize2 : public CDetectSize {
public:
    CDetectSize2() = default;
    ~CDetectSize2() override;

    // Always 0. Corners: p0 the first top-edge column, p1 the lowest bottom
    // edge, p2 the last top-edge column, p3 the highest top edge; slant (1, 0);
    // the rectangle spans p0.x .. p2.x and p3.y .. p1.y, clamped to the page
    // width and the lines compared. param is not used.
    Zel::HRESULT getResult(tagDETECTSIZERESULT* out, tagDETECTSIZEPARAM* param) override;
};
