// Rectangle copy between images of one format, in-place cropping of 8-bit
// images, and the bit-row helpers beneath them.
#pragma once

#include "ZelIp/CImgInf.h"
#include "ZelIp/ZelTypes.h"

// Parameter record of CopyImageRect and CropImage (56 bytes). Width and
// height are clipped in place.
struct tagCOPYRECTINFO {
    Zel::LONG cbSize;  // 56
    Zel::LONG dstX;
    Zel::LONG dstY;
    Zel::LONG srcX;
    Zel::LONG srcY;
    Zel::LONG width;
    Zel::LONG height;
};
static_assert(sizeof(tagCOPYRECTINFO) == 56, "tagCOPYRECTINFO is 56 bytes");

// Copies the rectangle (srcX, srcY, width, height) of src to (dstX, dstY) of
// dst, after clipping width and height to both images. The images must have
// the same bits per sample and samples per pixel, 1 or 8 bits per sample,
// pixel buffers, and a rectangle that starts inside both. Clears the last
// error. Returns 1 when copied, 0 otherwise (nothing copied).
int CopyImageRect(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagCOPYRECTINFO* info);

// Crops an 8-bit image (not line-sequential colour) in place to the
// rectangle at (srcX, srcY); dstX and dstY must be 0. Lines are repacked to
// 32-bit padding. Returns 0 when cropped, -1 otherwise (image untouched).
int CropImage(ZELIMAGEINFO* image, tagCOPYRECTINFO* info);

// CopyImageRect of the rectangle rc = {x, y, width, height} of src to the
// origin of dst.
int CopyRectFrom(CImageInfo* dst, const CImageInfo& src, const Zel::tagRECT& rc);

// Sets (set != 0) or clears the bits first .. first + count - 1 of a row
// (most significant bit first).
void SetBitRange(Zel::BYTE* row, Zel::LONG first, int set, Zel::LONG count);
int GetRowBit(const Zel::BYTE* row, Zel::LONG bit);
void SetRowBit(Zel::BYTE* row, Zel::LONG bit, int set);

// Copies a width x height block of bits between two bit images.
void CopyBitRect(Zel::BYTE* dst, Zel::LONG dstBit, const Zel::BYTE* src, Zel::LONG srcBit, Zel::LONG width,
                 Zel::LONG height, Zel::LONG dstStride, Zel::LONG srcStride);

// Copies rows of rowBytes bytes, one copy when both strides equal rowBytes.
void CopyRows(Zel::BYTE* dst, const Zel::BYTE* src, Zel::LONG rowBytes, Zel::LONG rows, Zel::LONG dstStride,
              Zel::LONG srcStride);
