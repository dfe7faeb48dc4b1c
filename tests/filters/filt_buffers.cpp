// The working buffers of the filter module from page to page: bands that no
// step writes to are read where they lie and, with every step off, handed
// back instead of copied; the page a collecting step gathers, the band
// copies and the results are kept and reused by the next page, and released
// at the end of a scan; the buffer store and the band list on their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ZelIp/cbfunc_adaptregion/WorkImages.h"
#include "filters/CImg.h"
#include "filters/IPBase.h"
#include "filters/model/PixamC_VK3300M.h"
#include "filters/model/SpecialFilter.h"
#include "tests/support/clarex_page.h"

namespace Lib = Zel::Pixam;
namespace Model = Zel::Pixam::VK3300M;
using testsupport::bareBinarized;
using testsupport::strokePage;

namespace {

std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
}

// The worker's way of describing a page: the source band, and the wanted
// output with the page's lines.
struct Page {
    FILTERSIMPLEXINFO info;
    GRAYTOBINARYINFO g2b{32, 8, 128, 128};
    long width, lines, spp;

    Page(long w, long h, long bps, long spp_, long outBps, long outSpp, long dpi) : width(w), lines(h), spp(spp_) {
        std::memset(&info, 0, sizeof info);
        info.ulSize = 360;
        init_IMAGEINFO(&info.ImageInfo[0], 0);
        init_IMAGEINFO(&info.ImageInfo[1], 0);
        for (IMAGEINFO* i : {&info.ImageInfo[0], &info.ImageInfo[1]}) {
            i->lWidth = w;
            i->lXResolution = i->lYResolution = dpi;
        }
        info.ImageInfo[0].lBps = bps;
        info.ImageInfo[0].lSpp = spp_;
        info.ImageInfo[0].lSync = (w * bps * spp_ + 7) / 8;
        info.ImageInfo[1].lBps = outBps;
        info.ImageInfo[1].lSpp = outSpp;
        info.ImageInfo[1].lSync = (w * outBps * outSpp + 7) / 8;
        info.ImageInfo[1].lHeight = h;
        init_NORMALFILTERINFO(&info.NormalFilterInfo);
        init_SPECIALFILTERINFO(&info.SpecialFilterInfo);
    }
    void clarex() { info.NormalFilterInfo.pGrayToBinaryInfo = &g2b; }
    long sync() const { return info.ImageInfo[0].lSync; }
    IMAGEINFO band(unsigned char* bytes, long bandLines) {
        IMAGEINFO src = info.ImageInfo[0];
        src.lpImage = bandLines ? bytes : nullptr;
        src.lHeight = bandLines;
        src.tImageSize = static_cast<unsigned long>(bandLines * sync());
        info.ImageInfo[0] = src;
        return src;
    }
};

struct CallResult {
    RTN rtn;
    int returned;
    IMAGEINFO img;
};

// One band call through the hand-back entry; type 1, 2 or 3.
CallResult bandCall(Page& p, unsigned char* bytes, long bandLines, int type) {
    IMAGEINFO src = p.band(bytes, bandLines);
    CallResult r{RTN_ERR, -1, {}};
    init_IMAGEINFO(&r.img, 0);
    r.rtn = FilterSimplexBand(&r.img, &src, &p.info, type, &r.returned);
    return r;
}

// The whole page sent in bands of bandLines and an empty last call; the
// bytes of every result joined, and whether any band was handed back.
struct PageRun {
    RTN rtn = RTN_OK;
    bool anyReturned = false;
    std::vector<unsigned char> out;
};

