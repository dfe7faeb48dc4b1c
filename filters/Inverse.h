// Inversion step: complements the pixels of a one-sample band in place (the
// scanner's 1-bit sense into the module's, where a set bit is black).
#pragma once

#include "filters/IPBase.h"

namespace Zel {
namespace Pixam {

class CInverse : public CIPBase {
public:
    const char* getName() override { return "Inverse"; }
    RTN filter(CImg& image) override { return Inverse(image); }
    RTN filterFirst(CImg& image) override { return Inverse(image); }
    RTN filterMiddle(CImg& image) override { return Inverse(image); }
    RTN filterLast(CImg& image) override { return Inverse(image); }
    RTN setInfo(CImg&, const void*) override { return RTN_OK; }
    RTN setInfoFirst(CImg& image, const void* info) override { return setInfo(image, info); }
    RTN setInfoMiddle(CImg&, const void*) override { return RTN_OK; }
    RTN setInfoLast(CImg&, const void*) override { return RTN_OK; }

    // RTN_PAR for more than one sample per pixel. Each line's pixel bytes
    // (lWidth bytes at 8 bits, (lWidth + 7) / 8 otherwise) are complemented;
    // padding up to lSync stays.
    static RTN Inverse(CImg& image);
    static void InverseLine(BYTE* dst, const BYTE* src, LONG count);
};

}  // namespace Pixam
}  // namespace Zel
