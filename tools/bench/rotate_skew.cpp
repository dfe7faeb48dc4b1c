// Rotation by 90 degrees and skew correction on A4 pages: 300 dpi colour and
// gray, 600 dpi 1-bit (rotation) and 600 dpi gray (skew correction takes
// 8-bit pages only). Reports megapixels per second, for the pixel kernels
// alone and for the filters with their output allocation.
#include "filters/Rotate90x.h"
#include "filters/SkewCorrection.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace Zel::Pixam;

namespace {

// Times the same operations at two levels: three benchmarks call the kernels on plain vectors,
// while the two filter benchmarks run setInfo and filter on a CImg. Each one fills its source with
// repeatable noise before the loop, keeps the result alive with DoNotOptimize and hands the pixel
// count of one iteration to setRate. The BENCHMARK_CAPTURE lines at the end bind page sizes and
// sample layouts to these functions.
constexpr long kA4W300 = 2480, kA4H300 = 3508;
constexpr long kA4W600 = 4960, kA4H600 = 7016;

// The fixed seed gives every run the same bytes, so results from different builds are measured on
// equal input. The cast keeps the low 8 bits of each draw.
std::vector<uint8_t> noise(size_t n) {
    std::mt19937 rng(1);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Takes the pixels of one iteration, not of the whole run: the flag makes the library multiply by
// the iteration count before dividing by time. A 2480 x 3508 page counts as 8.7 Mpx, so 10 ms per
// iteration shows as about 870.
void setRate(benchmark::State& state, long pixels) {
    state.counters["Mpx/s"] =
        benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Rotate90_8bit(benchmark::State& state, long w, long h, int bpp) {
    const auto src = noise(static_cast<size_t>(w * h * bpp));
    std::vector<uint8_t> dst(static_cast<size_t>(w * h * bpp));
    for (auto _ : state) {
        // The turned row holds h pixels, so the destination stride is h * bpp: 3508 * 3 = 10524
        // bytes for colour at 300 dpi, against 7440 in the source.
        RotateKernels::rotate8Quarter(dst.data(), h * bpp, src.data(), w * bpp, w, h, bpp, true);
        benchmark::DoNotOptimize(dst.data());
    }
    setRate(state, w * h);
}

void BM_Rotate90_1bit(benchmark::State& state, long w, long h) {
    // Packed rows are rounded up to whole bytes: 4960 pixels take 620 bytes and 7016 take 877. The
    // destination has w rows of dsync bytes, so its size comes from the swapped dimensions.
    const long sync = (w + 7) / 8, dsync = (h + 7) / 8;
    const auto src = noise(static_cast<size_t>(sync * h));
    std::vector<uint8_t> dst(static_cast<size_t>(dsync * w));
    for (auto _ : state) {
        RotateKernels::rotate1Quarter(dst.data(), dsync, src.data(), sync, w, h, true);
        benchmark::DoNotOptimize(dst.data());
    }
    setRate(state, w * h);
}

void BM_Skew(benchmark::State& state, long w, long h, int spp) {
    auto src = noise(static_cast<size_t>(w * h * spp));
    // A page slanted by 1.5 degrees inside the scan, 95 % of its size.
    const double a = 1.5 * M_PI / 180.0;
    // The casts drop the fraction: 3508 * 0.95 = 3332.6 becomes 3332 rows. The destination buffer,
    // its layout and the walk must all use these same two numbers.
    const long pw = static_cast<long>(w * 0.95), ph = static_cast<long>(h * 0.95);
    std::vector<uint8_t> dst(static_cast<size_t>(pw * ph * spp));
    SkewKernels::SampleLayout s{src.data(), w, h, w * spp, spp, 1, spp};
    SkewKernels::SampleLayout d{dst.data(), pw, ph, pw * spp, spp, 1, spp};
    // Sine and cosine (about 0.0262 and 0.9997) are computed here once, so the timed loop holds
    // only the resampling.
    const SkewKernels::ResampleWalk walk{pw, ph, 0, 0, w * 0.03, h * 0.01, std::sin(a), std::cos(a)};
    for (auto _ : state) {
        SkewKernels::resampleBilinear(d, s, walk);
        benchmark::DoNotOptimize(dst.data());
    }
    // The rate counts the pixels written, which are fewer than those of the scan.
    setRate(state, pw * ph);
}

// The filters themselves, output allocation included: a copy of the page is
// made outside the timing for every turn.
void BM_Rotate90Filter(benchmark::State& state, long w, long h, long bps, long spp) {
    CImg page;
    page.createImage(w, h, bps, spp, 0, 300, 300);
    // The size is taken from the image, so the noise fills its buffer whatever row length it uses.
    const auto px = noise(page.getImageSize());
    std::copy(px.begin(), px.end(), page.getImage());
    CRotate90x f;
    const ROTATE90XINFO info{16, 90};
    for (auto _ : state) {
        state.PauseTiming();
        // The filter replaces the contents of img, so without a fresh copy the second iteration
        // would start from an already turned page. The copy is destroyed at the end of the loop
        // body, after timing has resumed, so its release is part of the measured time.
        CImg img(page);
        state.ResumeTiming();
        f.setInfo(img, &info);
        if (f.filter(img) != RTN_OK) state.SkipWithError("rotation failed");
        benchmark::DoNotOptimize(img.getImage());
    }
    setRate(state, w * h);
}

void BM_SkewFilter(benchmark::State& state, long w, long h, long spp) {
    CImg page;
    page.createImage(w, h, 8, spp, 0, 300, 300);
    const auto px = noise(page.getImageSize());
    std::copy(px.begin(), px.end(), page.getImage());
    // Corners of a page slanted by 1.5 degrees, 95 % of the scan.
    const double a = 1.5 * M_PI / 180.0;
    const double pw = w * 0.9, ph = h * 0.9, x0 = w * 0.05, y0 = h * 0.03;
    // Turns page coordinates (u, v) about the top left corner (x0, y0), then drops the fractions.
    // On a 2480 x 3508 scan the right top corner becomes (2355, 163) and the right bottom one
    // (2272, 3319), both still inside the scan.
    auto pt = [&](double u, double v) {
        return Zel::POINT{static_cast<long>(x0 + u * std::cos(a) - v * std::sin(a)),
                          static_cast<long>(y0 + u * std::sin(a) + v * std::cos(a))};
    };
    // The braces zero the fields that are not set below.
    SKEWCORRECTIONINFO info{};
    info.LeftTop = pt(0, 0);
    info.RightTop = pt(pw, 0);
    info.LeftBottom = pt(0, ph);
    info.RightBottom = pt(pw, ph);
    info.lXResolution = info.lYResolution = 300;
    info.bAutoSize = 1;
    CSkewCorrection f(255);
    long outPixels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CImg img(page);
        state.ResumeTiming();
        f.setInfo(img, &info);
        if (f.filter(img) != RTN_OK) state.SkipWithError("skew correction failed");
        // The output size is known only after the filter has run, so it is read back from the
        // image for the rate.
        outPixels = img.getWidth() * img.getHeight();
        benchmark::DoNotOptimize(img.getImage());
    }
    setRate(state, outPixels);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Rotate90Filter, gray_A4_300dpi, kA4W300, kA4H300, 8, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate90Filter, colour_A4_300dpi, kA4W300, kA4H300, 8, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate90Filter, bw_A4_600dpi, kA4W600, kA4H600, 1, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SkewFilter, colour_A4_300dpi, kA4W300, kA4H300, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SkewFilter, gray_A4_600dpi, kA4W600, kA4H600, 1)->Unit(benchmark::kMillisecond);

// The last value is bytes per pixel here, whereas the filter captures above pass bits per sample
// and samples per pixel.
BENCHMARK_CAPTURE(BM_Rotate90_8bit, gray_A4_300dpi, kA4W300, kA4H300, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate90_8bit, colour_A4_300dpi, kA4W300, kA4H300, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate90_1bit, bw_A4_600dpi, kA4W600, kA4H600)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Skew, colour_A4_300dpi, kA4W300, kA4H300, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Skew, gray_A4_600dpi, kA4W600, kA4H600, 1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
