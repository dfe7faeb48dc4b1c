// Edge code completion of the adaptive-region binarization (see
// ComplementEdge.h).
#include "ZelIp/cbfunc_adaptregion/ComplementEdge.h"

#include "ZelIp/cbfunc_adaptregion/EdgeCode.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace ComplementEdge {

using namespace AdaptRegionBin;

namespace {

// The eight neighbours in the order up-left, up, up-right, left, right,
// down-left, down, down-right.
constexpr int kNeighbourDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int kNeighbourDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// The codes as they are stored: 4 bits per block, two blocks per byte.
struct NibbleView {
  Zel::BYTE* base;
  Zel::LONG sync;
  Zel::BYTE at(Zel::LONG x, Zel::LONG y) const { return GetCode(base + y * sync, x); }
  void set(Zel::LONG x, Zel::LONG y, Zel::BYTE c) const { SetCode(base + y * sync, x, c); }
};

// One byte per block: the working copy of the fast form, and the levels.
struct ByteView {
  Zel::BYTE* base;
  Zel::LONG sync;
  Zel::BYTE at(Zel::LONG x, Zel::LONG y) const { return base[y * sync + x]; }
  Zel::BYTE& ref(Zel::LONG x, Zel::LONG y) const { return base[y * sync + x]; }
  void set(Zel::LONG x, Zel::LONG y, Zel::BYTE c) const { base[y * sync + x] = c; }
};

// Neighbour counts of the five codes the rules look at, one byte each in a
// 64-bit word, so that the eight neighbours are counted with eight adds.
constexpr std::uint64_t CountBit(Zel::BYTE code) {
  return code == kCodeFlat             ? 1ULL
         : code == kCodeWeakEdge       ? 1ULL << 8
         : code == kCodeEdgeInTexture  ? 1ULL << 16
         : code == kCodeTexture        ? 1ULL << 24
         : code == kCodeStrongEdge     ? 1ULL << 32
                                       : 0ULL;
}
constexpr std::uint64_t kCountLut[16] = {
    CountBit(0),  CountBit(1),  CountBit(2),  CountBit(3),  CountBit(4),  CountBit(5),
    CountBit(6),  CountBit(7),  CountBit(8),  CountBit(9),  CountBit(10), CountBit(11),
    CountBit(12), CountBit(13), CountBit(14), CountBit(15)};

// The codes of the eight neighbours of (x, y) in their order, read out
// explicitly so that no loop over the offsets is left at any optimisation
// level.
template <class View>
inline void ReadNeighbours(const View& e, Zel::LONG x, Zel::LONG y, Zel::BYTE n[8]) {
  n[0] = e.at(x - 1, y - 1);
  n[1] = e.at(x, y - 1);
  n[2] = e.at(x + 1, y - 1);
  n[3] = e.at(x - 1, y);
  n[4] = e.at(x + 1, y);
  n[5] = e.at(x - 1, y + 1);
  n[6] = e.at(x, y + 1);
  n[7] = e.at(x + 1, y + 1);
}

// Number of blocks of the given code on the outer ring of the 5 x 5 window.
template <class View>
int CountRing(const View& e, Zel::LONG x, Zel::LONG y, Zel::BYTE code) {
  int n = 0;
  for (int dx = -2; dx <= 2; ++dx) {
    n += e.at(x + dx, y - 2) == code;
    n += e.at(x + dx, y + 2) == code;
  }
  for (int dy = -1; dy <= 1; ++dy) {
    n += e.at(x - 2, y + dy) == code;
    n += e.at(x + 2, y + dy) == code;
  }
  return n;
}

template <class View>
Zel::BYTE RemovalDecision(const View& e, Zel::LONG x, Zel::LONG y) {
  const Zel::BYTE code = e.at(x, y);
  Zel::BYTE nb[8];
  ReadNeighbours(e, x, y, nb);
  const std::uint64_t counts = kCountLut[nb[0]] + kCountLut[nb[1]] + kCountLut[nb[2]] +
                               kCountLut[nb[3]] + kCountLut[nb[4]] + kCountLut[nb[5]] +
                               kCountLut[nb[6]] + kCountLut[nb[7]];
  const int n0 = static_cast<int>(counts & 0xFF);
  const int n7 = static_cast<int>((counts >> 8) & 0xFF);
  const int n12 = static_cast<int>((counts >> 16) & 0xFF);
  const int n14 = static_cast<int>((counts >> 24) & 0xFF);
  const int n15 = static_cast<int>((counts >> 32) & 0xFF);
  if (n0 == 8) return kCodeFlat;
  if (n14 == 8) return kCodeTexture;
  switch (code) {
    case kCodeFlat:
      if (n14 >= 4 && n0 + n14 == 8) return kCodeTexture;
      return code;
    case kCodeEdgeInTexture: {
      const int r14 = n14 + CountRing(e, x, y, kCodeTexture);
      if (r14 > 20) return kCodeTexture;
      if (n14 >= 7) return kCodeTexture;
      const int s = n15 + n7;
      if (s + n0 >= 7) return s < 3 ? kCodeFlat : kCodeWeakEdge;
      return code;
    }
    case kCodeStrongEdge:
      if (n14 + n12 == 8) return kCodeEdgeInTexture;
      return code;
    case kCodeWeakEdge: {
      const int r0 = n0 + CountRing(e, x, y, kCodeFlat);
      if (r0 > 22) return kCodeFlat;
      if (n0 + n14 == 8) return kCodeFlat;
      // Intended: a weak edge surrounded only by flat blocks and weak edges
      // is promoted to a strong edge, but only when none of its neighbours
      // is strong already (then it stays weak). Do not "simplify".
      if (n0 + n15 + n7 == 8) return n15 == 0 ? kCodeStrongEdge : kCodeWeakEdge;
      if (n14 + n7 + n12 >= 7) return kCodeEdgeInTexture;
      return code;
    }
    case kCodeTexture:
      if (n0 + n15 + n7 + n14 >= 7 && n14 <= 1) return kCodeFlat;
      return code;
    default:
      return code;
  }
}

// The removal pass in raster order, in place.
template <class View>
void RemovePass(const View& e, Zel::LONG nx, Zel::LONG ny) {
  for (Zel::LONG y = 2; y <= ny - 3; ++y) {
    for (Zel::LONG x = 2; x <= nx - 3; ++x) {
      const Zel::BYTE c = RemovalDecision(e, x, y);
      if (c != e.at(x, y)) e.set(x, y, c);
    }
  }
}

// True when the eight neighbours of the block at p (lines s bytes apart)
// all hold code c. Reads one byte past the right neighbours' column, which
// the working copy has room for.
inline bool NeighboursAll(const Zel::BYTE* p, Zel::LONG s, Zel::BYTE c) {
  std::uint32_t up, down;
  std::memcpy(&up, p - s - 1, 4);
  std::memcpy(&down, p + s - 1, 4);
  const std::uint32_t c4 = 0x01010101u * c;
  const std::uint32_t diff = ((up ^ c4) | (down ^ c4)) & 0x00FFFFFFu;
  return (diff | static_cast<std::uint32_t>(p[-1] ^ c) | static_cast<std::uint32_t>(p[1] ^ c)) == 0;
}

// True when the eight blocks from p and all their neighbours (the ten
// columns from p - 1 of the three lines around p) hold code c.
inline bool EightAndNeighboursAll(const Zel::BYTE* p, Zel::LONG s, Zel::BYTE c) {
  const std::uint64_t c8 = 0x0101010101010101ULL * c;
  const std::uint16_t c2 = static_cast<std::uint16_t>(0x0101u * c);
  std::uint64_t a, b, d;
  std::uint16_t e, f, g;
  std::memcpy(&a, p - s - 1, 8);
  std::memcpy(&b, p - 1, 8);
  std::memcpy(&d, p + s - 1, 8);
  std::memcpy(&e, p - s + 7, 2);
  std::memcpy(&f, p + 7, 2);
  std::memcpy(&g, p + s + 7, 2);
  return (((a ^ c8) | (b ^ c8) | (d ^ c8)) | static_cast<std::uint64_t>((e ^ c2) | (f ^ c2) | (g ^ c2))) == 0;
}

// The removal pass on one byte per block. A flat or texture block whose
// eight neighbours all share its code keeps it (rule 1 or 2), so such
// blocks, most of a page, are passed over without the full decision, eight
// at a time where a whole stretch is alike (none of them changes, so the
// blocks after them see what they would have seen).
void RemovePassBytes(const ByteView& e, Zel::LONG nx, Zel::LONG ny) {
  const Zel::LONG s = e.sync;
  for (Zel::LONG y = 2; y <= ny - 3; ++y) {
    Zel::BYTE* row = e.base + y * s;
    for (Zel::LONG x = 2; x <= nx - 3; ++x) {
      Zel::BYTE* p = row + x;
      const Zel::BYTE c = *p;
      if (c == kCodeFlat || c == kCodeTexture) {
        if (x + 7 <= nx - 3 && EightAndNeighboursAll(p, s, c)) {
          x += 7;
          continue;
        }
        if (NeighboursAll(p, s, c)) continue;
      }
      const Zel::BYTE d = RemovalDecision(e, x, y);
      if (d != c) *p = d;
    }
  }
}

// The neighbour pass in raster order, in place.
template <class View, bool kBytes = false>
void StrainPass(const View& e, const ByteView& slice, const ByteView& rough, Zel::LONG nx,
                Zel::LONG ny) {
  for (Zel::LONG y = 1; y <= ny - 2; ++y) {
    for (Zel::LONG x = 1; x <= nx - 2; ++x) {
      const Zel::BYTE code = e.at(x, y);
      // A flat block among flat blocks meets no event, a texture block
      // among texture blocks counts no edge: eight such blocks in a row are
      // passed over at once.
      if constexpr (kBytes) {
        if (code == kCodeFlat || code == kCodeTexture) {
          if (x + 7 <= nx - 2 && EightAndNeighboursAll(&e.ref(x, y), e.sync, code)) {
            x += 7;
            continue;
          }
          if (code == kCodeFlat && NeighboursAll(&e.ref(x, y), e.sync, kCodeFlat)) continue;
        }
      }
      if (code != kCodeFlat && code != kCodeTexture && code != kCodeStrongEdge) continue;
      // Only the block itself is written below, so its neighbours can be
      // read before the walks.
      Zel::BYTE nb[8];
      ReadNeighbours(e, x, y, nb);
      if (code == kCodeFlat) {
        // The first event of the walk decides: a strong edge, the second
        // weak edge, or the fifth texture neighbour.
        int texture = 0, weak = 0;
        for (int k = 0; k < 8; ++k) {
          const Zel::LONG nxk = x + kNeighbourDx[k], nyk = y + kNeighbourDy[k];
          const Zel::BYTE c = nb[k];
          if (c == kCodeStrongEdge) {
            e.set(x, y, kCodeFlatJoined);
            slice.ref(x, y) = slice.at(nxk, nyk);
            break;
          }
          if (c == kCodeWeakEdge && ++weak == 2) {
            e.set(x, y, kCodeFlatJoined);
            slice.ref(x, y) = slice.at(nxk, nyk);
            break;
          }
          if ((c == kCodeTexture || c == kCodeEdgeInTexture) && ++texture == 5) {
            e.set(x, y, kCodeTexture);
            break;
          }
        }
      } else if (code == kCodeTexture) {
        int edges = 0;
        for (int k = 0; k < 8; ++k) {
          const Zel::LONG nxk = x + kNeighbourDx[k], nyk = y + kNeighbourDy[k];
          const Zel::BYTE c = nb[k];
          if ((c == kCodeEdgeInTexture || c == kCodeStrongEdge || c == kCodeWeakEdge) &&
              ++edges == 3) {
            e.set(x, y, kCodeTextureBeside);
            rough.ref(x, y) = rough.at(nxk, nyk);
            break;
          }
        }
      } else if (code == kCodeStrongEdge) {
        // Texture neighbours: codes 0xE and 0xC are the ones whose value
        // with bit 1 cleared is 0xC.
        int texture = 0;
        for (int k = 0; k < 8; ++k) texture += (nb[k] & 0xFD) == 0xC;
        if (texture >= 5) e.set(x, y, kCodeEdgeInTexture);
      }
    }
  }
}

void CheckImages(CImageInfoPtr& EdgeInfo, CImageInfoPtr& Slice, CImageInfoPtr& RoughSlice) {
  assert(EdgeInfo.GetPtr() != nullptr && Slice.GetPtr() != nullptr &&
         RoughSlice.GetPtr() != nullptr);
  assert(EdgeInfo.Width() != 0 && Slice.Width() != 0 && RoughSlice.Width() != 0);
  assert(EdgeInfo.Bps() == 4 && Slice.Bps() == 8 && RoughSlice.Bps() == 8);
  assert(Slice.Width() == EdgeInfo.Width() && RoughSlice.Width() == EdgeInfo.Width());
  assert(Slice.Height() == EdgeInfo.Height() && RoughSlice.Height() == EdgeInfo.Height());
  (void)EdgeInfo;
  (void)Slice;
  (void)RoughSlice;
}

}  // namespace

