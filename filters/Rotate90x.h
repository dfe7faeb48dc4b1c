// Rotation of a whole page by a multiple of 90 degrees (clockwise).
//
// The pixel kernels work on plain buffers, so that they can be tested and
// measured on their own; CRotate90x below drives them on filter images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/IPBase.h"
#include "filters/model/PixamRecords.h"

namespace Zel {
namespace Pixam {
namespace RotateKernels {

// Reverse the bit order of a byte (bit 7 becomes bit 0).
uint8_t reverseBits(uint8_t b);

// 8 bits per sample, bytesPerPixel 1 (gray) or 3 (interleaved R, G, B).
// The source has width w, height h and srcSync bytes per line; the
// destination of a quarter turn has width h and height w, of a half turn
// width w and height h. Only the pixels are written: line padding of the
// destination is left as it was.
//   quarter turn clockwise:         dst(h - 1 - y, x) = src(x, y)
//   quarter turn counter-clockwise: dst(y, w - 1 - x) = src(x, y)
//   half turn:                      dst(w - 1 - x, h - 1 - y) = src(x, y)
// (x is the column, y the line.) Quarter turns are tiled so that neither the
// reads nor the writes walk down whole columns of a big page.
void rotate8Quarter(uint8_t* dst, ptrdiff_t dstSync, const uint8_t* src, ptrdiff_t srcSync,
                    long w, long h, int bytesPerPixel, bool clockwise);
void rotate8Half(uint8_t* dst, ptrdiff_t dstSync, const uint8_t* src, ptrdiff_t srcSync,
                 long w, long h, int bytesPerPixel);

// 1 bit per pixel, most significant bit first. The destination lines are
// written whole: bits after the last pixel of a line are zero.
void rotate1Quarter(uint8_t* dst, ptrdiff_t dstSync, const uint8_t* src, ptrdiff_t srcSync,
                    long w, long h, bool clockwise);
void rotate1Half(uint8_t* dst, ptrdiff_t dstSync, const uint8_t* src, ptrdiff_t srcSync,
                 long w, long h);

// Mirror every line of a 1-bit image in place: afterwards the first w bits of
// each line are its pixels in reverse order and every other bit of the line's
// sync bytes is zero.
void mirrorLines1Bit(uint8_t* buf, ptrdiff_t sync, long w, long h);

}  // namespace RotateKernels

// The rotation step: whole pages only (collected by the holder), 1-bit,
// 8-bit gray and 24-bit colour. lDegree is reduced modulo 360 (-90 is 270).
class CRotate90x : public CIPBase {
public:
    CRotate90x();
    ~CRotate90x() override;

    const char* getName() override;
    RTN filter(CImg& image) override;
    // Band calls: RTN_NOTSUPPORT.
    RTN filterFirst(CImg& image) override;
    RTN filterMiddle(CImg& image) override;
    RTN filterLast(CImg& image) override;
    // RTN_PAR for a null record, a size other than 16 or an lDegree that is
    // not a multiple of 90.
    RTN setInfo(CImg& image, const void* info) override;
    RTN setInfoFirst(CImg& image, const void* info) override;
    RTN setInfoMiddle(CImg& image, const void* info) override;
    RTN setInfoLast(CImg& image, const void* info) override;

    // Turn the page; 0 degrees leaves it (same buffer). The image takes over
    // a new image: for quarter turns width and height exchange, position,
    // depth, samples, order and both resolutions stay. RTN_NOTSUPPORT for
    // formats without a path (line-sequential colour at 90 and 270 degrees,
    // 1-bit colour, other depths or orders); RTN_PAR for a refused
    // description or a buffer smaller than its description; RTN_NOMEM.
    RTN Rotate(CImg& image);

private:
    ROTATE90XINFO m_Info;
};

}  // namespace Pixam
}  // namespace Zel
