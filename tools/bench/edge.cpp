// Edge emphasis of a synthetic A4 300 dpi page (2480 x 3508) through the edge
// entry points, one page per iteration in strips of 256 lines filtered in
// place, as the edge emphasis step drives them: gray with the 4-neighbour
// and the 5-column kernels, pixel-interleaved colour, and line-sequential
// colour. Reports megapixels per second (the Mpixel rate).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ZelIp/EdgeFunc.h"

namespace {

constexpr std::int64_t kW = 2480, kH = 3508, kStrip = 256;

// spp 1 gray, 3 interleaved, -3 line-sequential planes.
void runPage(benchmark::State& state, std::int64_t level, int layout) {
    const std::int64_t spp = layout == 1 ? 1 : 3;
    const bool planes = layout < 0;
    const std::int64_t sync = planes ? kW : kW * spp;
    const std::int64_t lineBytes = planes ? 3 * kW : sync;
    std::vector<std::uint8_t> page(static_cast<std::size_t>(lineBytes * (kH + 1)));
    std::mt19937 gen(1);
    for (auto& v : page) v = static_cast<std::uint8_t>(gen() & 0xFF);
    for (auto _ : state) {
        tagEDGEINFO e{};
        e.cbSize = kEdgeInfoSize;
        e.level = level;
        EdgeInfoSetKind(&e, spp == 1 ? kEdgeKindGray : planes ? kEdgeKindLineSequential : kEdgeKindInterleaved);
        EdgeFuncCreate(&e);
        std::int64_t out = 0;
        for (std::int64_t y = 0; y < kH; y += kStrip) {
            const std::int64_t n = std::min(kStrip, kH - y);
            ZELIMAGEINFO s{};
            s.cbSize = 104;
            s.lpImage = page.data() + y * lineBytes;
            s.lWidth = kW;
            s.lHeight = n;
            s.lSync = sync;
            s.tImageSize = static_cast<std::uint64_t>((n + 1) * lineBytes);
            s.lBps = 8;
            s.lSpp = spp;
            s.dwRGBOrder = planes ? 1 : 0;
            ZELIMAGEINFO d = s;
            d.lpImage = page.data() + out * lineBytes;
            if (y == 0)
                EdgeFuncStart(&d, &s, &e);
            else if (y + n < kH)
                EdgeFuncCont(&d, &s, &e);
            else
                EdgeFuncFinish(&d, &s, &e);
            out += d.lHeight;
        }
        EdgeFuncRelease(&e);
        benchmark::DoNotOptimize(page.data());
    }
    state.counters["Mpixel"] =
        benchmark::Counter(static_cast<double>(kW * kH) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_EdgeGray4Neighbour(benchmark::State& s) { runPage(s, 2, 1); }
void BM_EdgeGray5Column(benchmark::State& s) { runPage(s, 0x403, 1); }
void BM_EdgeInterleaved(benchmark::State& s) { runPage(s, 3, 3); }
void BM_EdgeInterleavedAverage(benchmark::State& s) { runPage(s, 0x202, 3); }
void BM_EdgeLineSequential(benchmark::State& s) { runPage(s, 3, -3); }

BENCHMARK(BM_EdgeGray4Neighbour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeGray5Column)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeInterleaved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeInterleavedAverage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeLineSequential)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
