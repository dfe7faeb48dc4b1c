// Moire-reducing resolution conversion of a synthetic A4 600 dpi page
// (4960 x 7016) to 300, 200 and 100 dpi, gray and colour, as one whole page
// and band by band (bands of 512 lines, the rest as the last band), one page per
// iteration through ReduceMoire: megapixels of input per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ZelIp/ReduceMoireFilter.h"

namespace {

constexpr long kW = 4960, kH = 7016;

// A fixed seed gives the same noise on each run, so timings compare. The unsigned arithmetic
// wraps, and the top byte is taken because the low bits of such a generator repeat after short
// periods.
std::vector<unsigned char> page(long spp) {
    std::vector<unsigned char> px(static_cast<std::size_t>(kW * kH * spp));
    unsigned v = 12345;
    for (auto& b : px) {
        v = v * 1103515245u + 12345u;
        b = static_cast<unsigned char>(v >> 24);
    }
    return px;
}

ZELIMAGEINFO describe(unsigned char* p, long w, long h, long spp, long res) {
    ZELIMAGEINFO d{};
    d.cbSize = 104;
    d.lpImage = p;
    d.lWidth = w;
    d.lHeight = h;
    // Lines are packed without padding, so callers can find line y at y * w * spp.
    d.lSync = w * spp;
    d.tImageSize = static_cast<Zel::DWORD>(w * spp * h);
    d.lBps = 8;
    d.lSpp = spp;
    d.lXResolution = d.lYResolution = res;
    return d;
}

void BM_ReduceMoire(benchmark::State& state) {
    const long spp = state.range(0), dres = state.range(1), band = state.range(2);
    const std::vector<unsigned char> src = page(spp);
    std::vector<unsigned char> work(src.size());
    // Integer division rounds down: 200 dpi gives 1653 x 2338. The output buffer holds 16 lines
    // more than dh.
    const long dw = kW * dres / 600, dh = kH * dres / 600;
    std::vector<unsigned char> out(static_cast<std::size_t>(dw * spp * (dh + 16)));
    for (auto _ : state) {
        // Restores the input for each iteration, since the filter gets a writable source pointer;
        // the copy counts in the measured time.
        std::memcpy(work.data(), src.data(), src.size());
        REDUCEMOIREFILTERINFO info{};
        info.ulSize = kReduceMoireInfoSize;
        info.lSrcWidth = kW;
        info.lSrcHeight = kH;
        info.lDstWidth = dw;
        info.lDstHeight = dh;
        info.lSrcXResolution = info.lSrcYResolution = 600;
        info.lDstXResolution = info.lDstYResolution = dres;
        info.ulCommand = kMoireCreate;
        ReduceMoire(nullptr, nullptr, &info);
        long written = 0;
        for (long first = 0; first <= kH; first += band) {
            const long n = std::min(band, kH - first);
            const bool last = first + band > kH;
            ZELIMAGEINFO s = describe(work.data() + first * kW * spp, kW, n, spp, 600);
            ZELIMAGEINFO d = describe(out.data() + written * dw * spp, dw, dh + 16 - written, spp, dres);
            // The whole-page test comes first because first == 0 holds there too.
            info.ulCommand = band >= kH ? kMoireWhole : first == 0 ? kMoireFirst : last ? kMoireLast : kMoireNext;
            if (ReduceMoire(&d, &s, &info) != 0) state.SkipWithError("ReduceMoire failed");
            // The height left in d after the call places the next band's output.
            written += d.lHeight;
            if (band >= kH) break;
        }
        // Reached after a failed band too, as SkipWithError does not leave the band loop.
        info.ulCommand = kMoireDestroy;
        ReduceMoire(nullptr, nullptr, &info);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
    state.counters["MPix/s"] = benchmark::Counter(static_cast<double>(kW * kH) * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ReduceMoire)
    ->ArgNames({"spp", "dpi", "band"})
    ->Args({1, 300, kH})
    ->Args({1, 300, 512})
    ->Args({1, 200, 512})
    ->Args({1, 100, 512})
    ->Args({3, 300, 512})
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
