// Edge codes of the adaptive-region binarization and their 4-bit packing.
//
// The block grid: for a source of w x h pixels (both at least 8) there are
// nx = (w - 4) / 4 by ny = (h - 4) / 4 blocks of 8 x 8 pixels at a step of 4;
// block (i, j) covers x = 4i .. 4i + 7, y = 4j .. 4j + 7, and its 4 x 4 cell
// is its top-left quarter.
//
// The edge code image holds one code per block, two blocks per byte: the
// even block in the high nibble, the odd block in the low nibble.
#ifndef ZELIP_CBFUNC_ADAPTREGION_EDGECODE_H
#define ZELIP_CBFUNC_ADAPTREGION_EDGECODE_H

#include "ZelIp/ZelTypes.h"

namespace AdaptRegionBin {

enum : Zel::BYTE {
  kCodeFlat = 0x0,          // flat block: level M1, source pixels
  kCodeWeakEdge = 0x7,      // weak edge: its own source level, source pixels
  kCodeFlatJoined = 0x9,    // flat block joined to an edge (completion)
  kCodeTextureBeside = 0xB, // texture block beside edges (completion)
  kCodeEdgeInTexture = 0xC, // edge inside texture: smoothed level and pixels
  kCodeTexture = 0xE,       // texture: level M2, smoothed pixels
  kCodeStrongEdge = 0xF,    // strong edge: its own source level, source pixels
};

// Block counts of a source side of n pixels (0 when n < 8).
inline Zel::LONG BlockCount(Zel::LONG n) { return n >= 8 ? (n - 4) / 4 : 0; }

// Line bytes of a block image of nx blocks at bits per block: 4-byte aligned.
inline Zel::LONG BlockLineBytes(Zel::LONG nx, Zel::LONG bits) {
  return ((nx * bits + 31) & ~static_cast<Zel::LONG>(31)) / 8;
}

inline Zel::BYTE GetCode(const Zel::BYTE* line, Zel::LONG i) {
  const Zel::BYTE b = line[i >> 1];
  return (i & 1) ? static_cast<Zel::BYTE>(b & 0x0F) : static_cast<Zel::BYTE>(b >> 4);
}

// Replaces only the nibble of block i; its partner in the byte keeps its code.
inline void SetCode(Zel::BYTE* line, Zel::LONG i, Zel::BYTE code) {
  Zel::BYTE& b = line[i >> 1];
  if (i & 1)
    b = static_cast<Zel::BYTE>((b & 0xF0) | (code & 0x0F));
  else
    b = static_cast<Zel::BYTE>((b & 0x0F) | ((code & 0x0F) << 4));
}

}  // namespace AdaptRegionBin

#endif
