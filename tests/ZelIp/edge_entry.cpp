// The edge entry points: record sizes, the factory, line accounting over
// strips, error codes, the last-error value, refused buffers and the
// allocation failure.
#include "ZelIp/EdgeFunc.h"

#include <gtest/gtest.h>

#include <new>

#include "ZelIp/CImgInf.h"
#include "edge_support.h"

#include "edge_nomem.h"

using namespace edgetest;

namespace {

// The record describes the pixels in px, so px has to be declared, and thereby built, before rec.
// Lines have no padding: sync is w * spp. Many tests copy rec as the destination, which makes the
// call filter in place.
struct Page {
    Bytes px;
    ZELIMAGEINFO rec;
    Page(std::int64_t w, std::int64_t h, std::int64_t spp = 1, unsigned seed = 1)
        : px(randomBytes(static_cast<std::size_t>(w * h * spp), seed)),
          rec(record(px, w, h, w * spp, spp == 3 ? kInterleaved : kGray)) {}
};

// Kinds 0 and 1 share the gray levels, 5 is interleaved and 3 line-sequential; 2, 4 and 7 have no
// classes. A level counts only within its kind: 10 is made for gray but not for interleaved.
TEST(EdgeCreate, FactoryTableGivesTheClassOfKindAndLevel) {
    struct Case {
        Zel::DWORD kind;
        std::int64_t level;
        bool made;
    } cases[] = {{0, 1, true},     {1, 9, true},     {1, 10, true},     {1, 0x401, true}, {1, 0xC05, true},
                 {1, 11, false},   {1, 0x201, false}, {1, 0x406, false}, {5, 1, true},     {5, 0x205, true},
                 {5, 6, false},    {5, 10, false},    {3, 1, true},      {3, 5, true},     {3, 6, false},
                 {3, 0x201, false}, {2, 1, false},    {4, 1, false},     {7, 1, false}};
    for (const Case& c : cases) {
        tagEDGEINFO e = edgeInfo(c.level, c.kind);
        CEdgeFunc* f = EdgeFuncCreate(&e);
        EXPECT_EQ(f != nullptr, c.made) << "kind " << c.kind << " level " << c.level;
        // On failure f is null, so this also checks that the kind code passed in the handle field
        // has been replaced by null.
        EXPECT_EQ(e.handle, f);
        EdgeFuncRelease(&e);
    }
    tagEDGEINFO e = edgeInfo(1, kEdgeKindGray);
    EXPECT_TRUE(dynamic_cast<CEdgeFunc1*>(EdgeFuncCreate(&e)));
    // The release has to come before e is overwritten, since the record holds the pointer to the
    // object.
    EdgeFuncRelease(&e);
    e = edgeInfo(0x204, kEdgeKindInterleaved);
    EXPECT_TRUE(dynamic_cast<CEdgeFuncColorRGB1*>(EdgeFuncCreate(&e)));
    EdgeFuncRelease(&e);
    e = edgeInfo(4, kEdgeKindLineSequential);
    EXPECT_TRUE(dynamic_cast<CEdgeFuncColor*>(EdgeFuncCreate(&e)));
    EdgeFuncRelease(&e);
}

TEST(EdgeCreate, AnObjectAlreadyInHandleIsReturnedAndNothingIsMade) {
    tagEDGEINFO e = edgeInfo(2, kEdgeKindGray);
    CEdgeFunc* f = EdgeFuncCreate(&e);
    ASSERT_NE(f, nullptr);
    // Changing the level has no effect once an object exists: the one in the handle is given back
    // until it is released.
    e.level = 0x401;
    EXPECT_EQ(EdgeFuncCreate(&e), f);
    EXPECT_EQ(e.handle, f);
    EdgeFuncRelease(&e);
}

TEST(EdgeCreate, LeavesTheLastErrorAloneAndNeedsTheFullRecord) {
    // Creation is the exception here: release and the strip calls reset the last error to 0, while
    // the factory keeps the 7.
    IpSetLastError(7);
    tagEDGEINFO e = edgeInfo(2, kEdgeKindGray);
    ASSERT_NE(EdgeFuncCreate(&e), nullptr);
    EXPECT_EQ(IpGetLastError(), 7);
    EdgeFuncRelease(&e);
    // A 20-byte record has no handle: nothing is made or written.
    tagEDGEINFO old = edgeInfo(2, kEdgeKindGray, kEdgeInfoOldSize);
    EXPECT_EQ(EdgeFuncCreate(&old), nullptr);
}

TEST(EdgeRelease, OnAnEmptyRecordOnlyClearsTheLastError) {
    tagEDGEINFO e = edgeInfo(2, kEdgeKindGray);
    e.handle = nullptr;
    // The nonzero value makes the reset visible; it happens even when there is no object to
    // delete.
    IpSetLastError(9);
    EdgeFuncRelease(&e);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(e.handle, nullptr);
    ASSERT_NE(EdgeFuncCreate(&e), nullptr);
    EdgeFuncRelease(&e);
    EXPECT_EQ(e.handle, nullptr);
    IpSetLastError(9);
    EdgeFuncRelease(&e);  // second release
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(e.handle, nullptr);
}

TEST(EdgeRelease, AKindCodeInHandleIsClearedNotDeleted) {
    // Before creation the handle field carries a small kind code instead of a pointer. Release has
    // to tell the two apart, because deleting the code as an address would crash.
    tagEDGEINFO e = edgeInfo(2, kEdgeKindInterleaved);
    EdgeFuncRelease(&e);
    EXPECT_EQ(e.handle, nullptr);
}

TEST(EdgeStart, WrongRecordSizesFailEveryStripCall) {
    Page p(4, 4);
    ZELIMAGEINFO d = p.rec;
    // The full record has 32 bytes, so 31 is the nearest size that fails. The last error is
    // cleared even though the call is refused, and the line count stays at 0.
    for (Zel::DWORD size : {0u, 8u, 24u, 31u}) {
        tagEDGEINFO e = edgeInfo(2, kEdgeKindGray, size);
        IpSetLastError(3);
        EXPECT_EQ(EdgeFuncStart(&d, &p.rec, &e), -1) << size;
        EXPECT_EQ(IpGetLastError(), 0);
        EXPECT_EQ(EdgeFuncCont(&d, &p.rec, &e), -1) << size;
        EXPECT_EQ(EdgeFuncFinish(&d, &p.rec, &e), -1) << size;
        EXPECT_EQ(EdgeFuncImage(&d, &p.rec, &e), -1) << size;
        EXPECT_EQ(e.lines, 0);
    }
}

TEST(EdgeStart, SizeAbove32BehavesAs32) {
    // Both pages use seed 4 and so start out identical; after filtering in place, any difference
    // could only come from the record size.
    Page a(5, 6, 1, 4), b(5, 6, 1, 4);
    tagEDGEINFO e32 = edgeInfo(10, kEdgeKindGray), e33 = edgeInfo(10, kEdgeKindGray, 33);
    ZELIMAGEINFO da = a.rec, db = b.rec;
    ASSERT_EQ(EdgeFuncImage(&da, &a.rec, &e32), 0);
    ASSERT_EQ(EdgeFuncImage(&db, &b.rec, &e33), 0);
    EXPECT_EQ(a.px, b.px);
    EXPECT_EQ(e33.handle, nullptr);
}

TEST(EdgeStart, MakesTheObjectFromTheSourceSamplesWhenHandleIsNull) {
    Page p(4, 3);
    ZELIMAGEINFO d = p.rec;
    tagEDGEINFO e = edgeInfo(3, 0);
    // With neither object nor kind code in the handle, Start takes the kind from the source, here
    // one sample and therefore gray.
    e.handle = nullptr;
    ASSERT_EQ(EdgeFuncStart(&d, &p.rec, &e), 0);
    EXPECT_TRUE(dynamic_cast<CEdgeFunc3*>(e.handle));
    // The last line of a strip cannot be filtered until the line below it is known, so 3 lines go
    // in and 2 come out. The lines field counts those taken in, not those written.
    EXPECT_EQ(d.lHeight, 2);
    EXPECT_EQ(e.lines, 3);
    EdgeFuncRelease(&e);
}

TEST(EdgeStart, AColourOnlyLevelOnAGrayPageFailsWithoutObject) {
    Page p(4, 3);
    ZELIMAGEINFO d = p.rec;
    tagEDGEINFO e = edgeInfo(0x201, 0);
    e.handle = nullptr;
    EXPECT_EQ(EdgeFuncStart(&d, &p.rec, &e), -1);
    EXPECT_EQ(e.handle, nullptr);
}

TEST(EdgeStart, UnknownInterleavedLevelRetriesAsLineSequentialAndFails) {
    Page p(4, 3, 3);
    ZELIMAGEINFO d = p.rec;
    tagEDGEINFO e = edgeInfo(6, kEdgeKindInterleaved);
    EXPECT_EQ(EdgeFuncCreate(&e), nullptr);
    // The failed creation has left the handle null, so this call chooses by the source's three
    // samples; the next case starts with the kind code still in place.
    EXPECT_EQ(EdgeFuncStart(&d, &p.rec, &e), -1);
    EXPECT_EQ(e.handle, nullptr);
    // A kind code still in the record: tried, then the source's kind.
    e = edgeInfo(6, kEdgeKindInterleaved);
    EXPECT_EQ(EdgeFuncStart(&d, &p.rec, &e), -1);
    EXPECT_EQ(e.handle, nullptr);
    e = edgeInfo(0x201, kEdgeKindInterleaved);
    EXPECT_EQ(EdgeFuncStart(&d, &p.rec, &e), 0);
    EXPECT_TRUE(dynamic_cast<CEdgeFuncColorV2RGB1*>(e.handle));
    EdgeFuncRelease(&e);
    // A gray-only level with the interleaved kind: neither kind 5 nor kind 3
    // has it.
    e = edgeInfo(0xC01, kEdgeKindInterleaved);
    EXPECT_EQ(EdgeFuncStart(&d, &p.rec, &e), -1);
    EXPECT_EQ(e.handle, nullptr);
}

// Only Start and the whole-image call make an object. Cont and Finish fail without one, yet they
// still clear the last error.
TEST(EdgeCont, WithoutObjectFailsAndFiltersNothing) {
    Page p(4, 3);
    const Bytes before = p.px;
    ZELIMAGEINFO d = p.rec;
    tagEDGEINFO e = edgeInfo(10, kEdgeKindGray);
    e.handle = nullptr;
    IpSetLastError(4);
    EXPECT_EQ(EdgeFuncCont(&d, &p.rec, &e), -1);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(EdgeFuncFinish(&d, &p.rec, &e), -1);
    EXPECT_EQ(p.px, before);
}

TEST(EdgeCont, ANegativeLineCountDuringTheStartStartsThePageOver) {
    Page p(4, 1), q(4, 3);
    ZELIMAGEINFO d = p.rec;
    tagEDGEINFO e = edgeInfo(10, kEdgeKindGray);
    ASSERT_EQ(EdgeFuncStart(&d, &p.rec, &e), 0);  // one line seen
    EXPECT_EQ(e.lines, 1);
    // A negative count marks a new page. Had the strip been a continuation, the held line would
    // have come out too, giving 3 lines; as a first strip it gives 2, and the count restarts from
    // 0 to reach 3.
    e.lines = -5;
    d = q.rec;
    ASSERT_EQ(EdgeFuncCont(&d, &q.rec, &e), 0);
    EXPECT_EQ(d.lHeight, 2);  // a first strip again: one line held
    EXPECT_EQ(e.lines, 3);
    EdgeFuncRelease(&e);
}

struct Accounting {
    std::int64_t level;
    std::vector<std::int64_t> out;
};

class LineAccounting : public ::testing::TestWithParam<Accounting> {};

// Filters that need the line below run one line late: 40 in gives 39 out, the next strip writes
// the held line and 39 of its own, and the last writes the held line and its 20. The pass-through
// level 1 holds nothing back. Either way the sum is 100.
TEST_P(LineAccounting, HundredLinesInStripsOf40_40_20) {
    Bytes page = randomBytes(8 * 100, 5);
    const auto written = filterInStrips(page, 8, 100, 8, kGray, GetParam().level, {40, 40, 20});
    EXPECT_EQ(written, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Classes, LineAccounting,
                         ::testing::Values(Accounting{10, {39, 40, 21}}, Accounting{0x403, {39, 40, 21}},
                                           Accounting{1, {40, 40, 20}}));

TEST(EdgeFinish, DeletesTheObjectAndCountsTheLines) {
    Page p(4, 5);
    Bytes out(4 * 6);
    ZELIMAGEINFO d = record(out, 4, 5, 4, kGray);
    tagEDGEINFO e = edgeInfo(10, kEdgeKindGray);
    ASSERT_EQ(EdgeFuncStart(&d, &p.rec, &e), 0);
    EXPECT_EQ(d.lHeight, 4);
    EXPECT_EQ(e.lines, 5);
    ZELIMAGEINFO s = p.rec;
    s.lHeight = 1;  // one more line, the page's last
    // The finishing destination needs two lines, the held one and the last one, although the
    // source strip has only one.
    ZELIMAGEINFO d2 = record(out, 4, 2, 4, kGray);
    IpSetLastError(6);
    ASSERT_EQ(EdgeFuncFinish(&d2, &s, &e), 0);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(e.handle, nullptr);
    EXPECT_EQ(e.lines, 6);
    EXPECT_EQ(d2.lHeight, 2);  // as given
    EXPECT_EQ(EdgeFuncFinish(&d2, &s, &e), -1);  // object gone
}

TEST(EdgeRefusal, BuffersThatCannotHoldTheStripAreRefused) {
    Page p(6, 4);
    tagEDGEINFO e = edgeInfo(10, kEdgeKindGray);
    ZELIMAGEINFO s = p.rec, d = p.rec;
    // Four lines of 6 bytes need 24, and 23 are offered.
    s.tImageSize -= 1;  // one byte short of four lines
    EXPECT_EQ(EdgeFuncStart(&d, &s, &e), -1);
    s = p.rec;
    s.lSync = 5;  // lines shorter than the width
    EXPECT_EQ(EdgeFuncStart(&d, &s, &e), -1);
    s = p.rec;
    s.lpImage = nullptr;
    EXPECT_EQ(EdgeFuncStart(&d, &s, &e), -1);
    s = p.rec;
    // Room is required for the full strip, 24 bytes, even though a first strip writes one line
    // fewer.
    d.tImageSize = 6 * 3;  // destination of three lines for a strip of four
    EXPECT_EQ(EdgeFuncStart(&d, &s, &e), -1);
    d = p.rec;
    // The refusals leave the record usable: the same e now starts properly with correct buffers.
    ASSERT_EQ(EdgeFuncStart(&d, &s, &e), 0);
    // A later strip of another width: the line buffers were made for 6.
    Bytes wide(8 * 2);
    ZELIMAGEINFO w = record(wide, 8, 2, 8, kGray);
    EXPECT_EQ(EdgeFuncCont(&w, &w, &e), -1);
    // A finishing destination without room for the held line.
    Bytes one(6);
    // One new line and the held line need 12 bytes, but there are 6. The refused Finish keeps the
    // object, so the caller still has to release it.
    ZELIMAGEINFO d1 = record(one, 6, 1, 6, kGray);
    ZELIMAGEINFO s1 = p.rec;
    s1.lHeight = 1;
    EXPECT_EQ(EdgeFuncFinish(&d1, &s1, &e), -1);
    EXPECT_NE(e.handle, nullptr);
    EdgeFuncRelease(&e);
    // Line-sequential: three planes of lSync a line.
    Bytes planes(3 * 4 * 2 - 1);
    ZELIMAGEINFO ls = record(planes, 4, 2, 4, kPlanes);
    tagEDGEINFO c = edgeInfo(3, kEdgeKindLineSequential);
    EXPECT_EQ(EdgeFuncStart(&ls, &ls, &c), -1);
    EdgeFuncRelease(&c);
}

TEST(EdgeImage, ImageClearsTheLastErrorAndSetsTheHeight) {
    Page p(5, 4);
    Bytes out(5 * 4);
    // The height passed in is 0, so room is judged by tImageSize, set to the 20 bytes that four
    // lines of 5 need. No line is held back, as the whole page is one call.
    ZELIMAGEINFO d = record(out, 5, 0, 5, kGray);  // height set by the call
    d.tImageSize = out.size();
    tagEDGEINFO e = edgeInfo(2, kEdgeKindGray);
    IpSetLastError(11);
    ASSERT_EQ(EdgeFuncImage(&d, &p.rec, &e), 0);
    EXPECT_EQ(IpGetLastError(), 0);
    EXPECT_EQ(d.lHeight, 4);
    EXPECT_EQ(e.handle, nullptr);
}

TEST(EdgeAllocation, FailureLeavesAsBadAllocAndTheRecordKeepsItsObject) {
    // A record that claims lines of 2^39 pixels: the line buffers cannot be
    // had, and no pixel is read before they are.
    Bytes small(64);
    // The claimed size agrees with the claimed line length, so the size checks pass and the
    // allocation is reached; only 64 bytes really exist behind it.
    ZELIMAGEINFO s = record(small, std::int64_t(1) << 39, 1, std::int64_t(1) << 39, kGray);
    s.tImageSize = std::uint64_t(1) << 39;
    ZELIMAGEINFO d = s;
    tagEDGEINFO e = edgeInfo(10, kEdgeKindGray);
    EXPECT_THROW(EdgeFuncStart(&d, &s, &e), std::bad_alloc);
    // The object was stored in the record before the exception left Start, so it still belongs to
    // the caller and leaks unless released.
    ASSERT_NE(e.handle, nullptr);
    EdgeFuncRelease(&e);
    EXPECT_EQ(e.handle, nullptr);
}

}  // namespace
