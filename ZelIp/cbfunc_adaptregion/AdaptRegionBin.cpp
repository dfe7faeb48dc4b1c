// Adaptive-region binarization: the driver and the small-image path (see
// AdaptRegionBin.h).
#include "ZelIp/cbfunc_adaptregion/AdaptRegionBin.h"

#include "ZelIp/cbfunc_adaptregion/BlockInfo.h"
#include "ZelIp/cbfunc_adaptregion/ComplementEdge.h"
#include "ZelIp/cbfunc_adaptregion/EdgeCode.h"
#include "ZelIp/cbfunc_adaptregion/EdgeCorrection.h"
#include "ZelIp/cbfunc_adaptregion/Hokan.h"
#include "ZelIp/cbfunc_adaptregion/MixImage.h"

#include <algorithm>
#include <cstring>

namespace Bin {

Zel::BOOL IpSimpleBin(CImageInfoPtr& Dst, CImageInfoPtr& Src, int threshold) {
  if (Src.IsNull() || Src.Bps() != 8 || Src.Spp() != 1) return 0;
  const Zel::LONG w = Src.Width();
  const Zel::LONG h = Src.Height();
  if (h <= 0) {
    Dst.Release();
    return 1;
  }
  if (w <= 0 || Src.GetPtr() == nullptr) return 0;
  if (!AdaptRegionBin::MakeWorkImage(Dst, nullptr, w, AdaptRegionBin::BlockLineBytes(w, 1), h, 1,
                                     Src.XResolution(), Src.YResolution()))
    return 0;
  std::memset(Dst.GetPtr(), 0, static_cast<std::size_t>(Dst.GetSize()));
  const Zel::BYTE* src = Src.GetPtr();
  Zel::BYTE* dst = Dst.GetPtr();
  for (Zel::LONG y = 0; y < h; ++y) {
    const Zel::BYTE* sl = src + y * Src.Sync();
    Zel::BYTE* dl = dst + y * Dst.Sync();
    for (Zel::LONG x = 0; x < w; ++x)
      if (sl[x] > threshold) dl[x >> 3] |= static_cast<Zel::BYTE>(0x80u >> (x & 7));
  }
  return 1;
}

}  // namespace Bin

namespace AdaptRegionBin {

namespace {

bool HasPixels(const CImageInfoPtr& img) {
  return !img.IsNull() && img.GetPtr() != nullptr && img.GetSize() != 0;
}

// The images the caller hands in must hold what the stages read and write:
// checked always, since they come from outside the unit.
bool ImagesFit(CImageInfoPtr& Dst, CImageInfoPtr& Src) {
  if (Src.Bps() != 8 || Src.Spp() != 1) return false;
  if (Dst.Bps() != 1 || Dst.Spp() != 1) return false;
  const Zel::LONG w = Src.Width();
  const Zel::LONG h = Src.Height();
  if (w <= 0 || h <= 0) return false;
  if (Dst.Width() != w || Dst.Height() != h) return false;
  if (Src.Sync() < w || Dst.Sync() < (w + 7) / 8) return false;
  if (Src.GetSize() < static_cast<Zel::DWORD>(Src.Sync()) * static_cast<Zel::DWORD>(h))
    return false;
  if (Dst.GetSize() < static_cast<Zel::DWORD>(Dst.Sync()) * static_cast<Zel::DWORD>(h))
    return false;
  return true;
}

// Sources under 8 pixels either way: the fixed threshold 128 put into the
// caller's image, in the same bit sense as the main path (set = black after
// the inversion, so a pixel of 128 or less is black).
Zel::BOOL SmallImageBin(CImageInfoPtr& Dst, CImageInfoPtr& Src) {
  CImageInfoPtr simple;
  if (!Bin::IpSimpleBin(simple, Src, 128)) return 0;
  std::memset(Dst.GetPtr(), 0, static_cast<std::size_t>(Dst.GetSize()));
  if (!simple.IsNull()) {
    const std::size_t n = static_cast<std::size_t>((Src.Width() + 7) / 8);
    for (Zel::LONG y = 0; y < Src.Height(); ++y)
      std::memcpy(Dst.GetPtr() + y * Dst.Sync(), simple.GetPtr() + y * simple.Sync(), n);
  }
  Dst->Invert();
  return 1;
}

}  // namespace

Zel::BOOL AdaptRegionBin(CImageInfoPtr& Dst, CImageInfoPtr& Src, Zel::UINT T1, Zel::UINT T2,
                         Zel::UINT T3, Zel::UINT TG, Zel::UINT M1, Zel::UINT M2,
                         CAdaptRegionWork* work) {
  if (!HasPixels(Src) || !HasPixels(Dst) || Src.Width() == 0) return 0;
  if (!ImagesFit(Dst, Src)) return 0;
  if (Src.Width() < 8 || Src.Height() < 8) return SmallImageBin(Dst, Src);

  // The block codes and levels of the source and the levels of the smoothed
  // source, in one pass over the source. No smoothed page is kept: the
  // mixing makes the smoothed lines it needs again. The edge correction
  // works on the codes alone, so it may follow the smoothing.
  CImageInfoPtr edge, edgeSlice, aveSlice;
  if (!IpDetectEdgeAndSlices(edge, edgeSlice, aveSlice, Src, T1, T2, T3, TG, work)) return 0;

  // The correction is not needed for a result: when it cannot be made (no
  // memory for its maps) the codes stay as detected.
  IpEdgeCorrection(edge, work);

  ComplementEdge::CompEdgeInfo(edge, edgeSlice, aveSlice, work ? &work->codes : nullptr);

  // Mixing and the line binarization in one pass over the page; it clears
  // Dst first.
  if (!MixImage::SmoothMixAndBinalise(Dst, Src, aveSlice, edge, edgeSlice, static_cast<int>(M1),
                                      static_cast<int>(M2)))
    return 0;

  // A set bit meant "at or above the threshold"; after the inversion it means
  // below, black. Intended: the padding bits at the end of every line, clear
  // until now, end up set; callers only read the first w bits of a line.
  Dst->Invert();
  return 1;
}

}  // namespace AdaptRegionBin
