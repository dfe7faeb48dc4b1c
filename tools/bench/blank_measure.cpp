// Blank measure on an A4 page at 300 dpi (2480 x 3508): the edge count with
// border exclusion of a 1-bit page, and the whole path of the blank-page
// step on an 8-bit gray page (binarization into a 1-bit copy, then the edge
// count), one page per iteration, reported in megapixels per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "ZelIp/CImgInf.h"
#include "ZelIp/detect/isblank.h"

namespace {

constexpr Zel::LONG kWidth = 2480;
constexpr Zel::LONG kHeight = 3508;

// A light page with noise and rows of dark strokes, like lines of text.
const std::vector<Zel::BYTE>& GrayPage()
{
    static const std::vector<Zel::BYTE> page = [] {
        std::vector<Zel::BYTE> p(static_cast<size_t>(kWidth * kHeight));
        std::mt19937 rng(3);
        for (Zel::LONG y = 0; y < kHeight; ++y)
            for (Zel::LONG x = 0; x < kWidth; ++x) {
                int v = 225 + static_cast<int>(rng() % 30);
                if ((y / 30) % 3 == 1 && (x / 5) % 3 == 0) v = 30 + static_cast<int>(rng() % 40);
                p[static_cast<size_t>(y * kWidth + x)] = static_cast<Zel::BYTE>(v);
            }
        return p;
    }();
    return page;
}

ZELIMAGEINFO Describe(Zel::BYTE* data, Zel::LONG sync, Zel::LONG bps, Zel::DWORD size)
{
    ZELIMAGEINFO r;
    std::memset(&r, 0, sizeof(r));
    r.cbSize = sizeof(r);
    r.lpImage = data;
    r.lWidth = kWidth;
    r.lHeight = kHeight;
    r.lSync = sync;
    r.tImageSize = size;
    r.lBps = bps;
    r.lSpp = 1;
    r.lXResolution = 300;
    r.lYResolution = 300;
    return r;
}

tagISBLANKINFO StepRecord()
{
    tagISBLANKINFO r;
    std::memset(&r, 0, sizeof(r));
    r.cbSize = sizeof(r);
    r.nLevel = 128;
    r.nThreshold = 30000ull << 16;
    r.bEdge = 1;
    r.bExcludeBorder = 1;
    return r;
}

void EdgeCountBinaryPage(benchmark::State& state)
{
    const std::vector<Zel::BYTE>& gray = GrayPage();
    const Zel::LONG sync = ((kWidth + 31) / 32) * 4;
    std::vector<Zel::BYTE> bits(static_cast<size_t>(sync * kHeight), 0);
    for (Zel::LONG y = 0; y < kHeight; ++y)
        for (Zel::LONG x = 0; x < kWidth; ++x)
            if (gray[static_cast<size_t>(y * kWidth + x)] < 128)
                bits[static_cast<size_t>(y * sync + x / 8)] |= static_cast<Zel::BYTE>(0x80u >> (x % 8));
    for (auto _ : state) {
        ZELIMAGEINFO img = Describe(bits.data(), sync, 1, bits.size());
        tagISBLANKINFO rec = StepRecord();
        benchmark::DoNotOptimize(IsBlank(&img, &rec));
        benchmark::DoNotOptimize(rec.nCount);
    }
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kWidth * kHeight) / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BlankStepGrayPage(benchmark::State& state)
{
    std::vector<Zel::BYTE> gray = GrayPage();
    for (auto _ : state) {
        ZELIMAGEINFO img = Describe(gray.data(), kWidth, 8, gray.size());
        tagISBLANKINFO rec = StepRecord();
        benchmark::DoNotOptimize(IsBlank(&img, &rec));
        benchmark::DoNotOptimize(rec.nCount);
    }
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kWidth * kHeight) / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(EdgeCountBinaryPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BlankStepGrayPage)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