void RemoveIsolateInfo(CImageInfoPtr& EdgeInfo) {
  assert(EdgeInfo.GetPtr() != nullptr);
  assert(EdgeInfo.Width() != 0);
  assert(EdgeInfo.Bps() == 4);
  RemovePass(NibbleView{EdgeInfo.GetPtr(), EdgeInfo.Sync()}, EdgeInfo.Width(), EdgeInfo.Height());
}

Zel::BYTE DebugRemoveIsolateInfoCore(CImageInfoPtr& EdgeInfo, Zel::LONG x, Zel::LONG y) {
  return RemovalDecision(NibbleView{EdgeInfo.GetPtr(), EdgeInfo.Sync()}, x, y);
}

void DebugRemoveIsolateInfo(CImageInfoPtr& EdgeInfo) {
  const Zel::LONG nx = EdgeInfo.Width();
  const Zel::LONG ny = EdgeInfo.Height();
  for (Zel::LONG y = 2; y <= ny - 3; ++y) {
    for (Zel::LONG x = 2; x <= nx - 3; ++x) {
      const Zel::BYTE c = DebugRemoveIsolateInfoCore(EdgeInfo, x, y);
      Zel::BYTE* line = EdgeInfo.GetPtr() + y * EdgeInfo.Sync();
      if (c != GetCode(line, x)) SetCode(line, x, c);
    }
  }
}