PageRun runPage(Page& p, std::vector<unsigned char>& page, long bandLines) {
    PageRun run;
    for (long y = 0; y < p.lines; y += bandLines) {
        const long n = std::min(bandLines, p.lines - y);
        CallResult r = bandCall(p, page.data() + y * p.sync(), n, y == 0 ? 1 : 2);
        if (r.rtn != RTN_OK) run.rtn = r.rtn;
        if (r.returned) run.anyReturned = true;
        if (r.img.lpImage) run.out.insert(run.out.end(), r.img.lpImage, r.img.lpImage + r.img.tImageSize);
        if (!r.returned) std::free(r.img.lpImage);
    }
    CallResult end = bandCall(p, nullptr, 0, 3);
    if (end.rtn != RTN_OK) run.rtn = end.rtn;
    if (end.img.lpImage) run.out.insert(run.out.end(), end.img.lpImage, end.img.lpImage + end.img.tImageSize);
    std::free(end.img.lpImage);
    return run;
}

class FlatBuffers : public ::testing::Test {
protected:
    void SetUp() override { ReleaseFilterBuffers(); }
    void TearDown() override { ReleaseFilterBuffers(); }
    static Lib::CImgBufferStore& store() { return Model::g_SpecialFilter.buffers(); }
};

}  // namespace

// ---- bands handed back ------------------------------------------------------

TEST_F(FlatBuffers, EveryStepOffHandsBackTheCallersOwnBandUnchanged) {
    struct Case {
        long bps, spp;
    };
    for (const Case c : {Case{8, 1}, Case{8, 3}, Case{1, 1}}) {
        Page p(37, 12, c.bps, c.spp, c.bps, c.spp, 300);
        std::vector<unsigned char> page = randomBytes(static_cast<std::size_t>(p.sync() * p.lines), 5);
        const std::vector<unsigned char> before = page;
        for (int type = 1; type <= 3; ++type) {
            unsigned char* at = page.data() + (type - 1) * 4 * p.sync();
            CallResult r = bandCall(p, at, 4, type);
            ASSERT_EQ(r.rtn, RTN_OK) << c.bps << "/" << c.spp << " type " << type;
            EXPECT_EQ(r.returned, 1);
            EXPECT_EQ(r.img.lpImage, at) << "the caller's buffer, not a copy";
            EXPECT_EQ(r.img.tImageSize, static_cast<unsigned long>(4 * p.sync()));
            EXPECT_EQ(r.img.lHeight, 4);
            EXPECT_EQ(r.img.lWidth, 37);
            EXPECT_EQ(r.img.lSpp, c.spp);
            EXPECT_EQ(r.img.lBps, c.bps);
            EXPECT_EQ(p.info.ImageInfo[0].lpImage, at) << "the caller's record is given back";
        }
        EXPECT_EQ(page, before);
    }
}

TEST_F(FlatBuffers, SourceThatIsTheRecordsOwnDescriptionIsReadBeforeTheRecordIsConverted) {
    // The record's descriptions are handed over during the call; a caller
    // that passes the record's input description as the source still has
    // its band read (copied, or handed back) and gets its record back.
    for (bool plainCall : {false, true}) {
        Page p(64, 8, 8, 1, 8, 1, 300);
        std::vector<unsigned char> page = randomBytes(512, 6);
        p.band(page.data(), 8);
        IMAGEINFO dst;
        init_IMAGEINFO(&dst, 0);
        int returned = -1;
        RTN r = plainCall ? FilterSimplexFirst(&dst, &p.info.ImageInfo[0], &p.info)
                          : FilterSimplexBand(&dst, &p.info.ImageInfo[0], &p.info, 1, &returned);
        ASSERT_EQ(r, RTN_OK);
        ASSERT_EQ(dst.tImageSize, 512u);
        EXPECT_EQ(0, std::memcmp(dst.lpImage, page.data(), 512));
        EXPECT_EQ(p.info.ImageInfo[0].lpImage, page.data());
        if (plainCall) {
            EXPECT_NE(dst.lpImage, page.data()) << "the plain call gives a copy";
            std::free(dst.lpImage);
        } else {
            EXPECT_EQ(returned, 1);
            EXPECT_EQ(dst.lpImage, page.data());
        }
        bandCall(p, nullptr, 0, 3);
    }
}

