// The adaptive-region binarization with the k-th allocation of a call
// failing, for every k: nothing made before the failure may stay allocated,
// and the call must report what failed. A throwing allocation (an image
// object) passes std::bad_alloc out of Binarize; a failed binarizer object
// gives -1; the smoothing's rows give last error 8 with the destination
// untouched; any other working buffer gives 14, except inside the edge
// correction, which is skipped: last error 0 and the page binarized from the
// codes as detected, and a buffer with a plain fallback, which changes
// nothing.
//
// Every operator new of this program is counted while a call is armed, and
// the blocks it hands out are remembered, so that a block still live after
// the call, DeleteBFunc and ReleaseAdaptRegionWork is a leak the test names
// by its number. A failed call must also have given up the working images
// it keeps between pages.
#include "ZelIp/BFunc.h"
#include "ZelIp/CImgInf.h"
#include "ZelIp/cbfunc_adaptregion/AdaptRegionBin.h"
#include "ZelIp/cbfunc_adaptregion/BlockInfo.h"
#include "ZelIp/cbfunc_adaptregion/ComplementEdge.h"
#include "ZelIp/cbfunc_adaptregion/Hokan.h"
#include "ZelIp/cbfunc_adaptregion/MixImage.h"
#include "ZelIp/cbfunc_adaptregion/WorkImages.h"

#include "tests/ZelIp/adapt_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Counting allocator. No allocation happens inside it: the live blocks are
// kept in a fixed table.
struct Ledger {
  bool armed = false;
  long count = 0;      // allocations seen while armed
  long failAt = 0;     // 1-based number of the allocation to fail, 0 none
  bool failedThrowing = false;
  std::size_t failedSize = 0;
  static constexpr int kSlots = 4096;
  void* live[kSlots] = {};
  int nlive = 0;
  bool overflow = false;
};
Ledger g_ledger;

void* Allocate(std::size_t n, bool throwing) {
  Ledger& l = g_ledger;
  if (l.armed) {
    ++l.count;
    if (l.count == l.failAt) {
      l.failedThrowing = throwing;
      l.failedSize = n;
      if (throwing) throw std::bad_alloc();
      return nullptr;
    }
  }
  void* p = std::malloc(n ? n : 1);
  if (p == nullptr) {
    if (throwing) throw std::bad_alloc();
    return nullptr;
  }
  if (l.armed) {
    if (l.nlive < Ledger::kSlots)
      l.live[l.nlive++] = p;
    else
      l.overflow = true;
  }
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  Ledger& l = g_ledger;
  for (int i = 0; i < l.nlive; ++i) {
    if (l.live[i] == p) {
      l.live[i] = l.live[--l.nlive];
      break;
    }
  }
  std::free(p);
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) { return Allocate(n, true); }
void* operator new[](std::size_t n) { return Allocate(n, true); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n, false);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n, false);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace adapt_test;

// The worker's Clarex parameters: brightness 128 (t1 132), contrast 128.
constexpr Zel::UINT kT1 = 120, kT2 = 55, kT3 = 60, kTG = 100, kM1 = 77, kM2 = 58;

// A page with every kind of block: paper, text-like strokes, a textured
// patch with an edge inside it, and a few isolated texture blocks that the
// edge correction moves back, so that skipping the correction shows in the
// result.
struct Page {
  Zel::LONG w, h, dsync;
  std::vector<Zel::BYTE> src;
  std::vector<Zel::BYTE> dst;
  ZELIMAGEINFO s{}, d{};

  Page(Zel::LONG width, Zel::LONG height, std::uint64_t seed)
      : w(width), h(height), dsync((width + 7) / 8 + 1),
        src(static_cast<std::size_t>(width * height)),
        dst(static_cast<std::size_t>(dsync * height), 0x5A) {
    Lcg rng(seed);
    for (Zel::LONG y = 0; y < h; ++y)
      for (Zel::LONG x = 0; x < w; ++x) {
        int v = 215 + rng.Below(11);
        // Strokes: horizontal and vertical bars of 3 to 6 pixels.
        if ((y % 24) >= 6 && (y % 24) < 10 && (x % 40) < 30) v = 20 + rng.Below(20);
        if ((x % 40) >= 14 && (x % 40) < 18 && (y % 24) < 18) v = 30 + rng.Below(20);
        // A textured patch (alternating columns) with a darker half.
        if (x >= w / 2 && y >= h / 2) v = (x & 1) ? (x < 3 * w / 4 ? 215 : 255) : 0;
        // Lone texture blocks: single busy 8 x 8 blocks in the paper.
        if (y >= 4 && y < 12 && x % 64 >= 48 && x % 64 < 56) v = ((x + y) & 1) ? 255 : 0;
        src[static_cast<std::size_t>(y * w + x)] = static_cast<Zel::BYTE>(v);
      }
    s = StripRecord(src.data(), w, h, w, 8);
    d = StripRecord(dst.data(), w, h, dsync, 1);
  }
  // The destination lines' pixel bits (padding excluded).
  std::vector<bool> Pixels() const {
    std::vector<bool> out;
    for (Zel::LONG y = 0; y < h; ++y)
      for (Zel::LONG x = 0; x < w; ++x)
        out.push_back((dst[static_cast<std::size_t>(y * dsync + x / 8)] & (0x80u >> (x % 8))) != 0);
    return out;
  }
};

