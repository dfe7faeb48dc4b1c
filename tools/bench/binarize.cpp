// Binarizer throughput on an A4 page at 600 dpi, 8-bit gray (4960 x 7016):
// error diffusion (method 1) and fixed threshold (method 0), one page per
// iteration, reported in megapixels per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "ZelIp/BFunc.h"

namespace {

constexpr Zel::LONG kWidth = 4960;
constexpr Zel::LONG kHeight = 7016;

// A page with text-like content: a light background with noise, dark strokes
// and a few gray areas, so that both rules meet every kind of value.
const std::vector<Zel::BYTE>& Page()
{
    static const std::vector<Zel::BYTE> page = [] {
        std::vector<Zel::BYTE> p(static_cast<size_t>(kWidth * kHeight));
        std::mt19937 rng(1);
        for (Zel::LONG y = 0; y < kHeight; ++y) {
            Zel::BYTE* line = p.data() + y * kWidth;
            for (Zel::LONG x = 0; x < kWidth; ++x) {
                int v = 230 + static_cast<int>(rng() % 20);
                if ((y / 40) % 3 == 1 && (x / 7) % 4 == 0)
                    v = 20 + static_cast<int>(rng() % 40);  // strokes
                if (y > 5000 && y < 6000 && x > 500 && x < 4000)
                    v = 40 + static_cast<int>((x + y) % 180);  // gray gradient
                line[x] = static_cast<Zel::BYTE>(v > 255 ? 255 : v);
            }
        }
        return p;
    }();
    return page;
}

void BinarizePage(benchmark::State& state, Zel::DWORD method)
{
    const std::vector<Zel::BYTE>& page = Page();
    const Zel::LONG dstSync = (kWidth + 7) / 8;
    std::vector<Zel::BYTE> out(static_cast<size_t>(dstSync * kHeight));
    ZELIMAGEINFO src;
    std::memset(&src, 0, sizeof(src));
    src.cbSize = sizeof(src);
    src.lpImage = const_cast<Zel::BYTE*>(page.data());
    src.lWidth = kWidth;
    src.lHeight = kHeight;
    src.lSync = kWidth;
    src.tImageSize = static_cast<Zel::DWORD>(kWidth * kHeight);
    src.lBps = 8;
    src.lSpp = 1;
    src.lXResolution = src.lYResolution = 600;
    ZELIMAGEINFO dst = src;
    dst.lpImage = out.data();
    dst.lSync = dstSync;
    dst.tImageSize = static_cast<Zel::DWORD>(dstSync * kHeight);
    dst.lBps = 1;

    for (auto _ : state) {
        BFUNCINFO info;
        std::memset(&info, 0, sizeof(info));
        info.ulSize = 40;
        info.Method = method;
        info.nFirstThreshold = 128;
        info.nNextThreshold = 128;
        const int rc = Binarize(&dst, &src, &info);
        DeleteBFunc(&info);
        if (rc != 0) {
            state.SkipWithError("Binarize failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double pixels = static_cast<double>(kWidth) * static_cast<double>(kHeight);
    state.counters["Mpx"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ErrorDiffusionA4Gray600(benchmark::State& state) { BinarizePage(state, 1); }
void BM_FixedThresholdA4Gray600(benchmark::State& state) { BinarizePage(state, 0); }

BENCHMARK(BM_ErrorDiffusionA4Gray600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FixedThresholdA4Gray600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
