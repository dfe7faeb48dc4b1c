// Adaptive-region binarization (method 8, the Clarex mode) of a synthetic
// A4 600 dpi gray text page (4960 x 7016), one page per iteration through
// Binarize: milliseconds per page, megapixels per second, and the peak
// memory the call allocates on top of the caller's source and destination
// (counted by this program's own operator new), also as a multiple of the
// 8-bit page. Stage benchmarks show where the time goes.
//
// When OpenCV is at hand the same page also goes through its
// adaptiveThreshold with a mean and a Gaussian window of 31 pixels, on one
// thread, and the program ends with the ratios of the Clarex page to both.
// OpenCV is a peer of this benchmark only.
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

#if defined(OSTRINE_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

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

// The text page as Binarize's source and a 1-bit destination of (w + 7) / 8
// bytes a line, as the gray-to-binary step hands them over.
struct PageRecords {
  std::vector<Zel::BYTE> src;
  std::vector<Zel::BYTE> out;
  ZELIMAGEINFO s{}, d{};
  PageRecords() : src(TextPage().gray), out(static_cast<std::size_t>((kWidth + 7) / 8 * kHeight)) {
    s.cbSize = sizeof s;
    s.lpImage = src.data();
    s.lWidth = kWidth;
    s.lHeight = kHeight;
    s.lSync = kWidth;
    s.tImageSize = src.size();
    s.lBps = 8;
    s.lSpp = 1;
    s.lXResolution = s.lYResolution = 600;
    d = s;
    d.lpImage = out.data();
    d.lSync = (kWidth + 7) / 8;
    d.tImageSize = out.size();
    d.lBps = 1;
  }
};

