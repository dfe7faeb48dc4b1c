// Mixing of the adaptive-region binarization (see MixImage.h).
#include "ZelIp/cbfunc_adaptregion/MixImage.h"

#include "ZelIp/cbfunc_adaptregion/EdgeCode.h"

#include <cassert>
#include <cstring>

void CopyBlockImage(CImageInfoPtr& Dst, CImageInfoPtr& Src, int left, int top, int right,
                    int bottom) {
  assert(Src.Width() == Dst.Width());
  assert(Src.Height() == Dst.Height());
  assert(Src.Bps() * Src.Spp() == 8);
  assert(Dst.Bps() * Dst.Spp() == 8);
  assert(left >= 0 && top >= 0 && right < Src.Width() && bottom < Src.Height());
  if (right < left) return;
  const std::size_t len = static_cast<std::size_t>(right - left + 1);
  const Zel::BYTE* s = Src.GetPtr();
  Zel::BYTE* d = Dst.GetPtr();
  for (int y = top; y <= bottom; ++y)
    std::memcpy(d + y * Dst.Sync() + left, s + y * Src.Sync() + left, len);
}

namespace MixImage {

using namespace AdaptRegionBin;

namespace {

// The codes whose cells get the source pixels back.
inline bool TakesSource(Zel::BYTE code) {
  return code == kCodeFlat || code == kCodeStrongEdge || code == kCodeWeakEdge ||
         code == kCodeFlatJoined;
}

}  // namespace

Zel::BOOL MixtureSrc(CImageInfoPtr& iAve, CImageInfoPtr& Src, CImageInfoPtr& iAveSlice,
                     CImageInfoPtr& Edge, CImageInfoPtr& EdgeSlice, int M1, int M2) {
  assert(iAve.GetPtr() != nullptr && Src.GetPtr() != nullptr && Edge.GetPtr() != nullptr &&
         EdgeSlice.GetPtr() != nullptr && iAveSlice.GetPtr() != nullptr);
  assert(iAve.Width() != 0 && Src.Width() != 0 && Edge.Width() != 0 &&
         EdgeSlice.Width() != 0 && iAveSlice.Width() != 0);
  assert(iAve.Width() == Src.Width() && iAve.Height() == Src.Height());
  const Zel::LONG nx = BlockCount(Src.Width());
  const Zel::LONG ny = BlockCount(Src.Height());
  assert(Edge.Width() == nx && Edge.Height() == ny);
  assert(EdgeSlice.Width() == nx && iAveSlice.Width() == nx);

  const Zel::BYTE m1 = static_cast<Zel::BYTE>(M1 & 0xFF);
  const Zel::BYTE m2 = static_cast<Zel::BYTE>(M2 & 0xFF);
  const Zel::BYTE* src = Src.GetPtr();
  const Zel::LONG ss = Src.Sync();
  Zel::BYTE* ave = iAve.GetPtr();
  const Zel::LONG as = iAve.Sync();
  for (Zel::LONG j = 0; j < ny; ++j) {
    const Zel::BYTE* el = Edge.GetPtr() + j * Edge.Sync();
    const Zel::BYTE* esl = EdgeSlice.GetPtr() + j * EdgeSlice.Sync();
    Zel::BYTE* asl = iAveSlice.GetPtr() + j * iAveSlice.Sync();
    const Zel::BYTE* srcCells = src + 4 * j * ss;
    Zel::BYTE* aveCells = ave + 4 * j * as;
    Zel::LONG i = 0;
    while (i < nx) {
      // A run of blocks whose cells take the source pixels: their levels
      // are set one by one, their cells copied with one copy per line
      // (CopyBlockImage (iAve, Src, 4i, 4j, 4i + 3, 4j + 3) for each).
      const Zel::LONG start = i;
      for (; i < nx; ++i) {
        const Zel::BYTE code = GetCode(el, i);
        if (code == kCodeFlat)
          asl[i] = m1;
        else if (code == kCodeStrongEdge || code == kCodeWeakEdge || code == kCodeFlatJoined)
          asl[i] = esl[i];
        else
          break;
      }
      if (i > start) {
        const std::size_t len = static_cast<std::size_t>(4 * (i - start));
        for (int r = 0; r < 4; ++r)
          std::memcpy(aveCells + r * as + 4 * start, srcCells + r * ss + 4 * start, len);
      }
      // The blocks that keep their smoothed pixels: texture takes M2, any
      // other code (0xC, 0xB) keeps its level.
      for (; i < nx; ++i) {
        const Zel::BYTE code = GetCode(el, i);
        if (code == kCodeTexture)
          asl[i] = m2;
        else if (TakesSource(code))
          break;
      }
    }
  }
  return 1;
}

}  // namespace MixImage