void StrainEdge(CImageInfoPtr& EdgeInfo, CImageInfoPtr& Slice, CImageInfoPtr& RoughSlice) {
  CheckImages(EdgeInfo, Slice, RoughSlice);
  StrainPass(NibbleView{EdgeInfo.GetPtr(), EdgeInfo.Sync()}, ByteView{Slice.GetPtr(), Slice.Sync()},
             ByteView{RoughSlice.GetPtr(), RoughSlice.Sync()}, EdgeInfo.Width(),
             EdgeInfo.Height());
}

Zel::BOOL CompEdgeInfo(CImageInfoPtr& EdgeInfo, CImageInfoPtr& Slice, CImageInfoPtr& RoughSlice) {
  CheckImages(EdgeInfo, Slice, RoughSlice);
  const Zel::LONG nx = EdgeInfo.Width();
  const Zel::LONG ny = EdgeInfo.Height();
  // Fast form: both passes on a copy with one byte per block, then the
  // codes are packed back. Every read and write goes to the copy in the same
  // order as on the packed codes, so the result is the same. Without memory
  // for the copy the passes run on the packed codes.
  std::unique_ptr<Zel::BYTE[]> plane(
      new (std::nothrow) Zel::BYTE[static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) + 8]);
  if (!plane) {
    RemoveIsolateInfo(EdgeInfo);
    StrainEdge(EdgeInfo, Slice, RoughSlice);
    return 1;
  }
  const ByteView codes{plane.get(), nx};
  for (Zel::LONG y = 0; y < ny; ++y) {
    const Zel::BYTE* in = EdgeInfo.GetPtr() + y * EdgeInfo.Sync();
    Zel::BYTE* out = codes.base + y * nx;
    for (Zel::LONG x = 0; x + 1 < nx; x += 2) {
      out[x] = static_cast<Zel::BYTE>(in[x >> 1] >> 4);
      out[x + 1] = static_cast<Zel::BYTE>(in[x >> 1] & 0x0F);
    }
    if (nx & 1) out[nx - 1] = static_cast<Zel::BYTE>(in[nx >> 1] >> 4);
  }
  RemovePassBytes(codes, nx, ny);
  StrainPass<ByteView, true>(codes, ByteView{Slice.GetPtr(), Slice.Sync()},
             ByteView{RoughSlice.GetPtr(), RoughSlice.Sync()}, nx, ny);
  // Pack back; the low nibble past an odd last block keeps what it held.
  for (Zel::LONG y = 0; y < ny; ++y) {
    Zel::BYTE* out = EdgeInfo.GetPtr() + y * EdgeInfo.Sync();
    const Zel::BYTE* in = codes.base + y * nx;
    for (Zel::LONG x = 0; x + 1 < nx; x += 2)
      out[x >> 1] = static_cast<Zel::BYTE>((in[x] << 4) | in[x + 1]);
    if (nx & 1) SetCode(out, nx - 1, in[nx - 1]);
  }
  return 1;
}

}  // namespace ComplementEdge
