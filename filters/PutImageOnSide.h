// Joining the two sides of a duplex sheet side by side into one page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/IPBase.h"
#include "filters/StepRecords.h"

namespace Zel {
namespace Pixam {
namespace SideBits {

// Bit ranges of a 1-bit line, most significant bit first. CopyBits copies
// the first n bits of src to bit positions dstBit onward of dst; SetBits and
// ClearBits set and clear n bits from position dstBit on. Bits outside the
// range are kept.
void CopyBits(uint8_t* dst, long dstBit, const uint8_t* src, long n);
void SetBits(uint8_t* dst, long dstBit, long n);
void ClearBits(uint8_t* dst, long dstBit, long n);

}  // namespace SideBits

// Joins two sides band by band: each output line is a line of the left side
// followed by a line of the right side. Lines of the longer side wait in a
// carry for the next call; at the page's end the shorter side is filled
// (white, or black with bFillBlack) also when its lines ran out before the
// last call, and a page whose other side has no lines at all comes out alone.
class CPutImageOnSide : public CIPBase {
public:
    CPutImageOnSide();
    ~CPutImageOnSide() override;

    const char* getName() override;
    // Whole page and last band: the page end; both carries are emptied.
    RTN filter(CImg& image) override;
    RTN filterFirst(CImg& image) override;
    RTN filterMiddle(CImg& image) override;
    RTN filterLast(CImg& image) override;
    // RTN_PAR for a null record or a size other than 32; setInfo and
    // setInfoFirst also empty both carries.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override;
    RTN setInfoMiddle(CImg& image, const void* info) override;
    RTN setInfoLast(CImg& image, const void* info) override;

    // Join what both sides hold (carry first, then the image). The image
    // takes over the joined lines; the other image's lines are consumed and
    // it is left empty. RTN_PAR for formats that do not match; RTN_ERR for
    // depths other than 1 and 8 bits or a refused carry; RTN_NOMEM. On
    // failure images and carries are as they were.
    RTN PutImageOnSide(CImg& image, bool pageEnd);

    const CImg& carryLeft() const { return m_CarryLeft; }
    const CImg& carryRight() const { return m_CarryRight; }

private:
    void resetPage();

    PUTIMAGEONSIDEINFO m_Info;
    CImg m_CarryLeft;
    CImg m_CarryRight;
    // The format each side has had in the current page (lWidth 0: none
    // yet), so that a side whose lines ran out can still be filled.
    IMAGEINFO m_SeenLeft;
    IMAGEINFO m_SeenRight;
};

}  // namespace Pixam
}  // namespace Zel
