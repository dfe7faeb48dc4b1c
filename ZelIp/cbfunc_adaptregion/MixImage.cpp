// Mixing of the adaptive-region binarization (see MixImage.h).
#include "ZelIp/cbfunc_adaptregion/MixImage.h"

#include "ZelIp/cbfunc_adaptregion/EdgeCode.h"

#include "ZelIp/cbfunc_adaptregion/Hokan.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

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

// Sets the levels of block row j by the codes and hands the row's blocks to
// cells in runs: cells(fromSource, first, end) for the blocks first .. end - 1,
// fromSource telling whether their cells take the source pixels back.
template <class Cells>
void MixBlockRow(const Zel::BYTE* el, const Zel::BYTE* esl, Zel::BYTE* asl, Zel::LONG nx,
                 Zel::BYTE m1, Zel::BYTE m2, Cells cells) {
  Zel::LONG i = 0;
  while (i < nx) {
    // A run of blocks whose cells take the source pixels.
    Zel::LONG start = i;
    for (; i < nx; ++i) {
      const Zel::BYTE code = GetCode(el, i);
      if (code == kCodeFlat)
        asl[i] = m1;
      else if (code == kCodeStrongEdge || code == kCodeWeakEdge || code == kCodeFlatJoined)
        asl[i] = esl[i];
      else
        break;
    }
    if (i > start) cells(true, start, i);
    // The blocks that keep their smoothed pixels: texture takes M2, any
    // other code (0xC, 0xB) keeps its level.
    start = i;
    for (; i < nx; ++i) {
      const Zel::BYTE code = GetCode(el, i);
      if (code == kCodeTexture)
        asl[i] = m2;
      else if (code == kCodeFlat || code == kCodeStrongEdge || code == kCodeWeakEdge ||
               code == kCodeFlatJoined)
        break;
    }
    if (i > start) cells(false, start, i);
  }
}

void CheckMixImages(CImageInfoPtr& iAve, CImageInfoPtr& Src, CImageInfoPtr& iAveSlice,
                    CImageInfoPtr& Edge, CImageInfoPtr& EdgeSlice) {
  assert(iAve.GetPtr() != nullptr && Src.GetPtr() != nullptr && Edge.GetPtr() != nullptr &&
         EdgeSlice.GetPtr() != nullptr && iAveSlice.GetPtr() != nullptr);
  assert(iAve.Width() != 0 && Src.Width() != 0 && Edge.Width() != 0 &&
         EdgeSlice.Width() != 0 && iAveSlice.Width() != 0);
  assert(iAve.Width() == Src.Width() && iAve.Height() == Src.Height());
  assert(Edge.Width() == BlockCount(Src.Width()) && Edge.Height() == BlockCount(Src.Height()));
  assert(EdgeSlice.Width() == Edge.Width() && iAveSlice.Width() == Edge.Width());
  (void)iAve;
  (void)Src;
  (void)iAveSlice;
  (void)Edge;
  (void)EdgeSlice;
}

}  // namespace

Zel::BOOL MixtureSrc(CImageInfoPtr& iAve, CImageInfoPtr& Src, CImageInfoPtr& iAveSlice,
                     CImageInfoPtr& Edge, CImageInfoPtr& EdgeSlice, int M1, int M2) {
  CheckMixImages(iAve, Src, iAveSlice, Edge, EdgeSlice);
  const Zel::LONG nx = BlockCount(Src.Width());
  const Zel::LONG ny = BlockCount(Src.Height());
  const Zel::BYTE m1 = static_cast<Zel::BYTE>(M1 & 0xFF);
  const Zel::BYTE m2 = static_cast<Zel::BYTE>(M2 & 0xFF);
  const Zel::BYTE* src = Src.GetPtr();
  const Zel::LONG ss = Src.Sync();
  Zel::BYTE* ave = iAve.GetPtr();
  const Zel::LONG as = iAve.Sync();
  for (Zel::LONG j = 0; j < ny; ++j) {
    const Zel::BYTE* srcCells = src + 4 * j * ss;
    Zel::BYTE* aveCells = ave + 4 * j * as;
    // A run of source cells is copied with one copy per line
    // (CopyBlockImage (iAve, Src, 4i, 4j, 4i + 3, 4j + 3) for each block).
    MixBlockRow(Edge.GetPtr() + j * Edge.Sync(), EdgeSlice.GetPtr() + j * EdgeSlice.Sync(),
                iAveSlice.GetPtr() + j * iAveSlice.Sync(), nx, m1, m2,
                [&](bool fromSource, Zel::LONG first, Zel::LONG end) {
                  if (!fromSource) return;
                  const std::size_t len = static_cast<std::size_t>(4 * (end - first));
                  for (int r = 0; r < 4; ++r)
                    std::memcpy(aveCells + r * as + 4 * first, srcCells + r * ss + 4 * first, len);
                });
  }
  return 1;
}

