// A Clarex page through the flat filter interface as the worker sends it
// (first band, middle bands of 0x170000 bytes, an empty last call) at A4
// 600 dpi, beside the bare adaptive binarization of the same page. Reports
// milliseconds per page and the peak of heap bytes held during a page,
// relative to the page size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "ZelIp/BFunc.h"
#include "filters/CImg.h"
#include "filters/model/PixamC_VK3300M.h"

// ---- heap accounting through operator new/delete ------------------------------
namespace {
std::atomic<long long> g_Live{0};
std::atomic<long long> g_Peak{0};
constexpr std::size_t kHeader = 16;

void* counted(std::size_t n) {
    void* p = std::malloc(n + kHeader);
    if (!p) return nullptr;
    *static_cast<std::size_t*>(p) = n;
    long long now = g_Live.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
    long long peak = g_Peak.load();
    while (now > peak && !g_Peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + kHeader;
}
void uncounted(void* q) {
    if (!q) return;
    void* p = static_cast<char*>(q) - kHeader;
    g_Live.fetch_sub(static_cast<long long>(*static_cast<std::size_t*>(p)));
    std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
    void* p = counted(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) {
    void* p = counted(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

namespace {

constexpr long kWidth = 4960;   // A4 at 600 dpi
constexpr long kHeight = 7016;
constexpr long kChunk = 0x170000;

// A page of text-like strokes on light paper with some noise.
const std::vector<unsigned char>& testPage() {
    static std::vector<unsigned char> page = [] {
        std::vector<unsigned char> p(static_cast<std::size_t>(kWidth) * kHeight);
        std::mt19937 rng(7);
        for (auto& b : p) b = static_cast<unsigned char>(200 + rng() % 40);
        for (long y = 200; y < kHeight - 200; y += 60)
            for (long x = 200; x < kWidth - 200; x += 37)
                for (long dy = 0; dy < 30; ++dy)
                    for (long dx = 0; dx < 6; ++dx) p[(y + dy) * kWidth + x + dx] = static_cast<unsigned char>(rng() % 60);
        return p;
    }();
    return page;
}

void describe(IMAGEINFO& i, long bps) {
    init_IMAGEINFO(&i, 0);
    i.lWidth = kWidth;
    i.lBps = bps;
    i.lSpp = 1;
    i.lSync = (kWidth * bps + 7) / 8;
    i.lXResolution = i.lYResolution = 600;
}

void BM_ClarexPageThroughFlatInterface(benchmark::State& state) {
    const std::vector<unsigned char>& page = testPage();
    const long linesPerBand = (kChunk / kWidth) & ~1L;  // an even number of whole lines
    double worstRatio = 0;
    for (auto _ : state) {
        const long long base = g_Live.load();
        g_Peak.store(base);
        GRAYTOBINARYINFO g2b{32, 8, 128, 128};
        FILTERSIMPLEXINFO info;
        std::memset(&info, 0, sizeof info);
        info.ulSize = 360;
        describe(info.ImageInfo[1], 1);
        init_NORMALFILTERINFO(&info.NormalFilterInfo);
        info.NormalFilterInfo.pGrayToBinaryInfo = &g2b;
        init_SPECIALFILTERINFO(&info.SpecialFilterInfo);
        unsigned long outBytes = 0;
        for (long y = 0; y < kHeight; y += linesPerBand) {
            IMAGEINFO src;
            describe(src, 8);
            src.lHeight = std::min(linesPerBand, kHeight - y);
            src.lpImage = const_cast<unsigned char*>(page.data()) + y * kWidth;
            src.tImageSize = static_cast<unsigned long>(src.lHeight * kWidth);
            info.ImageInfo[0] = src;
            IMAGEINFO dst;
            init_IMAGEINFO(&dst, 0);
            RTN r = y == 0 ? FilterSimplexFirst(&dst, &src, &info) : FilterSimplexMiddle(&dst, &src, &info);
            if (r != RTN_OK) state.SkipWithError("band refused");
            outBytes += dst.tImageSize;
            std::free(dst.lpImage);
        }
        IMAGEINFO end;
        describe(end, 8);
        info.ImageInfo[0] = end;
        IMAGEINFO dst;
        init_IMAGEINFO(&dst, 0);
        if (FilterSimplexLast(&dst, &end, &info) != RTN_OK) state.SkipWithError("last call failed");
        outBytes += dst.tImageSize;
        std::free(dst.lpImage);
        benchmark::DoNotOptimize(outBytes);
        const double ratio = static_cast<double>(g_Peak.load() - base) / static_cast<double>(page.size());
        if (ratio > worstRatio) worstRatio = ratio;
    }
    state.counters["peak_x_page"] = worstRatio;
    state.counters["page_MB"] = static_cast<double>(page.size()) / 1e6;
}

void BM_BareBinarize(benchmark::State& state) {
    const std::vector<unsigned char>& page = testPage();
    for (auto _ : state) {
        Zel::Pixam::CImg src, dst;
        src.createImage(kWidth, kHeight, 8, 1, 0, 600, 600);
        std::memcpy(src.getImage(), page.data(), page.size());
        dst.createImage(kWidth, kHeight, 1, 1, 0, 600, 600);
        BFUNCINFO bf;
        std::memset(&bf, 0, sizeof bf);
        bf.ulSize = 40;
        bf.Method = 8;
        bf.nFirstThreshold = GetAdaptRegionThreshold(128);
        bf.nNextThreshold = 128;
        if (Binarize(dst.getInfo(), src.getInfo(), &bf) != 0) state.SkipWithError("Binarize failed");
        DeleteBFunc(&bf);
        benchmark::DoNotOptimize(dst.getImage());
    }
}

}  // namespace

BENCHMARK(BM_ClarexPageThroughFlatInterface)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareBinarize)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
