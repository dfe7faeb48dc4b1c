// Mixing of the adaptive-region binarization (see MixImage.h).
#include "ZelIp/cbfunc_adaptregion/MixImage.h"

#include "ZelIp/cbfunc_adaptregion/EdgeCode.h"
#include "ZelIp/cbfunc_adaptregion/Filter.h"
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

namespace {

// The smoothed lines of MixtureSrcAndBinalise, read from the page-sized
// iAve.
class CImageLines {
 public:
  explicit CImageLines(CImageInfoPtr& iAve) : ave_(iAve.GetPtr()), as_(iAve.Sync()) {}
  void Cells(Zel::LONG y0, Zel::BYTE* out, Zel::LONG outStep, Zel::LONG x0, Zel::LONG x1) {
    for (Zel::LONG k = 0; k < 4; ++k)
      std::memcpy(out + k * outStep + x0, ave_ + (y0 + k) * as_ + x0,
                  static_cast<std::size_t>(x1 - x0));
  }
  const Zel::BYTE* Line(Zel::LONG y, Zel::BYTE*) { return ave_ + y * as_; }

 private:
  const Zel::BYTE* ave_;
  Zel::LONG as_;
};

// The smoothed pixels of SmoothMixAndBinalise, made again from the source
// where they are needed and nowhere else: the cells that keep the smoothed
// pixels and the columns and lines outside all cells.
//
// A block row's smoothed lines y0 .. y0 + 3 need the horizontal sums of the
// source lines y0 - 1 .. y0 + 4. Wide runs take them from a ring of six
// whole-width rows, each source line summed once however many runs of its
// block rows need it (the next block row shares two of the six lines).
// Narrow runs of a block row whose lines are not in the ring, among them the
// few columns right of the last cell in every row, sum only their own
// columns, so that a page made mostly of source cells is not summed whole.
class CSmoothedLines {
 public:
  // Six ring rows and six rows for the narrow runs.
  static constexpr int kSumRows = 12;
  CSmoothedLines(CImageInfoPtr& Src, std::uint16_t* sums)
      : src_(Src.GetPtr()), ss_(Src.Sync()), w_(Src.Width()), h_(Src.Height()), ring_(sums),
        narrow_(sums + kRingRows * static_cast<std::size_t>(Src.Width())) {
    for (Zel::LONG& l : held_) l = -1;
  }
  void Cells(Zel::LONG y0, Zel::BYTE* out, Zel::LONG outStep, Zel::LONG x0, Zel::LONG x1) {
    if (x1 - x0 < kWideRun && !Holds(y0)) {
      Filter::SmoothCells(src_, ss_, w_, h_, y0, 4, x0, x1, narrow_, out, outStep);
      return;
    }
    for (Zel::LONG k = 0; k < 4; ++k)
      Filter::Filter121(out + k * outStep + x0, Sums(y0 + k - 1) + x0, Sums(y0 + k) + x0,
                        Sums(y0 + k + 1) + x0, x1 - x0);
  }
  const Zel::BYTE* Line(Zel::LONG y, Zel::BYTE* scratch) {
    Filter::Filter121(scratch, Sums(y - 1), Sums(y), Sums(y + 1), w_);
    return scratch;
  }

 private:
  static constexpr int kRingRows = 6;
  // Runs at least this wide take the ring's whole rows.
  static constexpr Zel::LONG kWideRun = 64;

  Zel::LONG Clamp(Zel::LONG y) const { return std::min(std::max<Zel::LONG>(y, 0), h_ - 1); }
  // The sums of line y (clamped to the image: the borders are replicated),
  // made when the ring does not hold them. The six lines of one block row
  // are six consecutive lines, so they never push each other out.
  const std::uint16_t* Sums(Zel::LONG y) {
    const Zel::LONG c = Clamp(y);
    const int slot = static_cast<int>(c % kRingRows);
    std::uint16_t* row = ring_ + slot * static_cast<std::size_t>(w_);
    if (held_[slot] != c) {
      Filter::Line121Filter(row, src_ + c * ss_, w_);
      held_[slot] = c;
    }
    return row;
  }
  // True when the ring holds every line the block row at y0 needs.
  bool Holds(Zel::LONG y0) const {
    for (Zel::LONG y = y0 - 1; y <= y0 + 4; ++y) {
      const Zel::LONG c = Clamp(y);
      if (held_[c % kRingRows] != c) return false;
    }
    return true;
  }