Zel::BOOL MixtureSrcAndBinalise(CImageInfoPtr& Dst, CImageInfoPtr& iAve, CImageInfoPtr& Src,
                                CImageInfoPtr& iAveSlice, CImageInfoPtr& Edge,
                                CImageInfoPtr& EdgeSlice, int M1, int M2) {
  CheckMixImages(iAve, Src, iAveSlice, Edge, EdgeSlice);
  const Zel::LONG w = Src.Width();
  const Zel::LONG h = Src.Height();
  const Zel::LONG nx = BlockCount(w);
  const Zel::LONG ny = BlockCount(h);
  assert(Dst.Width() == w && Dst.Height() == h && Dst.Bps() == 1);
  assert(ny >= 1);
  const std::size_t n = static_cast<std::size_t>(w);
  std::unique_ptr<Zel::BYTE[]> rows(new (std::nothrow) Zel::BYTE[2 * n]);
  if (!rows) return 0;
  // The four mixed lines of a block row.
  std::unique_ptr<Zel::BYTE[]> mixed(new (std::nothrow) Zel::BYTE[4 * n]);
  if (!mixed) return 0;

  const Zel::BYTE m1 = static_cast<Zel::BYTE>(M1 & 0xFF);
  const Zel::BYTE m2 = static_cast<Zel::BYTE>(M2 & 0xFF);
  const Zel::BYTE* src = Src.GetPtr();
  const Zel::LONG ss = Src.Sync();
  const Zel::BYTE* ave = iAve.GetPtr();
  const Zel::LONG as = iAve.Sync();
  Zel::BYTE* slice = iAveSlice.GetPtr();
  const Zel::LONG sls = iAveSlice.Sync();
  Zel::BYTE* dst = Dst.GetPtr();
  const Zel::LONG ds = Dst.Sync();
  Zel::BYTE* lines = mixed.get();

  // p is the threshold row of the block line above, q of the one below;
  // they swap roles every four lines instead of being copied.
  Zel::BYTE* p = rows.get();
  Zel::BYTE* q = rows.get() + w;
  // A block row whose cells all take the source pixels is binarized from
  // the source itself up to the last whole byte of its cells; only the rest
  // of its lines is mixed.
  bool wholeSource = false;
  const Zel::LONG sourceEnd = (4 * nx) & ~static_cast<Zel::LONG>(7);
  for (Zel::LONG y = 0; y < h; ++y) {
    const Zel::LONG j = y / 4;
    const int r = static_cast<int>(y % 4);
    if (r == 0 && j < ny) {
      // Block row j: its levels, and its four lines mixed from the source
      // and the smoothed image; the pixels right of every cell stay smoothed.
      const Zel::BYTE* srcCells = src + 4 * j * ss;
      const Zel::BYTE* aveCells = ave + 4 * j * as;
      wholeSource = false;
      MixBlockRow(Edge.GetPtr() + j * Edge.Sync(), EdgeSlice.GetPtr() + j * EdgeSlice.Sync(),
                  slice + j * sls, nx, m1, m2,
                  [&](bool fromSource, Zel::LONG first, Zel::LONG end) {
                    if (fromSource && first == 0 && end == nx) {
                      wholeSource = true;
                      first = sourceEnd / 4;
                    }
                    const Zel::BYTE* from = fromSource ? srcCells : aveCells;
                    const Zel::LONG step = fromSource ? ss : as;
                    const std::size_t len = static_cast<std::size_t>(4 * (end - first));
                    for (int k = 0; k < 4; ++k)
                      std::memcpy(lines + k * w + 4 * first, from + k * step + 4 * first, len);
                  });
      if (4 * nx < w)
        for (int k = 0; k < 4; ++k)
          std::memcpy(lines + k * w + 4 * nx, aveCells + k * as + 4 * nx,
                      static_cast<std::size_t>(w - 4 * nx));
    }
    if (y == 0) {
      Hokan::Hokan(q, w, slice, 4, nx);
      std::memcpy(p, q, n);
    } else if (y >= 4 && r == 0) {
      std::swap(p, q);
      Hokan::Hokan(q, w, slice + std::min(j, ny - 1) * sls, 4, nx);
    }
    const int phase = y < 4 ? 0 : r;
    Zel::BYTE* out = dst + y * ds;
    if (j >= ny) {
      Hokan::BinaliseFast(out, ave + y * as, p, q, w, phase);
    } else if (wholeSource) {
      Hokan::BinaliseFast(out, src + y * ss, p, q, sourceEnd, phase);
      Hokan::BinaliseFast(out + sourceEnd / 8, lines + r * w + sourceEnd, p + sourceEnd,
                          q + sourceEnd, w - sourceEnd, phase);
    } else {
      Hokan::BinaliseFast(out, lines + r * w, p, q, w, phase);
    }
  }
  return 1;
}

}  // namespace MixImage