TEST_F(FlatBuffers, RefusedOrChangedBandsAreNotHandedBack) {
    // An unadmitted resolution with every step off: the band is refused
    // with its status and nothing is handed over.
    {
        Page p(16, 4, 8, 1, 8, 1, 250);
        std::vector<unsigned char> page = randomBytes(64, 1);
        CallResult r = bandCall(p, page.data(), 4, 1);
        EXPECT_EQ(r.rtn, RTN_PAR);
        EXPECT_EQ(r.returned, 0);
        EXPECT_EQ(r.img.lpImage, nullptr);
        CallResult end = bandCall(p, nullptr, 0, 3);
        EXPECT_EQ(end.rtn, RTN_PAR);
    }
    // A colour band asked for as gray runs colour to gray: a new buffer.
    {
        Page p(16, 4, 8, 3, 8, 1, 300);
        std::vector<unsigned char> page = randomBytes(192, 2);
        CallResult r = bandCall(p, page.data(), 4, 1);
        ASSERT_EQ(r.rtn, RTN_OK);
        EXPECT_EQ(r.returned, 0);
        EXPECT_NE(r.img.lpImage, page.data());
        EXPECT_EQ(r.img.lSpp, 1);
        std::free(r.img.lpImage);
        bandCall(p, nullptr, 0, 3);
    }
    // The inversion works on a copy; the caller's band stays as it was.
    {
        Page p(16, 4, 1, 1, 1, 1, 300);
        p.info.NormalFilterInfo.bInverse = 1;
        std::vector<unsigned char> page = randomBytes(8, 3);
        const std::vector<unsigned char> before = page;
        CallResult r = bandCall(p, page.data(), 4, 1);
        ASSERT_EQ(r.rtn, RTN_OK);
        EXPECT_EQ(r.returned, 0);
        ASSERT_NE(r.img.lpImage, nullptr);
        EXPECT_NE(r.img.lpImage, page.data());
        EXPECT_EQ(r.img.lpImage[0], static_cast<unsigned char>(~before[0]));
        EXPECT_EQ(page, before);
        std::free(r.img.lpImage);
        bandCall(p, nullptr, 0, 3);
    }
    // A call type outside 1 to 3.
    Page p(16, 4, 8, 1, 8, 1, 300);
    std::vector<unsigned char> page(64);
    CallResult r = bandCall(p, page.data(), 4, 0);
    EXPECT_EQ(r.rtn, RTN_PAR);
    EXPECT_EQ(r.returned, 0);
}

TEST_F(FlatBuffers, CollectedPageIsReadFromTheCallersBandsAndMatchesTheBarePage) {
    const long w = 300, h = 250;
    Page p(w, h, 8, 1, 1, 1, 400);
    p.clarex();
    std::vector<unsigned char> page = strokePage(w, h, 9);
    const std::vector<unsigned char> before = page;
    PageRun run = runPage(p, page, 64);
    ASSERT_EQ(run.rtn, RTN_OK);
    EXPECT_FALSE(run.anyReturned);
    EXPECT_EQ(page, before) << "the bands are read, never written";
    EXPECT_EQ(run.out, bareBinarized(before, w, h, 400));
}

// ---- buffers kept from page to page -------------------------------------------

