// A Clarex page through the flat filter interface as the worker sends it
// (first band, middle bands of the read chunk, an empty last call) at A4
// 600 dpi, against the bare adaptive binarization of the same page in the
// same run. Reports milliseconds per page of each, their ratio, the peak
// of bytes held through operator new during a page and the peak of the
// resident set a page adds, both relative to the page size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "ZelIp/BFunc.h"
#include "filters/CImg.h"
#include "filters/model/PixamC_VK3300M.h"
#include "filters/model/SpecialFilter.h"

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

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long statusKb(const char* name) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long v = -1;
    const std::size_t len = std::strlen(name);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, name, len) == 0 && line[len] == ':') v = std::atol(line + len + 1);
    std::fclose(f);
    return v;
}

// Starts the resident-set peak anew at the present resident set (Linux:
// clear_refs 5); false where that is not offered.
bool resetResidentPeak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

double nowSec() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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

// The bare binarization of the page: source and destination made once, so
// that only Binarize itself is timed.
double bareBinarizeSeconds() {
    static Zel::Pixam::CImg src, dst;
    if (src.isNull()) {
        const std::vector<unsigned char>& page = testPage();
        src.createImage(kWidth, kHeight, 8, 1, 0, 600, 600);
        std::memcpy(src.getImage(), page.data(), page.size());
        dst.createImage(kWidth, kHeight, 1, 1, 0, 600, 600);
    }
    BFUNCINFO bf;
    std::memset(&bf, 0, sizeof bf);
    bf.ulSize = 40;
    bf.Method = 8;
    bf.nFirstThreshold = GetAdaptRegionThreshold(128);
    bf.nNextThreshold = 128;
    const double t0 = nowSec();
    const long rc = Binarize(dst.getInfo(), src.getInfo(), &bf);
    const double t = nowSec() - t0;
    DeleteBFunc(&bf);
    benchmark::DoNotOptimize(dst.getImage());
    return rc == 0 ? t : -1;
}

// One page through the flat interface in bands of `chunk` bytes of whole
// lines (an even number, as the worker's reader reads), then an empty last
// call; seconds, or -1 when a call fails.
double flatPageSeconds(long chunk, unsigned long* outBytes) {
    const std::vector<unsigned char>& page = testPage();
    const long linesPerBand = (chunk / kWidth) & ~1L;
    GRAYTOBINARYINFO g2b{32, 8, 128, 128};
    FILTERSIMPLEXINFO info;
    std::memset(&info, 0, sizeof info);
    info.ulSize = 360;
    describe(info.ImageInfo[1], 1);
    info.ImageInfo[1].lHeight = kHeight;  // the page's lines, as the worker describes its output
    init_NORMALFILTERINFO(&info.NormalFilterInfo);
    info.NormalFilterInfo.pGrayToBinaryInfo = &g2b;
    init_SPECIALFILTERINFO(&info.SpecialFilterInfo);
    bool ok = true;
    const double t0 = nowSec();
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
        ok = ok && r == RTN_OK;
        *outBytes += dst.tImageSize;
        ReturnFilterBuffer(dst.lpImage, dst.tImageSize);  // as the worker's filter thread does
    }
    IMAGEINFO end;
    describe(end, 8);
    info.ImageInfo[0] = end;
    IMAGEINFO dst;
    init_IMAGEINFO(&dst, 0);
    ok = ok && FilterSimplexLast(&dst, &end, &info) == RTN_OK;
    *outBytes += dst.tImageSize;
    ReturnFilterBuffer(dst.lpImage, dst.tImageSize);
    const double t = nowSec() - t0;
    return ok ? t : -1;
}

// The flat interface against the bare binarization in the same run: each
// iteration times one page of each, and `ratio` is the flat time over the
// bare time of the whole run (the goal is at most 1.15). The band size is
// the worker's read chunk for the page (the argument).
void BM_ClarexPageFlatVsBare(benchmark::State& state) {
    const std::vector<unsigned char>& page = testPage();
    const long chunk = static_cast<long>(state.range(0));
    double worstPeak = 0, worstBarePeak = 0, worstResident = 0, flatSum = 0, bareSum = 0;
    double flatLater = 0, bareLater = 0, firstExtra = 0;
    bool residentKnown = true;
    (void)bareBinarizeSeconds();  // the bare images are made outside the timings
    unsigned long fresh = 0;
    long pages = 0;
    ReleaseFilterBuffers();  // each run starts as a scan does
    for (auto _ : state) {
        const unsigned long freshBefore = Zel::Pixam::VK3300M::g_SpecialFilter.buffers().freshAllocations();
        const long long base = g_Live.load();
        g_Peak.store(base);
        unsigned long outBytes = 0;
        residentKnown = residentKnown && resetResidentPeak();
        const long rssBefore = statusKb("VmRSS");
        const double flat = flatPageSeconds(chunk, &outBytes);
        const double peak = static_cast<double>(g_Peak.load() - base) / static_cast<double>(page.size());
        const double resident =
            1024.0 * static_cast<double>(statusKb("VmHWM") - rssBefore) / static_cast<double>(page.size());
        if (resident > worstResident) worstResident = resident;
        const long long bareBase = g_Live.load();
        g_Peak.store(bareBase);
        const double bare = bareBinarizeSeconds();
        const double barePeak = static_cast<double>(g_Peak.load() - bareBase) / static_cast<double>(page.size());
        if (barePeak > worstBarePeak) worstBarePeak = barePeak;
        if (flat < 0 || bare < 0) {
            state.SkipWithError("filter call failed");
            return;
        }
        benchmark::DoNotOptimize(outBytes);
        // The first page of a scan makes the buffers; later ones reuse them.
        if (pages++ > 0) {
            fresh += Zel::Pixam::VK3300M::g_SpecialFilter.buffers().freshAllocations() - freshBefore;
            flatLater += flat;
            bareLater += bare;
        } else {
            firstExtra = flat - bare;
        }
        if (peak > worstPeak) worstPeak = peak;
        flatSum += flat;
        bareSum += bare;
        state.SetIterationTime(flat);
    }
    state.counters["flat_ms"] = 1e3 * flatSum / static_cast<double>(state.iterations());
    state.counters["bare_ms"] = 1e3 * bareSum / static_cast<double>(state.iterations());
    state.counters["ratio"] = flatSum / bareSum;
    // The same for the pages after the first, whose buffers (the module's
    // and the binarization's) are made already, and what the first page took
    // over its bare binarization: the bare runs always find the
    // binarization's working images made, the first flat page makes them.
    state.counters["ratio_later_pages"] = bareLater > 0 ? flatLater / bareLater : 0;
    state.counters["first_page_extra_ms"] = 1e3 * firstExtra;
    state.counters["peak_new_x_page"] = worstPeak;
    // The resident set a page adds at its peak over what was resident
    // before it (the module's kept buffers included), -1 where the peak
    // cannot be reset.
    state.counters["peak_rss_added_x_page"] = residentKnown ? worstResident : -1;
    // What the binarization alone holds beside its two images.
    state.counters["bare_work_new_x_page"] = worstBarePeak;
    state.counters["fresh_buffers_per_later_page"] =
        pages > 1 ? static_cast<double>(fresh) / static_cast<double>(pages - 1) : 0;
    state.counters["page_MB"] = static_cast<double>(page.size()) / 1e6;
}

}  // namespace

// 0x508000: the worker's read chunk for this page; 0x170000: a smaller one.
BENCHMARK(BM_ClarexPageFlatVsBare)
    ->Arg(0x508000)
    ->Arg(0x170000)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