// state.range(0) = 1: every page is the first of a scan (the kept working
// images are released after each page), 0: pages of one scan.
void BM_AdaptRegionPage(benchmark::State& state) {
  const bool firstOfScan = state.range(0) != 0;
  PageRecords r;
  ZELIMAGEINFO& s = r.s;
  ZELIMAGEINFO& d = r.d;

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
    if (firstOfScan) ReleaseAdaptRegionWork();
    benchmark::DoNotOptimize(r.out.data());
  }
  const double pagePixels = static_cast<double>(kWidth) * kHeight;
  state.counters["Mpx/s"] = benchmark::Counter(pagePixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MB"] = static_cast<double>(peakExtra) / 1e6;
  state.counters["peak_x_page"] = static_cast<double>(peakExtra) / pagePixels;
}
BENCHMARK(BM_AdaptRegionPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

#if defined(OSTRINE_HAVE_OPENCV)
// OpenCV's adaptive threshold on the same page, one thread, window 31,
// offset 10, into an 8-bit destination made once.
void OpenCVPage(benchmark::State& state, int method) {
  cv::setNumThreads(1);
  const adapt_textpage::Page& page = TextPage();
  std::vector<Zel::BYTE> src(page.gray);
  const cv::Mat in(static_cast<int>(kHeight), static_cast<int>(kWidth), CV_8UC1, src.data());
  cv::Mat out(in.size(), CV_8UC1);
  for (auto _ : state) {
    cv::adaptiveThreshold(in, out, 255, method, cv::THRESH_BINARY, 31, 10);
    benchmark::DoNotOptimize(out.data);
  }
  const double pagePixels = static_cast<double>(kWidth) * kHeight;
  state.counters["Mpx/s"] = benchmark::Counter(pagePixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
void BM_OpenCVMean31(benchmark::State& state) { OpenCVPage(state, cv::ADAPTIVE_THRESH_MEAN_C); }
void BM_OpenCVGaussian31(benchmark::State& state) {
  OpenCVPage(state, cv::ADAPTIVE_THRESH_GAUSSIAN_C);
}
BENCHMARK(BM_OpenCVMean31)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpenCVGaussian31)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
#endif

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

// The console report, keeping the real time per iteration of every run by
// name for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Time of the first run whose name starts with `name` followed by '/' or
  // nothing, in the report's unit; 0 when there is none.
  double Time(const std::string& name) const {
    for (const auto& [n, t] : times_)
      if (n.compare(0, name.size(), name) == 0 && (n.size() == name.size() || n[name.size()] == '/'))
        return t;
    return 0.0;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// One Clarex page as the gray-to-binary step runs it: brightness 128,
// contrast 128, a binarizer made and deleted for the page.
int ClarexPage(PageRecords& r) {
  BFUNCINFO info{};
  info.ulSize = 40;
  info.Method = 8;
  info.nFirstThreshold = GetAdaptRegionThreshold(128);
  info.nNextThreshold = 128;
  const int rc = Binarize(&r.d, &r.s, &info);
  DeleteBFunc(&info);
  return rc;
}

// FNV-1a of the 1-bit page the Clarex binarization makes of the text page:
// the same for every version of the code that keeps the results.
std::uint64_t PageChecksum() {
  PageRecords r;
  ClarexPage(r);
  std::uint64_t h = 1469598103934665603ULL;
  for (Zel::BYTE b : r.out) h = (h ^ b) * 1099511628211ULL;
  return h;
}

// The bytes of the working images kept for the next page after one page of
// a scan.
void PrintKeptWork() {
  PageRecords r;
  ReleaseAdaptRegionWork();
  ClarexPage(r);
  const std::size_t held = AdaptRegionBin::KeptWork().Held();
  ReleaseAdaptRegionWork();
  std::printf("kept working images after a page: %zu bytes (%.3f x page)\n", held,
              static_cast<double>(held) / (static_cast<double>(kWidth) * kHeight));
}

#if defined(OSTRINE_HAVE_OPENCV)
// The ratios once more, from rounds that run the three page operations one
// after the other (Clarex with its kept images, OpenCV mean-31, Gaussian-31):
// the median of the per-round ratios, which a machine whose load drifts
// during the run disturbs far less than the separate benchmarks above.
void InterleavedRatios(int rounds) {
  PageRecords r;
  cv::setNumThreads(1);
  const cv::Mat in(static_cast<int>(kHeight), static_cast<int>(kWidth), CV_8UC1, r.src.data());
  cv::Mat out(in.size(), CV_8UC1);
  auto ms = [](auto f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  auto clarexPage = [&] { ClarexPage(r); };
  clarexPage();  // the first page of the scan allocates the kept images
  std::vector<double> c, toMean, toGauss;
  for (int i = 0; i < rounds; ++i) {
    const double tc = ms(clarexPage);
    const double tm = ms([&] { cv::adaptiveThreshold(in, out, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 31, 10); });
    const double tg = ms([&] { cv::adaptiveThreshold(in, out, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY, 31, 10); });
    c.push_back(tc);
    toMean.push_back(tc / tm);
    toGauss.push_back(tc / tg);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("interleaved, %d rounds: Clarex page median %.1f ms\n", rounds, median(c));
  std::printf("interleaved median ratio Clarex / OpenCV mean-31:     %.2f\n", median(toMean));
  std::printf("interleaved median ratio Clarex / OpenCV Gaussian-31: %.2f\n", median(toGauss));
}
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("Clarex page checksum %016llx\n", static_cast<unsigned long long>(PageChecksum()));
  PrintKeptWork();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double clarex = reporter.Time("BM_AdaptRegionPage/0");
  const double first = reporter.Time("BM_AdaptRegionPage/1");
  const double mean = reporter.Time("BM_OpenCVMean31");
  const double gauss = reporter.Time("BM_OpenCVGaussian31");
  if (clarex > 0 && mean > 0 && gauss > 0) {
    std::printf("Clarex page %.1f ms (first of a scan %.1f ms), OpenCV mean-31 %.1f ms, Gaussian-31 %.1f ms\n",
                clarex, first, mean, gauss);
    std::printf("ratio Clarex / OpenCV mean-31:     %.2f\n", clarex / mean);
    std::printf("ratio Clarex / OpenCV Gaussian-31: %.2f\n", clarex / gauss);
    if (first > 0) {
      std::printf("ratio first page of a scan / OpenCV mean-31:     %.2f\n", first / mean);
      std::printf("ratio first page of a scan / OpenCV Gaussian-31: %.2f\n", first / gauss);
    }
  } else if (clarex > 0) {
    std::printf("OpenCV not built in or not run: no ratios\n");
  }
#if defined(OSTRINE_HAVE_OPENCV)
  if (clarex > 0 && mean > 0 && gauss > 0) InterleavedRatios(15);
#endif
  return 0;
}