TEST_F(FlatBuffers, LaterPagesOfAScanReuseTheBuffersOfTheFirst) {
    // Bands and page above the store's threshold.
    const long w = 1024, h = 512, bandLines = 128;
    Page p(w, h, 8, 1, 1, 1, 600);
    p.clarex();
    std::vector<unsigned char> page = strokePage(w, h, 4);
    const std::vector<unsigned char> want = bareBinarized(page, w, h, 600);

    PageRun first = runPage(p, page, bandLines);
    ASSERT_EQ(first.rtn, RTN_OK);
    EXPECT_EQ(first.out, want);
    const unsigned long fresh = store().freshAllocations();
    EXPECT_GE(store().spareBytes(), static_cast<Zel::DWORD>(w * h)) << "the page buffer is kept";
    for (int i = 0; i < 3; ++i) {
        PageRun next = runPage(p, page, bandLines);
        ASSERT_EQ(next.rtn, RTN_OK);
        EXPECT_EQ(next.out, want) << "page " << i + 2;
    }
    EXPECT_EQ(store().freshAllocations(), fresh) << "no page-sized buffer allocated after the first page";
    EXPECT_GE(AdaptRegionBin::KeptWork().Held(), static_cast<std::size_t>(w * h / 16))
        << "the binarization keeps its working images too";

    // The end of the scan: nothing is kept, by the module or by the
    // binarization beneath it; the next page allocates anew.
    ReleaseFilterBuffers();
    EXPECT_EQ(store().spareCount(), 0u);
    EXPECT_EQ(store().spareBytes(), 0u);
    EXPECT_EQ(AdaptRegionBin::KeptWork().Held(), 0u);
    PageRun after = runPage(p, page, bandLines);
    EXPECT_EQ(after.out, want);
    EXPECT_GT(store().freshAllocations(), fresh);
}

// The result image of a page is made in the kept buffer of the page before,
// which still holds that page's bits: the next page must come out exactly as
// the bare binarization into a cleared image, pad bits of its lines included.
TEST_F(FlatBuffers, PageBinarizedInTheKeptBufferOfAnotherPageMatchesTheBarePage) {
    const long w = 1021, h = 520, bandLines = 128;
    Page p(w, h, 8, 1, 1, 1, 600);
    p.clarex();
    std::vector<unsigned char> dark = strokePage(w, h, 5);
    for (auto& b : dark) b = static_cast<unsigned char>(b / 4);
    std::vector<unsigned char> light = strokePage(w, h, 11);
    const std::vector<unsigned char> wantDark = bareBinarized(dark, w, h, 600);
    const std::vector<unsigned char> wantLight = bareBinarized(light, w, h, 600);
    ASSERT_NE(wantDark, wantLight);
    PageRun first = runPage(p, dark, bandLines);
    ASSERT_EQ(first.rtn, RTN_OK);
    EXPECT_EQ(first.out, wantDark);
    const unsigned long fresh = store().freshAllocations();
    PageRun second = runPage(p, light, bandLines);
    ASSERT_EQ(second.rtn, RTN_OK);
    EXPECT_EQ(second.out, wantLight);
    EXPECT_EQ(store().freshAllocations(), fresh) << "the second page used the kept buffers";
    PageRun third = runPage(p, dark, bandLines);
    EXPECT_EQ(third.out, wantDark);
}

TEST_F(FlatBuffers, GivenBackResultBufferCarriesTheNextResult) {
    Page p(16, 8, 1, 1, 1, 1, 300);
    p.info.NormalFilterInfo.bInverse = 1;
    std::vector<unsigned char> page = randomBytes(16, 7);
    CallResult r1 = bandCall(p, page.data(), 4, 1);
    ASSERT_EQ(r1.rtn, RTN_OK);
    ASSERT_NE(r1.img.lpImage, nullptr);
    unsigned char* given = r1.img.lpImage;
    ReturnFilterBuffer(given, static_cast<unsigned long>(r1.img.tImageSize));
    ReturnFilterBuffer(nullptr, 0);  // ignored
    CallResult r2 = bandCall(p, page.data() + 8, 4, 2);
    ASSERT_EQ(r2.rtn, RTN_OK);
    EXPECT_EQ(r2.img.lpImage, given) << "delivered in the buffer given back";
    ASSERT_EQ(r2.img.tImageSize, 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r2.img.lpImage[i], static_cast<unsigned char>(~page[8 + i]));
    // A larger result than the kept buffer gets a new one; a buffer given
    // back and never used again is freed at the end of the scan.
    ReturnFilterBuffer(r2.img.lpImage, static_cast<unsigned long>(r2.img.tImageSize));
    std::vector<unsigned char> big = randomBytes(32, 8);
    Page q(16, 16, 1, 1, 1, 1, 300);
    q.info.NormalFilterInfo.bInverse = 1;
    CallResult r3 = bandCall(q, big.data(), 16, 1);
    ASSERT_EQ(r3.rtn, RTN_OK);
    EXPECT_NE(r3.img.lpImage, given);
    std::free(r3.img.lpImage);
    bandCall(q, nullptr, 0, 3);
}

