// Edge correction of the adaptive-region binarization (see EdgeCorrection.h).
#include "ZelIp/cbfunc_adaptregion/EdgeCorrection.h"

#include "ZelIp/cbfunc_adaptregion/EdgeCode.h"
#include "ZelIp/cbfunc_adaptregion/RunLenFilter.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace EdgeCorrection {

using AdaptRegionBin::GetCode;
using AdaptRegionBin::SetCode;

// Moves blocks between the texture and non-texture classes wherever a run-length filter disagrees
// with the present split. IpEdgeCorrection drives it: a one-bit map is built from the codes,
// RoughBinFilter turns that map into the set of bits the filter would flip, and
// FeedbackRoughBinToEdgeInfo recodes the marked blocks. The same map image thus means "not
// texture" before the filter step and "changed" after it, so the steps cannot be reordered. The
// codes are written only in the last step, so an earlier failure leaves them untouched.
Zel::BOOL IntegrityEdgeInfoToRoughBin(CImageInfoPtr& RoughBin, CImageInfoPtr& Edge,
                                      AdaptRegionBin::CWorkBuffer* buf) {
  assert(Edge.Bps() == 4);
  const Zel::LONG nx = Edge.Width();
  const Zel::LONG ny = Edge.Height();
  if (!AdaptRegionBin::MakeWorkImage(RoughBin, buf, nx, AdaptRegionBin::BlockLineBytes(nx, 1), ny,
                                     1, Edge.XResolution(), Edge.YResolution()))
    return 0;
  // The map's padding is copied and XORed later: start from a clear image so
  // that padding never reads undefined bytes.
  std::memset(RoughBin.GetPtr(), 0, static_cast<std::size_t>(RoughBin.GetSize()));
  const Zel::BYTE* edge = Edge.GetPtr();
  const Zel::LONG es = Edge.Sync();
  Zel::BYTE* bin = RoughBin.GetPtr();
  const Zel::LONG bs = RoughBin.Sync();
  // Two bits per byte of codes: bit 1 for the high nibble, bit 0 for the low.
  static const struct PairTable {
    Zel::BYTE v[256];
    PairTable() {
      auto set = [](int code) {
        return code != AdaptRegionBin::kCodeTexture && code != AdaptRegionBin::kCodeEdgeInTexture;
      };
      // For example 0xE7 holds texture then weak edge and gives 01 in binary, while 0x0F gives 11.
      for (int b = 0; b < 256; ++b) v[b] = static_cast<Zel::BYTE>((set(b >> 4) << 1) | set(b & 15));
    }
  } pairs;
  const Zel::LONG mapBytes = (nx + 7) / 8;
  const int tailBits = static_cast<int>(nx % 8);
  for (Zel::LONG j = 0; j < ny; ++j) {
    const Zel::BYTE* el = edge + j * es;
    Zel::BYTE* bl = bin + j * bs;
    // Map byte k covers blocks 8k .. 8k + 7, the code bytes 4k .. 4k + 3; the
    // code bytes past the last block are padding and their bits are masked.
    const Zel::LONG codeBytes = (nx + 1) / 2;
    for (Zel::LONG k = 0; k < mapBytes; ++k) {
      unsigned v = 0;
      for (int q = 0; q < 4; ++q) {
        const Zel::LONG cb = 4 * k + q;
        // The first code byte ends up in the top two bits, so block 8k lands in bit 7. Past
        // codeBytes zeros are shifted in, which keeps the alignment without reading beyond the
        // codes.
        v = (v << 2) | (cb < codeBytes ? pairs.v[el[cb]] : 0u);
      }
      bl[k] = static_cast<Zel::BYTE>(v);
    }
    // With nx = 9 the fifth code byte has an unused low nibble that could set a bit; tailBits is 1
    // and the mask 0x80 keeps block 8 alone.
    if (tailBits != 0) bl[mapBytes - 1] &= static_cast<Zel::BYTE>(0xFF00u >> tailBits);
  }
  return 1;
}

// Not its own inverse: 0xF becomes 0xC, which would go back to 7, so a marked block must be
// recoded just once per correction.
Zel::BYTE FeedbackCode(Zel::BYTE code) {
  switch (code) {
    case AdaptRegionBin::kCodeEdgeInTexture: return AdaptRegionBin::kCodeWeakEdge;
    case AdaptRegionBin::kCodeTexture: return AdaptRegionBin::kCodeFlat;
    case AdaptRegionBin::kCodeFlat: return AdaptRegionBin::kCodeTexture;
    case AdaptRegionBin::kCodeWeakEdge: return AdaptRegionBin::kCodeEdgeInTexture;
    case AdaptRegionBin::kCodeStrongEdge: return AdaptRegionBin::kCodeEdgeInTexture;
    default: return AdaptRegionBin::kCodeFlat;
  }
}

