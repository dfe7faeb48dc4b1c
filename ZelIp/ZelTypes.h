// Scalar names and the image record shared by every algorithm of the image
// library (ZelIp). The record is an interface format: callers of the flat
// entry points fill it, and the page filter module's image holds the same
// layout, so a filter passes its record to the library unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Zel {

typedef std::uint8_t BYTE;    // unsigned 8-bit
typedef std::uint16_t WORD;   // unsigned 16-bit
typedef std::int64_t LONG;    // signed 64-bit
typedef std::uint64_t DWORD;  // unsigned 64-bit
typedef std::uint32_t UINT;   // unsigned 32-bit
typedef std::int32_t BOOL;    // 32-bit truth value, non-zero = true

// Four signed 64-bit values. Most users read them as left, top, right,
// bottom; CImageInfo::RectAve reads them as x, y, width, height.
struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
static_assert(sizeof(tagRECT) == 32, "tagRECT is four 64-bit values");

}  // namespace Zel

// The library's image record: 13 fields of 8 bytes, 104 bytes.
//
// Line rule: line bytes (start of one line to the start of the next) are
// lSync * lSpp when dwRGBOrder is 1 (line-sequential planes) and lSync
// otherwise; a consistent record has tImageSize = line bytes * lHeight.
// 1-bit pixels are packed most significant bit first; a set bit is black.
struct ZELIMAGEINFO {
    Zel::DWORD cbSize;        // 104
    Zel::BYTE* lpImage;       // first byte of line 0; null when no pixels
    Zel::LONG lXpos;          // x origin, carried only
    Zel::LONG lYpos;          // first line to process for the binarizers
    Zel::LONG lWidth;         // pixels per line
    Zel::LONG lHeight;        // lines
    Zel::LONG lSync;          // bytes from one line of one plane to the next
    Zel::DWORD tImageSize;    // bytes in the buffer
    Zel::LONG lBps;           // bits per sample: 1 or 8 (16 in a few places)
    Zel::LONG lSpp;           // samples per pixel: 1 or 3
    Zel::DWORD dwRGBOrder;    // 0 pixel-interleaved, 1 line-sequential planes
    Zel::LONG lXResolution;   // dots per inch
    Zel::LONG lYResolution;   // dots per inch
};
static_assert(sizeof(ZELIMAGEINFO) == 104, "ZELIMAGEINFO is 104 bytes");
static_assert(offsetof(ZELIMAGEINFO, tImageSize) == 56, "ZELIMAGEINFO layout");
static_assert(offsetof(ZELIMAGEINFO, dwRGBOrder) == 80, "ZELIMAGEINFO layout");

namespace Zel {
// The filter module's image record is this very record.
typedef ::ZELIMAGEINFO IMAGEINFO;

// Code thrown (as a long) by image operations that meet a format or a
// geometry they cannot handle, and stored as the last error for an image
// without pixels or an exhausted allocation.
constexpr long kErrImage = 8;
}  // namespace Zel
