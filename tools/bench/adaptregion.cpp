// Adaptive-region binarization (method 8, the Clarex mode) of a synthetic
// A4 600 dpi gray text page (4960 x 7016), one page per iteration through
// Binarize: milliseconds per page, megapixels per second, and the peak
// memory the call allocates on top of the caller's source and destination
// (counted by this program's own operator new), also as a multiple of the
// 8-bit page. Stage benchmarks show where the time goes.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "ZelIp/BFunc.h"
#include "ZelIp/CImgInfPtr.h"
#include "ZelIp/cbfunc_adaptregion/AdaptRegionBin.h"
#include "ZelIp/cbfunc_adaptregion/BlockInfo.h"
#include "ZelIp/cbfunc_adaptregion/ComplementEdge.h"
#include "ZelIp/cbfunc_adaptregion/EdgeCorrection.h"
#include "ZelIp/cbfunc_adaptregion/Filter.h"
#include "ZelIp/cbfunc_adaptregion/Hokan.h"
#include "ZelIp/cbfunc_adaptregion/MixImage.h"
#include "tests/ZelIp/adapt_textpage.h"

// ---------------------------------------------------------------------------
// Allocation accounting: every operator new of the program goes through
// malloc, and the bytes in use and their peak are counted. (The compiler sees
// free() behind operator delete and would take it for a mismatch.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long long> g_inUse{0};
std::atomic<long long> g_peak{0};

void* Allocate(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) return nullptr;
  const long long now = g_inUse += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void Release(void* p) {
  if (!p) return;
  g_inUse -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

constexpr long kWidth = 4960;
constexpr long kHeight = 7016;

const adapt_textpage::Page& TextPage() {
  static const adapt_textpage::Page page = [] {
    adapt_textpage::Page p;
    adapt_textpage::MakeText(p, kWidth, kHeight, 600);
    adapt_textpage::PageStyle style;
    style.bandAmplitude = 12;
    adapt_textpage::Render(p, style, 1);
    p.ink.clear();
    p.ink.shrink_to_fit();
    return p;
  }();
  return page;
}

void BM_AdaptRegionPage(benchmark::State& state) {
  const adapt_textpage::Page& page = TextPage();
  const long dstSync = (kWidth + 7) / 8;
  std::vector<Zel::BYTE> src(page.gray);
  std::vector<Zel::BYTE> out(static_cast<std::size_t>(dstSync * kHeight));
  ZELIMAGEINFO s{};
  s.cbSize = sizeof s;
  s.lpImage = src.data();
  s.lWidth = kWidth;
  s.lHeight = kHeight;
  s.lSync = kWidth;
  s.tImageSize = src.size();
  s.lBps = 8;
  s.lSpp = 1;
  s.lXResolution = s.lYResolution = 600;
  ZELIMAGEINFO d = s;
  d.lpImage = out.data();
  d.lSync = dstSync;
  d.tImageSize = out.size();
  d.lBps = 1;

  long long peakExtra = 0;
  for (auto _ : state) {
    BFUNCINFO info{};
    info.ulSize = 40;
    info.Method = 8;
    info.nFirstThreshold = GetAdaptRegionThreshold(128);
    info.nNextThreshold = 128;
    const long long before = g_inUse.load();
    g_peak = before;
    const int rc = Binarize(&d, &s, &info);
    peakExtra = std::max(peakExtra, g_peak.load() - before);
    DeleteBFunc(&info);
    if (rc != 0 || IpGetLastError() != 0) state.SkipWithError("binarization failed");
    benchmark::DoNotOptimize(out.data());
  }
  const double pagePixels = static_cast<double>(kWidth) * kHeight;
  state.counters["Mpx/s"] = benchmark::Counter(pagePixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MB"] = static_cast<double>(peakExtra) / 1e6;
  state.counters["peak_x_page"] = static_cast<double>(peakExtra) / pagePixels;
}
BENCHMARK(BM_AdaptRegionPage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// ---------------------------------------------------------------------------
// Stages, each on the same page.

struct Stages {
  CImageInfoPtr src, edge, edgeSlice, ave, aveSlice, dst;
  Stages() {
    const adapt_textpage::Page& page = TextPage();
    src.Create(kWidth, kWidth, kHeight, 8, 1, 600, 600);
    std::memcpy(src.GetPtr(), page.gray.data(), page.gray.size());
    dst.Create(kWidth, (kWidth + 7) / 8, kHeight, 1, 1, 600, 600);
  }
};

void BM_StageDetectEdge(benchmark::State& state) {
  Stages st;
  for (auto _ : state)
    AdaptRegionBin::IpDetectEdgeInfoAndSlice(st.edge, st.edgeSlice, st.src, 120, 55, 60, 100);
}
BENCHMARK(BM_StageDetectEdge)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StageEdgeCorrection(benchmark::State& state) {
  Stages st;
  AdaptRegionBin::IpDetectEdgeInfoAndSlice(st.edge, st.edgeSlice, st.src, 120, 55, 60, 100);
  CImageInfoPtr copy;
  for (auto _ : state) {
    state.PauseTiming();
    copy.Copy(st.edge);
    state.ResumeTiming();
    AdaptRegionBin::IpEdgeCorrection(copy);
  }
}
BENCHMARK(BM_StageEdgeCorrection)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StageSmoothAndSlice(benchmark::State& state) {
  Stages st;
  for (auto _ : state) AdaptRegionBin::IpDetectAveAndSlice(st.ave, st.aveSlice, st.src);
}
BENCHMARK(BM_StageSmoothAndSlice)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StageCompleteAndMix(benchmark::State& state) {
  Stages st;
  AdaptRegionBin::IpDetectEdgeInfoAndSlice(st.edge, st.edgeSlice, st.src, 120, 55, 60, 100);
  AdaptRegionBin::IpDetectAveAndSlice(st.ave, st.aveSlice, st.src);
  for (auto _ : state) {
    ComplementEdge::CompEdgeInfo(st.edge, st.edgeSlice, st.aveSlice);
    MixImage::MixtureSrc(st.ave, st.src, st.aveSlice, st.edge, st.edgeSlice, 77, 58);
  }
}
BENCHMARK(BM_StageCompleteAndMix)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StageBinalise(benchmark::State& state) {
  Stages st;
  AdaptRegionBin::IpDetectAveAndSlice(st.ave, st.aveSlice, st.src);
  for (auto _ : state) {
    std::memset(st.dst.GetPtr(), 0, static_cast<std::size_t>(st.dst.GetSize()));
    Hokan::BinaliseImage(st.dst, st.ave, st.aveSlice);
    st.dst->Invert();
  }
}
BENCHMARK(BM_StageBinalise)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