Zel::BOOL FeedbackRoughBinToEdgeInfo(CImageInfoPtr& Edge, CImageInfoPtr& RoughBin) {
  assert(Edge.Width() == RoughBin.Width());
  assert(Edge.Height() == RoughBin.Height());
  assert(Edge.Bps() == 4 && RoughBin.Bps() == 1);
  const Zel::LONG nx = Edge.Width();
  const Zel::LONG ny = Edge.Height();
  Zel::BYTE* edge = Edge.GetPtr();
  const Zel::LONG es = Edge.Sync();
  const Zel::BYTE* bin = RoughBin.GetPtr();
  const Zel::LONG bs = RoughBin.Sync();
  for (Zel::LONG j = 0; j < ny; ++j) {
    Zel::BYTE* el = edge + j * es;
    const Zel::BYTE* bl = bin + j * bs;
    // Whole clear bytes of the map are skipped; bits past nx are padding.
    for (Zel::LONG b = 0; b * 8 < nx; ++b) {
      const Zel::BYTE bits = bl[b];
      if (bits == 0) continue;
      for (int k = 0; k < 8; ++k) {
        const Zel::LONG i = b * 8 + k;
        if (i >= nx) break;
        // SetCode leaves the other nibble alone and no neighbour is consulted, so the result does
        // not depend on the order of the blocks.
        if (bits & (0x80u >> k)) SetCode(el, i, FeedbackCode(GetCode(el, i)));
      }
    }
  }
  return 1;
}

Zel::BOOL DebugFeedbackRoughBinToEdgeInfo(CImageInfoPtr& Edge, CImageInfoPtr& RoughBin) {
  assert(Edge.Width() == RoughBin.Width());
  assert(Edge.Height() == RoughBin.Height());
  const Zel::LONG nx = Edge.Width();
  const Zel::LONG ny = Edge.Height();
  for (Zel::LONG y = 0; y < ny; ++y) {
    for (Zel::LONG x = 0; x < nx; ++x) {
      const Zel::BYTE* bl = RoughBin.GetPtr() + y * RoughBin.Sync();
      if ((bl[x / 8] & (0x80u >> (x % 8))) == 0) continue;
      Zel::BYTE* el = Edge.GetPtr() + y * Edge.Sync();
      SetCode(el, x, FeedbackCode(GetCode(el, x)));
    }
  }
  return 1;
}

// Each image steps by its own line size, so the two may differ in padding. Unused bits in the last
// byte are combined too, which is harmless because the feedback stops at nx.
void XorImage(CImageInfoPtr& Dst, CImageInfoPtr& Img) {
  assert(Img.Width() == Dst.Width());
  assert(Img.Height() == Dst.Height());
  assert(Img.Bps() == Dst.Bps() && Img.Bps() == 1);
  assert(Img.Spp() == Dst.Spp());
  const Zel::LONG n = (Dst.Width() + 7) / 8;
  const Zel::LONG h = Dst.Height();
  Zel::BYTE* d = Dst.GetPtr();
  const Zel::BYTE* s = Img.GetPtr();
  for (Zel::LONG y = 0; y < h; ++y) {
    Zel::BYTE* dl = d + y * Dst.Sync();
    const Zel::BYTE* sl = s + y * Img.Sync();
    for (Zel::LONG b = 0; b < n; ++b) dl[b] = static_cast<Zel::BYTE>(dl[b] ^ sl[b]);
  }
}

}  // namespace EdgeCorrection

namespace ComplementEdge {

Zel::BOOL RoughBinFilter(CImageInfoPtr& Img, AdaptRegionBin::CAdaptRegionWork* work) {
  CImageInfoPtr filtered;
  if (!AdaptRegionBin::MakeWorkImage(filtered, work ? &work->roughCopy : nullptr, Img.Width(),
                                     Img.Sync(), Img.Height(), Img.Bps(), Img.XResolution(),
                                     Img.YResolution()))
    return 0;
  // The copy is made with Img's line step, so one block copy carries all lines with their padding.
  std::memcpy(filtered.GetPtr(), Img.GetPtr(),
              static_cast<std::size_t>(std::min(filtered.GetSize(), Img.GetSize())));
  if (!RunLenFilter::RunLenFilter(filtered, work ? &work->turned : nullptr)) return 0;
  EdgeCorrection::XorImage(Img, filtered);
  return 1;
}

}  // namespace ComplementEdge

namespace AdaptRegionBin {

// The map and its filtered copy are alive together, so they use separate buffers of work.
Zel::BOOL IpEdgeCorrection(CImageInfoPtr& Edge, CAdaptRegionWork* work) {
  CImageInfoPtr roughBin;
  if (!EdgeCorrection::IntegrityEdgeInfoToRoughBin(roughBin, Edge, work ? &work->roughBin : nullptr))
    return 0;
  if (!ComplementEdge::RoughBinFilter(roughBin, work)) return 0;
  return EdgeCorrection::FeedbackRoughBinToEdgeInfo(Edge, roughBin);
}

}  // namespace AdaptRegionBin
