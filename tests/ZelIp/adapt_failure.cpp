// The failure convention of the adaptive-region binarization when memory
// runs out: the smoothing's rows give last error 8 and leave the destination
// unchanged, a working image or the threshold rows give 14, a failure inside
// the edge correction is no failure at all; Binarize returns 0 every time.
//
// The non-throwing array allocation of this program fails for one chosen
// size; the page is sized so that each working buffer has a size of its own.
#include "ZelIp/BFunc.h"
#include "ZelIp/CImgInf.h"

#include "tests/ZelIp/adapt_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

namespace {
std::size_t g_failSize = 0;
int g_failures = 0;
int g_failSkip = 0;  // allocations of g_failSize let through before the failures
int g_seen = 0;      // allocations of g_failSize seen
}  // namespace

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  if (g_failSize != 0 && n == g_failSize && g_seen++ >= g_failSkip) {
    ++g_failures;
    return nullptr;
  }
  try {
    return ::operator new[](n);
  } catch (...) {
    return nullptr;
  }
}

namespace {

// A page of 1000 x 8 pixels: nx = 249 blocks, ny = 1.
constexpr Zel::LONG kW = 1000, kH = 8, kDstSync = kW / 8;
// The working buffers of that page, in bytes.
constexpr std::size_t kSmoothRows = 3 * kW * 2;  // three rows of 16-bit sums
constexpr std::size_t kThresholdRows = 2 * kW;   // the two threshold rows
constexpr std::size_t kEdgeImage = 128;          // (4 * 249 + 31) / 32 * 4 bytes, 1 line
constexpr std::size_t kRoughBin = 32;            // (249 + 31) / 32 * 4 bytes, 1 line
constexpr std::size_t kRunBuffer = (((249 + 7) / 8) * 10 + 2) * 2;  // 16-bit words
constexpr std::size_t kMixSmoothRows = 12 * kW * 2;  // the rows of sums of the mixing
constexpr std::size_t kFourLines = 4 * kW;          // the four lines of a cell row

struct Page {
  std::vector<Zel::BYTE> src = std::vector<Zel::BYTE>(kW * kH, 200);
  std::vector<Zel::BYTE> dst = std::vector<Zel::BYTE>(kDstSync * kH, 0x5A);
  ZELIMAGEINFO s{}, d{};
  BFUNCINFO info{};
  Page() {
    // Paper 200 with a dark region of 10 over x = 100 .. 899: the blocks
    // across its two sides are strong edges of level 105, all others flat
    // (level 77). Lines 4 .. 7 lie below every cell and stay smoothed; there
    // x = 99 is 152 and x = 100 is 57 against the edge level 105 that
    // pixels 99 and 100 carry, so the result is exactly the region.
    for (Zel::LONG y = 0; y < kH; ++y)
      for (Zel::LONG x = 100; x < 900; ++x) src[y * kW + x] = 10;
    s = adapt_test::StripRecord(src.data(), kW, kH, kW, 8);
    d = adapt_test::StripRecord(dst.data(), kW, kH, kDstSync, 1);
    info.ulSize = 40;
    info.Method = 8;
    info.nFirstThreshold = 132;  // brightness 128
    info.nNextThreshold = 128;   // contrast 128
  }
  ~Page() { DeleteBFunc(&info); }
  // Binarizes with the allocation of `size` bytes failing (all of them past
  // the first `skip`); returns the call's result and leaves the last error
  // as the call left it.
  int Run(std::size_t size, int skip = 0) {
    // Each call is the first page of a scan: nothing kept from the tests
    // before it.
    ReleaseAdaptRegionWork();
    g_failSize = size;
    g_failSkip = skip;
    g_seen = 0;
    g_failures = 0;
    const int rc = Binarize(&d, &s, &info);
    g_failSize = 0;
    return rc;
  }
  bool Black(Zel::LONG x, Zel::LONG y) const {
    return (dst[y * kDstSync + x / 8] & (0x80u >> (x % 8))) != 0;
  }
};

TEST(AdaptFailure, SmoothingRowsStoreEightAndLeaveTheDestination) {
  Page page;
  EXPECT_EQ(page.Run(kSmoothRows), 0);
  EXPECT_EQ(g_failures, 1);
  EXPECT_EQ(IpGetLastError(), 8);
  for (Zel::BYTE b : page.dst) ASSERT_EQ(b, 0x5A);
}

// The mixing smooths the cells it needs again; its rows of sums failing is
// the smoothing's failure too, and comes before anything is written. On
// this page the cell rows of the block measures have the same size and come
// first: the last allocation of the size is the mixing's.
TEST(AdaptFailure, MixingSmoothingRowsStoreEightAndLeaveTheDestination) {
  Page page;
  ASSERT_EQ(page.Run(kMixSmoothRows, 1000), 0);
  ASSERT_EQ(IpGetLastError(), 0);
  const int allocations = g_seen;
  ASSERT_GE(allocations, 1);
  std::fill(page.dst.begin(), page.dst.end(), 0x5A);
  EXPECT_EQ(page.Run(kMixSmoothRows, allocations - 1), 0);
  EXPECT_EQ(g_failures, 1);
  EXPECT_EQ(IpGetLastError(), 8);
  for (Zel::BYTE b : page.dst) ASSERT_EQ(b, 0x5A);
}

// The window of smoothed lines of the block measure (the first buffer of
// four lines) is a working buffer like the others.
TEST(AdaptFailure, SmoothedLinesWindowStoresFourteen) {
  Page page;
  EXPECT_EQ(page.Run(kFourLines), 0);
  EXPECT_EQ(g_failures, 1);
  EXPECT_EQ(IpGetLastError(), 14);
}

TEST(AdaptFailure, WorkingImageOrThresholdRowsStoreFourteen) {
  for (std::size_t size : {kEdgeImage, kThresholdRows}) {
    Page page;
    EXPECT_EQ(page.Run(size), 0) << size;
    EXPECT_EQ(g_failures, 1) << size;
    EXPECT_EQ(IpGetLastError(), 14) << size;
  }
}

// The edge correction failing leaves the codes as detected: on this page
// the rough map is one set run, which the filter never changes, so the
// result is the full one.
TEST(AdaptFailure, EdgeCorrectionFailureIsNoFailure) {
  for (std::size_t size : {kRoughBin, kRunBuffer}) {
    Page page;
    EXPECT_EQ(page.Run(size), 0) << size;
    EXPECT_EQ(g_failures, 1) << size;
    EXPECT_EQ(IpGetLastError(), 0) << size;
    for (Zel::LONG y = 0; y < kH; ++y)
      for (Zel::LONG x = 0; x < kW; ++x)
        ASSERT_EQ(page.Black(x, y), x >= 100 && x < 900)
            << size << ": " << x << "," << y;
  }
}

TEST(AdaptFailure, WithoutFailureThePageComesOutWhole) {
  Page page;
  EXPECT_EQ(page.Run(0), 0);
  EXPECT_EQ(IpGetLastError(), 0);
  for (Zel::LONG y = 0; y < kH; ++y)
    for (Zel::LONG x = 0; x < kW; ++x)
      ASSERT_EQ(page.Black(x, y), x >= 100 && x < 900) << x << "," << y;
}

}  // namespace
