// The edge emphasis step: its records, the band sizes around the library's
// one-line delay, whole pages, line-sequential colour with held lines, the
// step through the flat interface band by band, and an allocation failure.
#include "filters/EmphasisEdge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "../ZelIp/edge_nomem.h"
#include "filters/model/PixamC_VK3300M.h"

using namespace Zel::Pixam;
using Zel::LONG;

namespace {

using Bytes = std::vector<unsigned char>;

// A given seed reproduces the same bytes, so whole-page and banded runs can be compared and a
// failure repeated.
Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(0, 255);
    Bytes b(n);
    for (auto& v : b) v = static_cast<unsigned char>(d(gen));
    return b;
}

// A band of the page's lines first .. first + n - 1 (order 1: planes).
CImg band(const Bytes& page, LONG w, LONG sync, LONG spp, Zel::DWORD order, LONG first, LONG n) {
    CImg img;
    EXPECT_TRUE(img.createImage(w, n, sync, 8, spp, order, 300, 300));
    const LONG lb = order == 1 ? sync * spp : sync;
    std::memcpy(img.getImage(), page.data() + first * lb, static_cast<std::size_t>(n * lb));
    return img;
}

// A null image becomes an empty vector, so a call that gives nothing back can be joined like the
// others.
Bytes bytesOf(const CImg& img) {
    return img.isNull() ? Bytes{} : Bytes(img.getImage(), img.getImage() + img.getImageSize());
}

// The pixel bytes of rows of 'sync' bytes (padding is not the filter's).
Bytes pixelsOnly(const Bytes& b, LONG rowBytes, LONG sync) {
    // Keeps the first rowBytes of each stored row, for instance 9 of 12, so that padding bytes
    // cannot make a comparison fail. An incomplete row at the end is dropped.
    Bytes out;
    for (std::size_t r = 0; r + static_cast<std::size_t>(sync) <= b.size(); r += static_cast<std::size_t>(sync))
        out.insert(out.end(), b.begin() + static_cast<long>(r), b.begin() + static_cast<long>(r) + rowBytes);
    return out;
}

const Zel::Pixam::EMPHASISEDGEINFO kLevel10{16, 10};

// Runs a page band by band through one step object as the chain's holder
// (mode 3) does for bands with pixels; returns the output heights and
// collects the output.
std::vector<LONG> runBands(CEmphasisEdge& f, const Bytes& page, LONG w, LONG sync, LONG spp, Zel::DWORD order,
                           const std::vector<LONG>& sizes, const Zel::Pixam::EMPHASISEDGEINFO& info, Bytes* out) {
    std::vector<LONG> heights;
    LONG first = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        CImg img;
        // A size of 0 leaves the image null, which is how an empty band looks to the step.
        if (sizes[k] > 0) img = band(page, w, sync, spp, order, first, sizes[k]);
        first += sizes[k];
        RTN r;
        // The position in the list chooses the call: the first entry is always the first call,
        // even when it stands alone. A list of one size therefore leaves its page open, with no
        // last call.
        if (k == 0) {
            r = f.setInfoFirst(img, &info);
            // The filter runs only if its setInfo succeeded; otherwise r keeps the error of
            // setInfo for the check below.
            if (r == RTN_OK) r = f.filterFirst(img);
        } else if (k + 1 < sizes.size()) {
            r = f.setInfoMiddle(img, &info);
            if (r == RTN_OK) r = f.filterMiddle(img);
        } else {
            r = f.setInfoLast(img, &info);
            if (r == RTN_OK) r = f.filterLast(img);
        }
        EXPECT_EQ(r, RTN_OK) << "call " << k;
        // The step replaces or resizes the image in place, so the height is read after the call. A
        // null image counts as 0 lines.
        heights.push_back(img.isNull() ? 0 : img.getHeight());
        const Bytes b = bytesOf(img);
        out->insert(out->end(), b.begin(), b.end());
    }
    return heights;
}

// Gives the reference for the band tests: a fresh step filters the page in one call. Nothing may
// be held back here, so height and image size must equal those of the input.
Bytes runWhole(const Bytes& page, LONG w, LONG h, LONG sync, LONG spp, Zel::DWORD order,
               const Zel::Pixam::EMPHASISEDGEINFO& info) {
    CEmphasisEdge f;
    CImg img = band(page, w, sync, spp, order, 0, h);
    EXPECT_EQ(f.setInfo(img, &info), RTN_OK);
    EXPECT_EQ(f.filter(img), RTN_OK);
    EXPECT_EQ(img.getHeight(), h);
    EXPECT_EQ(img.getImageSize(), CImg::calcImageSize(sync, h, spp, order));
    return bytesOf(img);
}