// ---- the binarized page leaves in the buffer it was made in -----------------------

namespace {

// The allocation of the buffers that leave the module, watched: how many
// were made and the last one, so that a test can tell a result made in its
// own buffer from a copy.
struct ResultAllocations {
    static long count;
    static void* last;
    static void* allocate(std::size_t n) {
        ++count;
        last = std::malloc(n);
        return last;
    }
    void* (*saved)(std::size_t);
    ResultAllocations() : saved(Lib::CImgResultScope::s_Allocate) {
        count = 0;
        last = nullptr;
        Lib::CImgResultScope::s_Allocate = allocate;
    }
    ~ResultAllocations() { Lib::CImgResultScope::s_Allocate = saved; }
};
long ResultAllocations::count = 0;
void* ResultAllocations::last = nullptr;

// A page in bands and an empty last call, with the result of every call
// given back to the module as the worker does; the joined bytes and the
// buffer of the page's result.
struct GivenBackRun {
    RTN rtn = RTN_OK;
    std::vector<unsigned char> out;
    unsigned char* resultBuffer = nullptr;
};

GivenBackRun runPageGivingBack(Page& p, std::vector<unsigned char>& page, long bandLines) {
    GivenBackRun run;
    auto take = [&](CallResult& r) {
        if (r.rtn != RTN_OK) run.rtn = r.rtn;
        if (!r.img.lpImage) return;
        run.out.insert(run.out.end(), r.img.lpImage, r.img.lpImage + r.img.tImageSize);
        run.resultBuffer = r.img.lpImage;
        ReturnFilterBuffer(r.img.lpImage, static_cast<unsigned long>(r.img.tImageSize));
    };
    for (long y = 0; y < p.lines; y += bandLines) {
        CallResult r = bandCall(p, page.data() + y * p.sync(), std::min(bandLines, p.lines - y), y == 0 ? 1 : 2);
        take(r);
    }
    CallResult end = bandCall(p, nullptr, 0, 3);
    take(end);
    return run;
}

}  // namespace

TEST_F(FlatBuffers, BinarizedPagesOfDifferentSizesLeaveInTheBufferTheyWereMadeIn) {
    // One module, pages smaller and larger than the one before; each result
    // is the bare binarization of its page, made in the buffer handed back:
    // the one given back when it holds the page, else one new buffer.
    struct Case {
        long w, h, bandLines;
        bool fitsGivenBack;
    };
    const Case cases[] = {
        {640, 400, 128, false},  // the first page: a new buffer
        {320, 250, 64, true},    // smaller: the first page's buffer again
        {1100, 700, 256, false}, // larger: a new buffer
        {1100, 700, 300, true},  // the same size in other bands
        {97, 33, 16, true},      // a line not a whole number of bytes
    };
    ResultAllocations watch;
    unsigned char* before = nullptr;
    unsigned seed = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        Page p(c.w, c.h, 8, 1, 1, 1, 600);
        p.clarex();
        std::vector<unsigned char> page = strokePage(c.w, c.h, seed++);
        const long made = ResultAllocations::count;
        GivenBackRun run = runPageGivingBack(p, page, c.bandLines);
        ASSERT_EQ(run.rtn, RTN_OK);
        EXPECT_EQ(run.out, bareBinarized(page, c.w, c.h, 600));
        if (c.fitsGivenBack) {
            EXPECT_EQ(ResultAllocations::count, made) << "no buffer made";
            EXPECT_EQ(run.resultBuffer, before) << "the result was made in the buffer given back";
        } else {
            EXPECT_EQ(ResultAllocations::count, made + 1) << "one buffer made: no copy of the result";
            EXPECT_EQ(static_cast<void*>(run.resultBuffer), ResultAllocations::last);
        }
        before = run.resultBuffer;
    }
}