  const Zel::BYTE* src_;
  Zel::LONG ss_, w_, h_;
  std::uint16_t* ring_;
  std::uint16_t* narrow_;
  Zel::LONG held_[kRingRows];
};

// Mixing and the line binarization, with the smoothed pixels from smoothed:
// Cells (y0, out, outStep, x0, x1) puts columns x0 .. x1 - 1 of the smoothed
// lines y0 .. y0 + 3 into out, Line (y, scratch) gives the whole of
// smoothed line y (in scratch or elsewhere). rows holds 2w bytes, lines 4w.
template <class Smoothed>
void MixAndBinaliseLines(CImageInfoPtr& Dst, CImageInfoPtr& Src, CImageInfoPtr& iAveSlice,
                         CImageInfoPtr& Edge, CImageInfoPtr& EdgeSlice, int M1, int M2,
                         Zel::BYTE* rows, Zel::BYTE* lines, Smoothed& smoothed) {
  const Zel::LONG w = Src.Width();
  const Zel::LONG h = Src.Height();
  const Zel::LONG nx = BlockCount(w);
  const Zel::LONG ny = BlockCount(h);
  const std::size_t n = static_cast<std::size_t>(w);
  const Zel::BYTE m1 = static_cast<Zel::BYTE>(M1 & 0xFF);
  const Zel::BYTE m2 = static_cast<Zel::BYTE>(M2 & 0xFF);
  const Zel::BYTE* src = Src.GetPtr();
  const Zel::LONG ss = Src.Sync();
  Zel::BYTE* slice = iAveSlice.GetPtr();
  const Zel::LONG sls = iAveSlice.Sync();
  Zel::BYTE* dst = Dst.GetPtr();
  const Zel::LONG ds = Dst.Sync();

  // p is the threshold row of the block line above, q of the one below;
  // they swap roles every four lines instead of being copied.
  Zel::BYTE* p = rows;
  Zel::BYTE* q = rows + w;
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
      // and the smoothed lines; the pixels right of every cell stay
      // smoothed.
      const Zel::BYTE* srcCells = src + 4 * j * ss;
      wholeSource = false;
      MixBlockRow(Edge.GetPtr() + j * Edge.Sync(), EdgeSlice.GetPtr() + j * EdgeSlice.Sync(),
                  slice + j * sls, nx, m1, m2,
                  [&](bool fromSource, Zel::LONG first, Zel::LONG end) {
                    if (fromSource && first == 0 && end == nx) {
                      wholeSource = true;
                      first = sourceEnd / 4;
                    }
                    if (!fromSource) {
                      smoothed.Cells(4 * j, lines, w, 4 * first, 4 * end);
                      return;
                    }
                    for (int k = 0; k < 4; ++k)
                      std::memcpy(lines + k * w + 4 * first, srcCells + k * ss + 4 * first,
                                  static_cast<std::size_t>(4 * (end - first)));
                  });
      if (4 * nx < w) smoothed.Cells(4 * j, lines, w, 4 * nx, w);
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
      Hokan::BinaliseFast(out, smoothed.Line(y, lines), p, q, w, phase);
    } else if (wholeSource) {
      Hokan::BinaliseFast(out, src + y * ss, p, q, sourceEnd, phase);
      Hokan::BinaliseFast(out + sourceEnd / 8, lines + r * w + sourceEnd, p + sourceEnd,
                          q + sourceEnd, w - sourceEnd, phase);
    } else {
      Hokan::BinaliseFast(out, lines + r * w, p, q, w, phase);
    }
  }
}

// The threshold rows (2w bytes) and the four mixed lines (4w bytes) of the
// two forms below.
struct CMixBuffers {
  std::unique_ptr<Zel::BYTE[]> rows;
  std::unique_ptr<Zel::BYTE[]> lines;
  bool Allocate(Zel::LONG w) {
    const std::size_t n = static_cast<std::size_t>(w);
    rows.reset(new (std::nothrow) Zel::BYTE[2 * n]);
    if (rows) lines.reset(new (std::nothrow) Zel::BYTE[4 * n]);
    return rows && lines;
  }
};

}  // namespace

Zel::BOOL MixtureSrcAndBinalise(CImageInfoPtr& Dst, CImageInfoPtr& iAve, CImageInfoPtr& Src,
                                CImageInfoPtr& iAveSlice, CImageInfoPtr& Edge,
                                CImageInfoPtr& EdgeSlice, int M1, int M2) {
  CheckMixImages(iAve, Src, iAveSlice, Edge, EdgeSlice);
  assert(Dst.Width() == Src.Width() && Dst.Height() == Src.Height() && Dst.Bps() == 1);
  CMixBuffers buf;
  if (!buf.Allocate(Src.Width())) return 0;
  CImageLines smoothed(iAve);
  MixAndBinaliseLines(Dst, Src, iAveSlice, Edge, EdgeSlice, M1, M2, buf.rows.get(),
                      buf.lines.get(), smoothed);
  return 1;
}

Zel::BOOL SmoothMixAndBinalise(CImageInfoPtr& Dst, CImageInfoPtr& Src, CImageInfoPtr& iAveSlice,
                               CImageInfoPtr& Edge, CImageInfoPtr& EdgeSlice, int M1, int M2) {
  CheckMixImages(Src, Src, iAveSlice, Edge, EdgeSlice);
  assert(Dst.Width() == Src.Width() && Dst.Height() == Src.Height() && Dst.Bps() == 1);
  std::unique_ptr<std::uint16_t[]> sums(new (std::nothrow) std::uint16_t[
      CSmoothedLines::kSumRows * static_cast<std::size_t>(Src.Width())]);
  if (!sums) throw 8;
  CMixBuffers buf;
  if (!buf.Allocate(Src.Width())) return 0;
  // Cleared only now, so that a failure above leaves Dst as it was.
  std::memset(Dst.GetPtr(), 0, static_cast<std::size_t>(Dst.GetSize()));
  CSmoothedLines smoothed(Src, sums.get());
  MixAndBinaliseLines(Dst, Src, iAveSlice, Edge, EdgeSlice, M1, M2, buf.rows.get(),
                      buf.lines.get(), smoothed);
  return 1;
}

}  // namespace MixImage