TEST(EmphasisEdgeRecord, RefusesBadRecordsAndLevelZero) {
    CEmphasisEdge f;
    CImg img;
    ASSERT_TRUE(img.createImage(4, 4, 8, 1, 0));
    EXPECT_EQ(f.setInfo(img, nullptr), RTN_PAR);
    // The first record has a valid level and a size one too small, the second the right size and
    // level 0, so each refusal has a single cause.
    const Zel::Pixam::EMPHASISEDGEINFO small{15, 2}, zero{16, 0};
    EXPECT_EQ(f.setInfo(img, &small), RTN_PAR);
    EXPECT_EQ(f.setInfo(img, &zero), RTN_PAR);
    EXPECT_EQ(f.setInfoFirst(img, &zero), RTN_PAR);
    // Level 0 is refused where a page starts, but the middle and last calls let the same record
    // through.
    EXPECT_EQ(f.setInfoMiddle(img, &zero), RTN_OK);
    EXPECT_EQ(f.setInfoLast(img, &zero), RTN_OK);
    EXPECT_STREQ(f.getName(), "EmphasisEdge");
}

// setInfoFirst lets a level through that it does not know, and the error appears only when the
// first band is filtered. The image must still have its 4 lines after the failure.
TEST(EmphasisEdgeRecord, UnknownLevelFailsAtTheFirstBand) {
    CEmphasisEdge f;
    CImg img;
    ASSERT_TRUE(img.createImage(4, 4, 8, 1, 0));
    const Zel::Pixam::EMPHASISEDGEINFO odd{16, 0x999};
    ASSERT_EQ(f.setInfoFirst(img, &odd), RTN_OK);
    EXPECT_EQ(f.filterFirst(img), RTN_PAR);
    EXPECT_EQ(img.getHeight(), 4);
}

TEST(EmphasisEdgeBands, ThreeBandsComeOutOneLineLateAndEqualTheWholePage) {
    // A width of 9 in rows of 12 bytes leaves 3 bytes of padding, hence the comparison through
    // pixelsOnly.
    const LONG w = 9, sync = 12;
    const Bytes page = randomBytes(static_cast<std::size_t>(sync * 90), 3);
    const Bytes whole = runWhole(page, w, 90, sync, 1, 0, kLevel10);
    CEmphasisEdge f;
    Bytes out;
    // A line needs the one below it, so the last line of a band waits for the next call. The first
    // call gives 30 - 1 = 29 lines, the second the held line and 29 of its own, the last the held
    // line and its full 30. Together that is 90 again.
    EXPECT_EQ(runBands(f, page, w, sync, 1, 0, {30, 30, 30}, kLevel10, &out), (std::vector<LONG>{29, 30, 31}));
    EXPECT_EQ(pixelsOnly(out, w, sync), pixelsOnly(whole, w, sync));
    // A pass-through level keeps every band's size.
    Bytes copy;
    CEmphasisEdge g;
    const Zel::Pixam::EMPHASISEDGEINFO level1{16, 1};
    // Level 1 changes no pixel and needs no neighbours, so nothing is held.
    EXPECT_EQ(runBands(g, page, w, sync, 1, 0, {30, 30, 30}, level1, &copy), (std::vector<LONG>{30, 30, 30}));
    EXPECT_EQ(pixelsOnly(copy, w, sync), pixelsOnly(page, w, sync));
}

TEST(EmphasisEdgeBands, AnEmptyLastBandStillYieldsTheHeldLine) {
    const LONG w = 6;
    const Bytes page = randomBytes(static_cast<std::size_t>(w * 20), 5);
    const Bytes whole = runWhole(page, w, 20, w, 1, 0, kLevel10);
    CEmphasisEdge f;
    Bytes out;
    // The second call gives 1 held line + 8 - 1 = 8. The empty last call has no pixels of its own
    // and must still produce the one line left over.
    EXPECT_EQ(runBands(f, page, w, w, 1, 0, {12, 8, 0}, kLevel10, &out), (std::vector<LONG>{11, 8, 1}));
    EXPECT_EQ(out, whole);
}