TEST_F(FlatBuffers, BinarizedPageIsNotCopiedOutOfASecondOneBitPage) {
    // A caller that frees each result: every page gets one new buffer, the
    // one the binarization wrote, and the module keeps nothing but the
    // collected gray page (a 1-bit image of the module's own, copied out,
    // would be kept beside it).
    const long w = 1200, h = 800;  // 1-bit page of 120000 bytes, above the store's threshold
    Page p(w, h, 8, 1, 1, 1, 400);
    p.clarex();
    std::vector<unsigned char> page = strokePage(w, h, 31);
    const std::vector<unsigned char> want = bareBinarized(page, w, h, 400);
    ResultAllocations watch;
    for (int i = 0; i < 2; ++i) {
        PageRun run = runPage(p, page, 300);
        ASSERT_EQ(run.rtn, RTN_OK);
        EXPECT_EQ(run.out, want);
        EXPECT_EQ(ResultAllocations::count, i + 1);
        EXPECT_EQ(store().spareCount(), 1u);
        EXPECT_EQ(store().spareBytes(), static_cast<Zel::DWORD>(w * h)) << "only the gray page is kept";
    }
}

TEST_F(FlatBuffers, RefusedClarexBandsGetTheirStatusAndNoResultBuffer) {
    struct Case {
        const char* what;
        long bps, dpi;
        bool refusedAtFirst;  // else only when the page is binarized
    };
    const Case cases[] = {
        {"unadmitted resolution", 8, 250, true},
        {"a 1-bit page to binarize", 1, 600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultAllocations watch;
        Page p(64, 32, c.bps, 1, 1, 1, c.dpi);
        p.clarex();
        std::vector<unsigned char> page = randomBytes(static_cast<std::size_t>(p.sync() * p.lines), 12);
        CallResult first = bandCall(p, page.data(), 32, 1);
        EXPECT_EQ(first.rtn, c.refusedAtFirst ? RTN_PAR : RTN_OK);
        EXPECT_EQ(first.img.lpImage, nullptr) << "refused, or collected";
        CallResult end = bandCall(p, nullptr, 0, 3);
        EXPECT_EQ(end.rtn, RTN_PAR);
        EXPECT_EQ(end.img.lpImage, nullptr);
        EXPECT_EQ(ResultAllocations::count, 0);
    }
    // And the module binarizes the next page as ever.
    Page p(200, 120, 8, 1, 1, 1, 600);
    p.clarex();
    std::vector<unsigned char> page = strokePage(200, 120, 13);
    PageRun run = runPage(p, page, 50);
    ASSERT_EQ(run.rtn, RTN_OK);
    EXPECT_EQ(run.out, bareBinarized(page, 200, 120, 600));
}

// ---- the store and the band list on their own ----------------------------------

TEST(BufferStore, TakesTheClosestSpareNoMoreThanAQuarterLarger) {
    Lib::CImgBufferStore s;
    Zel::BYTE* a = new Zel::BYTE[100];
    Zel::BYTE* b = new Zel::BYTE[120];
    ASSERT_TRUE(s.keep(a, 100));
    ASSERT_TRUE(s.keep(b, 120));
    EXPECT_EQ(s.spareBytes(), 220u);
    EXPECT_EQ(s.take(130), nullptr);   // none large enough
    EXPECT_EQ(s.take(90), a);          // 100 is the closest fit
    EXPECT_EQ(s.take(90), nullptr);    // 120 is more than a quarter above 90
    Zel::DWORD size = 0;
    EXPECT_EQ(s.take(50, &size, true), b) << "a growing buffer takes any larger spare";
    EXPECT_EQ(size, 120u);
    EXPECT_EQ(s.spareCount(), 0u);
    delete[] a;
    delete[] b;
    // No more than kMaxSpares are kept; the rest are the caller's to free.
    std::vector<Zel::BYTE*> many;
    for (std::size_t i = 0; i <= Lib::CImgBufferStore::kMaxSpares; ++i) {
        many.push_back(new Zel::BYTE[8]);
        if (!s.keep(many.back(), 8)) delete[] many.back();
    }
    EXPECT_EQ(s.spareCount(), Lib::CImgBufferStore::kMaxSpares);
    s.release();
    EXPECT_EQ(s.spareCount(), 0u);
}

TEST(BufferStore, ImagesUseTheStoreOnlyInsideAScope) {
    Lib::CImgBufferStore s;
    const long w = 512, h = 256;  // 128 KiB, above the threshold
    Zel::BYTE* first;
    {
        Lib::CImgBufferScope scope(s);
        Lib::CImg img;
        ASSERT_TRUE(img.createImage(w, h, 8, 1, 0, 300, 300));
        first = img.getImage();
        EXPECT_EQ(s.freshAllocations(), 1u);
    }
    EXPECT_EQ(s.spareCount(), 1u) << "released into the store";
    {
        Lib::CImgBufferScope scope(s);
        Lib::CImg img;
        ASSERT_TRUE(img.createImage(w, h, 8, 1, 0, 300, 300));
        EXPECT_EQ(img.getImage(), first);
        EXPECT_EQ(img.getImage()[w * h - 1], 0) << "zero-filled as a new buffer";
        EXPECT_EQ(s.freshAllocations(), 1u);
        // Small images never go through the store.
        Lib::CImg small;
        ASSERT_TRUE(small.createImage(8, 8, 8, 1, 0, 300, 300));
    }
    EXPECT_EQ(s.spareCount(), 1u);
    {
        // Outside a scope: plain allocations, nothing kept.
        Lib::CImg img;
        ASSERT_TRUE(img.createImage(w, h, 8, 1, 0, 300, 300));
    }
    EXPECT_EQ(s.spareCount(), 1u);
    EXPECT_EQ(s.freshAllocations(), 1u);
}

TEST(ImgList, ReservesTheAnnouncedPageOnceAndGrowsForALongerOne) {
    auto band = [](long lines, unsigned char v) {
        Lib::CImg img;
        img.createImage(10, lines, 8, 1, 0, 300, 300);
        std::memset(img.getImage(), v, img.getImageSize());
        return img;
    };
    Lib::CImgList list;
    list.expectLines(6);
    Lib::CImg a = band(2, 1), b = band(3, 2), c = band(4, 3);
    ASSERT_TRUE(list.push(a));
    EXPECT_TRUE(a.isNull()) << "the band is taken";
    EXPECT_EQ(list.capacity(), 60u) << "room for the six announced lines";
    ASSERT_TRUE(list.push(b));
    EXPECT_EQ(list.capacity(), 60u);
    ASSERT_TRUE(list.push(c));  // nine lines: more than announced
    EXPECT_EQ(list.capacity(), 90u) << "grown by half again";
    EXPECT_EQ(list.size(), 3u);
    Lib::CImg page;
    ASSERT_TRUE(list.join(page));
    ASSERT_EQ(page.getHeight(), 9);
    ASSERT_EQ(page.getImageSize(), 90u);
    std::vector<unsigned char> want(90);
    std::memset(want.data(), 1, 20);
    std::memset(want.data() + 20, 2, 30);
    std::memset(want.data() + 50, 3, 40);
    EXPECT_EQ(0, std::memcmp(page.getImage(), want.data(), 90));
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.capacity(), 0u) << "the buffer went to the page";

    // An announcement beyond any plausible page reserves nothing more than
    // the band.
    list.expectLines(0x7fffffffffffL);
    Lib::CImg d = band(2, 4);
    ASSERT_TRUE(list.push(d));
    EXPECT_EQ(list.capacity(), 20u);
    list.clear();
}
