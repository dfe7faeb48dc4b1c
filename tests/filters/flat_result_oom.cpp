// A Clarex page through the flat band calls with the k-th allocation of the
// page failing, for every k, both for a scan's first page (nothing kept yet)
// and for a later one (the module's buffers and a given-back result buffer
// kept): every call answers OK or a failure status, a failed call hands
// nothing over, a failed result buffer is RTN_NOMEM, nothing stays
// allocated, and the next page comes out as the bare binarization.
//
// Every operator new of this program and every buffer the module allocates
// to hand back (CImgResultScope::s_Allocate) counts as one allocation while
// a page is armed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "filters/CImg.h"
#include "filters/model/PixamC_VK3300M.h"
#include "tests/support/clarex_page.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define FLAT_LEAK_CHECK() __lsan_do_recoverable_leak_check()
#else
#define FLAT_LEAK_CHECK() 0
#endif

namespace {

std::atomic<bool> g_Armed{false};
std::atomic<long> g_Count{0};
std::atomic<long> g_FailAt{0};
std::atomic<bool> g_FailedResult{false};

bool failHere() { return g_Armed.load() && ++g_Count == g_FailAt.load(); }

void* allocate(std::size_t n) {
    if (failHere()) return nullptr;
    return std::malloc(n ? n : 1);
}

void* allocateResult(std::size_t n) {
    if (failHere()) {
        g_FailedResult = true;
        return nullptr;
    }
    return std::malloc(n);
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    void* p = allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) {
    void* p = allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr long kWidth = 240, kLines = 150, kBandLines = 64, kDpi = 600;

void describe(IMAGEINFO& i, long bps) {
    init_IMAGEINFO(&i, 0);
    i.lWidth = kWidth;
    i.lBps = bps;
    i.lSpp = 1;
    i.lSync = (kWidth * bps + 7) / 8;
    i.lXResolution = i.lYResolution = kDpi;
}

struct PageOutcome {
    std::vector<RTN> results;           // one per call, the last call's last
    bool failedCallHandedSomething = false;
    std::vector<unsigned char> out;
};

// The page in bands, stopping at the first failed band, then the empty last
// call that ends every page; results given back as the worker does. Armed,
// only the filter calls themselves count allocations.
PageOutcome runPage(std::vector<unsigned char>& page, bool armed = false) {
    GRAYTOBINARYINFO g2b{32, 8, 128, 128};
    FILTERSIMPLEXINFO info;
    std::memset(&info, 0, sizeof info);
    info.ulSize = 360;
    describe(info.ImageInfo[1], 1);
    info.ImageInfo[1].lHeight = kLines;
    init_NORMALFILTERINFO(&info.NormalFilterInfo);
    info.NormalFilterInfo.pGrayToBinaryInfo = &g2b;
    init_SPECIALFILTERINFO(&info.SpecialFilterInfo);
    PageOutcome o;
    o.results.reserve(8);
    auto call = [&](IMAGEINFO& src, int type) {
        info.ImageInfo[0] = src;
        IMAGEINFO dst;
        init_IMAGEINFO(&dst, 0);
        int returned = 0;
        g_Armed = armed;
        const RTN r = FilterSimplexBand(&dst, &src, &info, type, &returned);
        g_Armed = false;
        o.results.push_back(r);
        if (r != RTN_OK && dst.lpImage) o.failedCallHandedSomething = true;
        if (r == RTN_OK && dst.lpImage) o.out.insert(o.out.end(), dst.lpImage, dst.lpImage + dst.tImageSize);
        if (!returned) ReturnFilterBuffer(dst.lpImage, static_cast<unsigned long>(dst.tImageSize));
        return r;
    };
    for (long y = 0; y < kLines; y += kBandLines) {
        IMAGEINFO src;
        describe(src, 8);
        src.lHeight = std::min(kBandLines, kLines - y);
        src.lpImage = page.data() + y * kWidth;
        src.tImageSize = static_cast<unsigned long>(src.lHeight * kWidth);
        if (call(src, y == 0 ? 1 : 2) != RTN_OK) break;
    }
    IMAGEINFO end;
    describe(end, 8);
    call(end, 3);
    return o;
}

class FlatResultOom : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        Zel::Pixam::CImgResultScope::s_Allocate = allocateResult;
        ReleaseFilterBuffers();
    }
    void TearDown() override {
        ReleaseFilterBuffers();
        Zel::Pixam::CImgResultScope::s_Allocate = std::malloc;
    }
};

}  // namespace

TEST_P(FlatResultOom, EachFailedAllocationGivesAStatusLeaksNothingAndTheNextPageWorks) {
    const bool laterPage = GetParam();
    std::vector<unsigned char> page = testsupport::strokePage(kWidth, kLines, 3);
    const std::vector<unsigned char> want = testsupport::bareBinarized(page, kWidth, kLines, kDpi);
    long failedRuns = 0;
    bool resultBufferFailed = false;
    for (long k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
        ReleaseFilterBuffers();
        if (laterPage) {
            PageOutcome warm = runPage(page);  // the buffers a scan keeps after a page
            ASSERT_EQ(warm.out, want);
        }
        g_Count = 0;
        g_FailAt = k;
        g_FailedResult = false;
        PageOutcome o = runPage(page, true);
        const bool failed = g_Count >= k;
        if (!failed) {
            // Every allocation of the page has been failed once.
            for (RTN r : o.results) EXPECT_EQ(r, RTN_OK);
            EXPECT_EQ(o.out, want);
            break;
        }
        ++failedRuns;
        EXPECT_FALSE(o.failedCallHandedSomething);
        for (RTN r : o.results)
            EXPECT_TRUE(r == RTN_OK || r == RTN_NOMEM || r == RTN_PAR || r == RTN_ERR) << "status " << r;
        if (g_FailedResult) {
            resultBufferFailed = true;
            EXPECT_EQ(o.results.back(), RTN_NOMEM) << "no buffer for the page's result";
            EXPECT_TRUE(o.out.empty());
        }
        // The page after the failure, on the same module.
        PageOutcome next = runPage(page);
        for (RTN r : next.results) EXPECT_EQ(r, RTN_OK);
        EXPECT_EQ(next.out, want);
        ReleaseFilterBuffers();
        EXPECT_EQ(FLAT_LEAK_CHECK(), 0) << "blocks left allocated";
        ASSERT_LT(k, 100000) << "the page never ran out of allocations";
    }
    EXPECT_GT(failedRuns, 1);
    // A scan's first page makes its result buffer; a later one makes it in
    // the buffer given back after the page before.
    EXPECT_EQ(resultBufferFailed, !laterPage);
}

INSTANTIATE_TEST_SUITE_P(FirstAndLaterPageOfAScan, FlatResultOom, ::testing::Values(false, true));