TEST(EmphasisEdgeBands, AOneLineFirstBandIsHeldWhole) {
    const LONG w = 5;
    const Bytes page = randomBytes(static_cast<std::size_t>(w * 10), 6);
    const Bytes whole = runWhole(page, w, 10, w, 1, 0, kLevel10);
    CEmphasisEdge f;
    Bytes out;
    // The only line of the first band has to wait, so that call yields nothing. The second gives 1
    // + 5 - 1 = 5 lines and the last 1 + 4 = 5.
    EXPECT_EQ(runBands(f, page, w, w, 1, 0, {1, 5, 4}, kLevel10, &out), (std::vector<LONG>{0, 5, 5}));
    EXPECT_EQ(out, whole);
}

// The difference is added to the pixel and the sum limited to the byte range: 20 + (40 - 70) is
// below 0 and gives 0, while 60 + (60 - 20) gives 100. Neighbours that do not exist are left out
// of the sum.
TEST(EmphasisEdgeBands, AOneLinePageIsFilteredAlongTheLine) {
    // T = e with the line's own neighbours only: 10 - 20 -> 0; 40 - 70 -> 0; 60 - 20 = 40 -> 100.
    EXPECT_EQ(runWhole({10, 20, 60}, 3, 1, 3, 1, 0, kLevel10), (Bytes{0, 0, 100}));
}

TEST(EmphasisEdgeBands, PagesInARowThroughOneStepStartAfresh) {
    const LONG w = 6;
    const Bytes a = randomBytes(static_cast<std::size_t>(w * 14), 21);
    const Bytes b = randomBytes(static_cast<std::size_t>(w * 9), 22);
    CEmphasisEdge f;
    Bytes outA, outB, outA2;
    runBands(f, a, w, w, 1, 0, {7, 7}, kLevel10, &outA);
    // A page left after its first band: the next page's first band drops it.
    Bytes partial;
    // This page is abandoned after its first band, with a line still held. If the next first call
    // kept that line, outB would have a line too many.
    runBands(f, b, w, w, 1, 0, {5}, kLevel10, &partial);
    runBands(f, b, w, w, 1, 0, {4, 5}, kLevel10, &outB);
    runBands(f, a, w, w, 1, 0, {3, 11}, kLevel10, &outA2);
    EXPECT_EQ(outA, runWhole(a, w, 14, w, 1, 0, kLevel10));
    EXPECT_EQ(outB, runWhole(b, w, 9, w, 1, 0, kLevel10));
    // Page a is cut 7 + 7 the first time and 3 + 11 the second. Equal results show that neither
    // the cut nor the pages in between leave a trace.
    EXPECT_EQ(outA2, outA);
}

TEST(EmphasisEdgeBands, LineSequentialColourGetsItsHeldLinesWithAllPlanes) {
    const LONG w = 5, sync = 6;
    // 16 lines of three rows, each row 5 pixels in 6 bytes, make 288 bytes.
    const Bytes page = randomBytes(static_cast<std::size_t>(3 * sync * 16), 7);
    const Zel::Pixam::EMPHASISEDGEINFO level5{16, 5};
    const Bytes whole = runWhole(page, w, 16, sync, 3, 1, level5);
    CEmphasisEdge f;
    Bytes out;
    // Heights count page lines, not plane rows. A held line is three rows, and a step that kept
    // just one of them would lose bytes, which the size check below would show.
    EXPECT_EQ(runBands(f, page, w, sync, 3, 1, {6, 6, 4}, level5, &out), (std::vector<LONG>{5, 6, 5}));
    EXPECT_EQ(out.size(), whole.size());
    EXPECT_EQ(pixelsOnly(out, w, sync), pixelsOnly(whole, w, sync));
}

TEST(EmphasisEdgeBands, InterleavedColourBandsEqualTheWholePage) {
    // Five pixels of three bytes fill 15 of the 16 bytes in a row, so pixelsOnly is given 3 * w
    // here rather than w.
    const LONG w = 5, sync = 16;
    const Bytes page = randomBytes(static_cast<std::size_t>(sync * 12), 8);
    const Zel::Pixam::EMPHASISEDGEINFO v2{16, 0x202};
    const Bytes whole = runWhole(page, w, 12, sync, 3, 0, v2);
    CEmphasisEdge f;
    Bytes out;
    EXPECT_EQ(runBands(f, page, w, sync, 3, 0, {4, 4, 4}, v2, &out), (std::vector<LONG>{3, 4, 5}));
    EXPECT_EQ(pixelsOnly(out, 3 * w, sync), pixelsOnly(whole, 3 * w, sync));
}