// The page binarized from the codes as detected, without the edge
// correction, from the stage operations (the driver's steps 4, 6 to 10).
std::vector<bool> WithoutCorrection(const Page& page) {
  CImageInfoPtr src, dst, edge, edgeSlice, ave, aveSlice;
  EXPECT_TRUE(src.Create(page.w, page.w, page.h, 8, 1, 600, 600));
  std::memcpy(src.GetPtr(), page.src.data(), page.src.size());
  EXPECT_TRUE(dst.Create(page.w, page.dsync, page.h, 1, 1, 600, 600));
  EXPECT_TRUE(AdaptRegionBin::IpDetectEdgeInfoAndSlice(edge, edgeSlice, src, kT1, kT2, kT3, kTG));
  EXPECT_TRUE(AdaptRegionBin::IpDetectAveAndSlice(ave, aveSlice, src));
  ComplementEdge::CompEdgeInfo(edge, edgeSlice, aveSlice);
  MixImage::MixtureSrc(ave, src, aveSlice, edge, edgeSlice, kM1, kM2);
  std::memset(dst.GetPtr(), 0, static_cast<std::size_t>(dst.GetSize()));
  EXPECT_TRUE(Hokan::BinaliseImage(dst, ave, aveSlice));
  dst->Invert();
  std::vector<bool> out;
  for (Zel::LONG y = 0; y < page.h; ++y)
    for (Zel::LONG x = 0; x < page.w; ++x) out.push_back(Bit(dst, x, y));
  return out;
}

enum class Outcome { kWhole, kThrew, kNoBinarizer, kSmoothing, kFailed, kCorrectionSkipped };

struct Call {
  Outcome outcome;
  long allocations;      // allocations the call asked for
  int leaked;            // blocks still live after DeleteBFunc and the release
  std::size_t kept;      // bytes of working images kept after the call
  bool failedThrowing;
  std::size_t failedSize;
};