// An image whose record claims lines of 2^39 pixels over a small buffer: the
// library's line buffers cannot be had.
class HugeImage : public CImg {
public:
    // The record agrees with itself: two lines of 2^39 one-byte pixels make 2^40 bytes. Just 64
    // bytes really exist, so the filter has to fail at its line buffers before it touches pixels.
    HugeImage() {
        m_Info.lpImage = new Zel::BYTE[64]();
        m_Info.lWidth = m_Info.lSync = LONG(1) << 39;
        m_Info.lHeight = 2;
        m_Info.tImageSize = std::uint64_t(1) << 40;
        m_Info.lBps = 8;
        m_Info.lSpp = 1;
    }
    // A derived destructor runs before that of its base, so the size is corrected in time.
    ~HugeImage() override {
        // Back to the small buffer it owns before CImg releases it.
        m_Info.tImageSize = 64;
    }
};

TEST(EmphasisEdgeMemory, AnAllocationFailureIsRtnNomemAndTheStepRecovers) {
    CEmphasisEdge f;
    {
        HugeImage huge;
        ASSERT_EQ(f.setInfoFirst(huge, &kLevel10), RTN_OK);
        EXPECT_EQ(f.filterFirst(huge), RTN_NOMEM);
    }
    // The next page starts afresh.
    const Bytes page = randomBytes(4 * 6, 9);
    Bytes out;
    // The same step object is used again after the failure. Heights of 2 and 4 show the normal
    // one-line delay, with nothing left from the failed page.
    EXPECT_EQ(runBands(f, page, 4, 4, 1, 0, {3, 3}, kLevel10, &out), (std::vector<LONG>{2, 4}));
    EXPECT_EQ(out, runWhole(page, 4, 6, 4, 1, 0, kLevel10));
}

// ---- through the flat interface ------------------------------------------------

::IMAGEINFO describe(std::int64_t w, std::int64_t h) {
    ::IMAGEINFO d{};
    d.cbSize = 104;
    d.lWidth = w;
    d.lHeight = h;
    // Rows have no padding, so outputs can be compared as plain bytes in the flat tests.
    d.lSync = w;
    d.lBps = 8;
    d.lSpp = 1;
    d.lXResolution = d.lYResolution = 300;
    return d;
}

struct FlatResult {
    RTN rtn;
    std::int64_t height;
    Bytes pixels;
};

// Makes one flat call: 0 is the whole page, 1 the first band, 2 a middle one and 3 the last. info
// is passed by reference so that the same record serves the calls of a page. px is the function's
// own copy and outlives the call that reads it.
FlatResult flat(int call, ::IMAGEINFO desc, Bytes px, FILTERSIMPLEXINFO& info) {
    // The height follows from the bytes given: 700 bytes in rows of 7 are 100 lines. Empty pixels
    // describe a band with height 0 and a null image.
    desc.lHeight = px.empty() ? 0 : static_cast<std::int64_t>(px.size()) / desc.lSync;
    desc.tImageSize = px.size();
    desc.lpImage = px.empty() ? nullptr : px.data();
    ::IMAGEINFO dst{};
    RTN r = call == 0   ? FilterSimplex(&dst, &desc, &info)
            : call == 1 ? FilterSimplexFirst(&dst, &desc, &info)
            : call == 2 ? FilterSimplexMiddle(&dst, &desc, &info)
                        : FilterSimplexLast(&dst, &desc, &info);
    FlatResult out{r, dst.lHeight, {}};
    if (dst.lpImage) out.pixels.assign(dst.lpImage, dst.lpImage + dst.tImageSize);
    // The returned image belongs to the caller, so it is copied and then freed. When no image came
    // back the pointer is null, which free ignores.
    std::free(dst.lpImage);
    return out;
}

// The image records describe the whole page, also when it is sent in bands. The edge record is
// linked, not copied, so it must live as long as the returned info is used.
FILTERSIMPLEXINFO simplex(const ::IMAGEINFO& page, ::EMPHASISEDGEINFO* edge) {
    FILTERSIMPLEXINFO f{};
    f.ulSize = 360;
    f.ImageInfo[0] = page;
    f.ImageInfo[1] = page;
    init_NORMALFILTERINFO(&f.NormalFilterInfo);
    init_SPECIALFILTERINFO(&f.SpecialFilterInfo);
    f.NormalFilterInfo.pEmphasisEdgeInfo = edge;
    return f;
}

TEST(EmphasisEdgeFlat, AWholePageGivesHandWorkedValues) {
    // Level 10 (T = e) on a 3 x 3 field of 100 with 200 in the middle.
    ::EMPHASISEDGEINFO edge{16, 10};
    const ::IMAGEINFO page = describe(3, 3);
    FILTERSIMPLEXINFO info = simplex(page, &edge);
    // Only direct neighbours count. The centre gives 200 + (800 - 400), limited to 255. An edge
    // pixel has three neighbours and gives 100 + (300 - 400) = 0. A corner touches two pixels of
    // 100 and stays 100, as the 200 lies diagonally from it.
    const FlatResult r = flat(0, page, {100, 100, 100, 100, 200, 100, 100, 100, 100}, info);
    ASSERT_EQ(r.rtn, RTN_OK);
    EXPECT_EQ(r.pixels, (Bytes{100, 0, 100, 0, 255, 0, 100, 0, 100}));
}

TEST(EmphasisEdgeFlat, BandsThroughTheChainAre99_100_101AndEqualTheWholePage) {
    ::EMPHASISEDGEINFO edge{16, 2};
    const ::IMAGEINFO page = describe(7, 300);
    const Bytes px = randomBytes(7 * 300, 10);
    FILTERSIMPLEXINFO info = simplex(page, &edge);
    const FlatResult whole = flat(0, page, px, info);
    ASSERT_EQ(whole.rtn, RTN_OK);
    EXPECT_EQ(whole.height, 300);
    Bytes joined;
    const std::int64_t expect[3] = {99, 100, 101};
    for (int k = 0; k < 3; ++k) {
        // Each slice is 700 bytes, or 100 lines of 7 pixels; k + 1 turns the loop index into the
        // first, middle and last calls.
        const FlatResult r = flat(k + 1, page, Bytes(px.begin() + k * 700, px.begin() + (k + 1) * 700), info);
        ASSERT_EQ(r.rtn, RTN_OK) << k;
        EXPECT_EQ(r.height, expect[k]);
        joined.insert(joined.end(), r.pixels.begin(), r.pixels.end());
    }
    EXPECT_EQ(joined, whole.pixels);
    // With an empty last band the held line comes out at the last call.
    Bytes joined2;
    for (int k = 0; k < 4; ++k) {
        const Bytes b = k < 3 ? Bytes(px.begin() + k * 700, px.begin() + (k + 1) * 700) : Bytes{};
        // The third full band is now a middle call, so it too keeps a line back. The calls yield
        // 99, 100, 100 and 1 lines, and the same info record starts this second page without being
        // rebuilt.
        const FlatResult r = flat(k == 0 ? 1 : k < 3 ? 2 : 3, page, b, info);
        ASSERT_EQ(r.rtn, RTN_OK) << k;
        joined2.insert(joined2.end(), r.pixels.begin(), r.pixels.end());
    }
    EXPECT_EQ(joined2, whole.pixels);
    // The caller's record is left as it was.
    EXPECT_EQ(edge.ulSize, 16u);
    EXPECT_EQ(edge.ulEmphasisLevel, 2u);
}

TEST(EmphasisEdgeFlat, LevelZeroAndUnknownLevelsStopThePageWithRtnPar) {
    const ::IMAGEINFO page = describe(4, 4);
    ::EMPHASISEDGEINFO zero{16, 0}, odd{16, 0x777};
    FILTERSIMPLEXINFO info = simplex(page, &zero);
    EXPECT_EQ(flat(0, page, Bytes(16, 50), info).rtn, RTN_PAR);
    info = simplex(page, &odd);
    // The unknown level is tried with a first band and level 0 with a whole page, so the refusal
    // reaches the flat interface on both routes.
    EXPECT_EQ(flat(1, page, Bytes(16, 50), info).rtn, RTN_PAR);
}

}  // namespace