// One Binarize on a fresh record with allocation failAt failing (0: none),
// then DeleteBFunc and ReleaseAdaptRegionWork. keepFrom: a page binarized
// first (unarmed, its working images kept), so that the call grows them.
Call RunOnce(Page& page, long failAt, const std::vector<bool>* whole,
             const std::vector<bool>* uncorrected, Page* keepFrom = nullptr) {
  ReleaseAdaptRegionWork();
  if (keepFrom != nullptr) {
    BFUNCINFO first{};
    first.ulSize = 40;
    first.Method = 8;
    first.nFirstThreshold = 132;
    first.nNextThreshold = 128;
    EXPECT_EQ(Binarize(&keepFrom->d, &keepFrom->s, &first), 0);
    EXPECT_EQ(IpGetLastError(), 0);
    DeleteBFunc(&first);
  }
  std::fill(page.dst.begin(), page.dst.end(), 0x5A);
  BFUNCINFO info{};
  info.ulSize = 40;
  info.Method = 8;
  info.nFirstThreshold = 132;
  info.nNextThreshold = 128;
  Ledger& l = g_ledger;
  l.count = 0;
  l.failAt = failAt;
  l.failedThrowing = false;
  l.failedSize = 0;
  l.nlive = 0;
  l.overflow = false;
  l.armed = true;
  int rc = 0;
  bool threw = false;
  try {
    rc = Binarize(&page.d, &page.s, &info);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  const int lastError = IpGetLastError();
  DeleteBFunc(&info);
  const std::size_t kept = AdaptRegionBin::KeptWork().Held();
  ReleaseAdaptRegionWork();
  l.armed = false;
  Call c{Outcome::kWhole, l.count, l.nlive, kept, l.failedThrowing, l.failedSize};
  EXPECT_FALSE(l.overflow);
  if (threw) {
    c.outcome = Outcome::kThrew;
  } else if (rc == -1) {
    c.outcome = Outcome::kNoBinarizer;
  } else {
    EXPECT_EQ(rc, 0);
    const std::vector<bool> px = page.Pixels();
    switch (lastError) {
      case 0:
        if (whole == nullptr || px == *whole) {
          c.outcome = Outcome::kWhole;
        } else {
          EXPECT_EQ(px, *uncorrected) << "allocation " << failAt;
          c.outcome = Outcome::kCorrectionSkipped;
        }
        break;
      case 8:
        c.outcome = Outcome::kSmoothing;
        for (Zel::BYTE b : page.dst) EXPECT_EQ(b, 0x5A) << "allocation " << failAt;
        break;
      case 14:
        c.outcome = Outcome::kFailed;
        break;
      default:
        ADD_FAILURE() << "last error " << lastError << " at allocation " << failAt;
    }
  }
  return c;
}

// Fails every allocation of the call in turn. keepFrom as for RunOnce.
void CheckEveryFailurePoint(Page& page, Page* keepFrom = nullptr) {
  const std::vector<bool> uncorrected = WithoutCorrection(page);
  const Call ok = RunOnce(page, 0, nullptr, nullptr, keepFrom);
  const std::vector<bool> whole = page.Pixels();
  ASSERT_EQ(ok.outcome, Outcome::kWhole);
  ASSERT_EQ(ok.leaked, 0);
  ASSERT_GT(ok.kept, 0u) << "a page that succeeds keeps its working images";
  ASSERT_NE(whole, uncorrected) << "the page must show the edge correction";
  ASSERT_GT(ok.allocations, 0);

  bool seen[6] = {};
  for (long k = 1; k <= ok.allocations; ++k) {
    const Call c = RunOnce(page, k, &whole, &uncorrected, keepFrom);
    EXPECT_EQ(c.leaked, 0) << "allocation " << k << " of " << ok.allocations << " (size "
                           << c.failedSize << ") leaves blocks behind";
    seen[static_cast<int>(c.outcome)] = true;
    if (c.failedThrowing) {
      EXPECT_EQ(c.outcome, Outcome::kThrew) << "allocation " << k;
    } else {
      // A buffer with a plain fallback (the completion's byte plane) may
      // fail without a trace: the result is then the whole one.
      EXPECT_NE(c.outcome, Outcome::kThrew) << "allocation " << k;
    }
    if (c.outcome == Outcome::kNoBinarizer) {
      EXPECT_EQ(k, 1);
    }
    if (c.outcome == Outcome::kThrew || c.outcome == Outcome::kSmoothing ||
        c.outcome == Outcome::kFailed) {
      EXPECT_EQ(c.kept, 0u) << "allocation " << k << ": a failed page keeps its working images";
    }
  }
  // Every kind of failure point was met.
  EXPECT_TRUE(seen[static_cast<int>(Outcome::kNoBinarizer)]);
  EXPECT_TRUE(seen[static_cast<int>(Outcome::kThrew)]);
  EXPECT_TRUE(seen[static_cast<int>(Outcome::kSmoothing)]);
  EXPECT_TRUE(seen[static_cast<int>(Outcome::kFailed)]);
  EXPECT_TRUE(seen[static_cast<int>(Outcome::kCorrectionSkipped)]);
  // Past the last allocation nothing fails.
  EXPECT_EQ(RunOnce(page, ok.allocations + 1, &whole, &uncorrected, keepFrom).outcome,
            Outcome::kWhole);
}

TEST(AdaptOomEach, EveryFailedAllocationFreesWhatTheCallMadeAndReportsIt) {
  Page page(200, 120, 7);
  CheckEveryFailurePoint(page);
}

// The second page of a scan, larger than the first: the kept working images
// are grown, and each of those allocations may fail too.
TEST(AdaptOomEach, GrowingTheKeptImagesForALargerPageFailsCleanly) {
  Page small(120, 64, 3);
  Page page(200, 120, 7);
  CheckEveryFailurePoint(page, &small);
}

// A page of the same size as the one before allocates no page-sized buffer:
// the working images are reused, and the result is the same as on a first
// page.
TEST(AdaptOomEach, APageOfTheSameSizeReusesTheKeptImages) {
  Page page(200, 120, 7);
  RunOnce(page, 0, nullptr, nullptr);
  const std::vector<bool> first = page.Pixels();
  const Call again = RunOnce(page, 0, nullptr, nullptr, &page);
  EXPECT_EQ(page.Pixels(), first);
  EXPECT_EQ(again.leaked, 0);
  // What is left is the binarizer, the image objects and small rows; the
  // smoothed page (200 x 120 bytes) is not among them.
  const Call fresh = RunOnce(page, 0, nullptr, nullptr);
  EXPECT_LT(again.allocations, fresh.allocations);
}

}  // namespace
