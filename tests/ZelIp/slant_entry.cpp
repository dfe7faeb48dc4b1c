// The flat slant and size entry points: commands, error codes, the handle
// after an error status and after running out of memory, the corner order
// of the result and the thresholds taken from the record.
#include "ZelIp/detect/ZelDetectSlantAndSize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tests/ZelIp/slant_support.h"
#include "tests/support/fail_next_alloc.h"  // failNext; replaces operator new

using namespace slanttest;
using Zel::LONG;

namespace {

constexpr std::int32_t kBad = static_cast<std::int32_t>(0x80000008u);
constexpr std::int32_t kBadArg = static_cast<std::int32_t>(0x80000003u);
constexpr std::int32_t kNoMem = static_cast<std::int32_t>(0x80000002u);

std::int32_t call(ZELIMAGEINFO* band, tagSLANTSIZEINFOEX& r, int command) {
    r.lCommand = command;
    return DetectSlantAndSizeEx(band, &r);
}

// Commands 0, 1 (whole page), 5, 4.
tagSLANTSIZEINFOEX detectWhole(Page& pg, tagSLANTSIZEINFOEX r = filterRecord()) {
    ZELIMAGEINFO page = bandOf(pg, 0, pg.height);
    page.lpImage = nullptr;
    EXPECT_EQ(call(&page, r, 0), 0);
    ZELIMAGEINFO band = bandOf(pg, 0, pg.height);
    EXPECT_EQ(call(&band, r, 1), 0);
    EXPECT_EQ(call(nullptr, r, 5), 0);
    EXPECT_EQ(call(nullptr, r, 4), 0);
    EXPECT_EQ(r.hHandle, 0);
    return r;
}

}  // namespace

TEST(SlantEntry, RecordErrorsReturnBadRecordAndChangeNothing) {
    EXPECT_EQ(DetectSlantAndSizeEx(nullptr, nullptr), kBad);
    tagSLANTSIZEINFOEX r = filterRecord();
    r.cbSize = 216;
    EXPECT_EQ(call(nullptr, r, 0), kBad);
    EXPECT_EQ(r.hHandle, 0);
    r = filterRecord();
    for (int command : {1, 2, 3, 5, 6, -1}) {
        const tagSLANTSIZEINFOEX before = r;
        const_cast<tagSLANTSIZEINFOEX&>(before).lCommand = command;
        EXPECT_EQ(call(nullptr, r, command), kBad) << command;
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    }
    // Destroy without a detector is fine.
    EXPECT_EQ(call(nullptr, r, 4), 0);
    EXPECT_EQ(r.hHandle, 0);
}

TEST(SlantEntry, FailedCreateLeavesTheDetectorForTheDestroyCommand) {
    Page pg = makePage(200, 200, uprightDoc);
    struct Case {
        LONG width, xres, yres;
        std::int32_t status;
    } cases[] = {{200, 0, 100, kBadArg}, {200, 100, -3, kBadArg}, {0, 100, 100, kNoMem}};
    for (const Case& c : cases) {
        tagSLANTSIZEINFOEX r = filterRecord();
        ZELIMAGEINFO page = bandOf(pg, 0, 200);
        page.lWidth = c.width;
        page.lXResolution = c.xres;
        page.lYResolution = c.yres;
        EXPECT_EQ(call(&page, r, 0), c.status);
        EXPECT_NE(r.hHandle, 0);
        EXPECT_EQ(call(nullptr, r, 4), 0);
        EXPECT_EQ(r.hHandle, 0);
    }
}

TEST(SlantEntry, LastBandWithoutPixelsSearchesNothing) {
    Page pg = makePage(200, 200, uprightDoc);
    tagSLANTSIZEINFOEX r = filterRecord();
    ZELIMAGEINFO page = bandOf(pg, 0, 200);
    ASSERT_EQ(call(&page, r, 0), 0);
    ZELIMAGEINFO first = bandOf(pg, 0, 150);
    ASSERT_EQ(call(&first, r, 1), 0);
    EXPECT_EQ(call(nullptr, r, 3), 0);
    ZELIMAGEINFO empty = bandOf(pg, 150, 0);
    EXPECT_EQ(call(&empty, r, 3), 0);
    ZELIMAGEINFO noPixels = bandOf(pg, 150, 50);
    noPixels.lpImage = nullptr;
    EXPECT_EQ(call(&noPixels, r, 3), 0);
    ASSERT_EQ(call(nullptr, r, 5), 0);
    // 150 lines: 148 comparisons; the document is found (lines 60..139).
    EXPECT_EQ(r.lRectBottom, 139);
    EXPECT_EQ(r.lRectLeft, 40);
    call(nullptr, r, 4);
}

// A middle band whose depth or plane stride overflows when multiplied is
// passed over like any band the detector cannot read: the result is that of
// the good bands alone.
TEST(SlantEntry, BandWithOverflowingDepthIsPassedOver) {
    Page pg = makePage(200, 200, uprightDoc);
    tagSLANTSIZEINFOEX r = filterRecord();
    ZELIMAGEINFO page = bandOf(pg, 0, 200);
    ASSERT_EQ(call(&page, r, 0), 0);
    ZELIMAGEINFO first = bandOf(pg, 0, 150);
    ASSERT_EQ(call(&first, r, 1), 0);
    ZELIMAGEINFO huge = bandOf(pg, 150, 50);
    huge.lBps = INT64_MAX / 2;
    huge.lSpp = 3;
    EXPECT_EQ(call(&huge, r, 2), 0);
    huge.lBps = 8;
    huge.dwRGBOrder = 1;
    huge.lSync = INT64_MAX / 2;
    EXPECT_EQ(call(&huge, r, 2), 0);
    ASSERT_EQ(call(nullptr, r, 5), 0);
    // As with the first 150 lines alone: the document spans lines 60..139.
    EXPECT_EQ(r.lRectBottom, 139);
    EXPECT_EQ(r.lRectLeft, 40);
    call(nullptr, r, 4);
}

TEST(SlantEntry, UprightResultInPlainCornerOrder) {
    Page pg = makePage(200, 200, uprightDoc);
    const tagSLANTSIZEINFOEX r = detectWhole(pg);
    EXPECT_EQ(r.lLeftTopX, 40);
    EXPECT_EQ(r.lLeftTopY, 60);
    EXPECT_EQ(r.lRightTopX, 159);
    EXPECT_EQ(r.lRightTopY, 60);
    EXPECT_EQ(r.lLeftBottomX, 40);
    EXPECT_EQ(r.lLeftBottomY, 139);
    EXPECT_EQ(r.lRightBottomX, 159);
    EXPECT_EQ(r.lRightBottomY, 139);
    EXPECT_EQ(r.lRectLeft, 40);
    EXPECT_EQ(r.lRectTop, 60);
    EXPECT_EQ(r.lRectRight, 159);
    EXPECT_EQ(r.lRectBottom, 139);
    EXPECT_EQ(r.lSlantX, 1);
    EXPECT_EQ(r.lSlantY, 0);
}

TEST(SlantEntry, SlantedResultWithSlantAboveOneToOneInPlainOrder) {
    Page pg = makePage(200, 200, slantDoc);
    const tagSLANTSIZEINFOEX r = detectWhole(pg);
    EXPECT_EQ(r.lSlantX, 108);
    EXPECT_EQ(r.lSlantY, 27);
    EXPECT_EQ(r.lLeftTopX, 40);
    EXPECT_EQ(r.lLeftTopY, 69);
    EXPECT_EQ(r.lRightTopX, 160);
    EXPECT_EQ(r.lRightTopY, 99);
    EXPECT_EQ(r.lLeftBottomX, 20);
    EXPECT_EQ(r.lLeftBottomY, 150);
    EXPECT_EQ(r.lRightBottomX, 140);
    EXPECT_EQ(r.lRightBottomY, 180);
}

// The same document turned the other way (mirrored left to right): the
// top edge now rises to the right, so its left chain is the longer one and
// the slant is reported with sx < sy (its segments all run 1 column per 4
// lines of the turned edge): the detector's corners are named with the
// quarter-turned order. Mirroring x -> 199 - x maps the
// corners (40,70) (160,100) (20,150) (140,180) to (159,70) (39,100)
// (179,150) (59,180).
TEST(SlantEntry, SlantBelowOneToOneUsesQuarterTurnedCornerOrder) {
    Page pg = makePage(200, 200, [](long x, long y) { return slantDoc(199 - x, y); });
    // The background alternation is mirrored too, which does not matter.
    const tagSLANTSIZEINFOEX r = detectWhole(pg);
    EXPECT_GT(r.lSlantX, 0);
    EXPECT_EQ(r.lSlantY, 4 * r.lSlantX);
    EXPECT_LT(r.lLeftTopX, r.lRightTopX);
    EXPECT_LT(r.lLeftTopY, r.lLeftBottomY);
    EXPECT_NEAR(r.lLeftTopX, 39, 1);
    EXPECT_NEAR(r.lLeftTopY, 100, 1);
    EXPECT_NEAR(r.lRightTopX, 159, 1);
    EXPECT_NEAR(r.lRightTopY, 70, 1);
    EXPECT_NEAR(r.lLeftBottomX, 59, 1);
    EXPECT_NEAR(r.lLeftBottomY, 180, 1);
    EXPECT_NEAR(r.lRightBottomX, 179, 1);
    EXPECT_NEAR(r.lRightBottomY, 150, 1);
}

TEST(SlantEntry, NoEdgeGivesTheDefaultRectangleFromTheMargins) {
    Page pg = makePage(200, 200, [](long, long) { return false; });
    tagSLANTSIZEINFOEX r = filterRecord();
    r.lTopMargin = 4;
    r.lLeftMargin = 6;
    r.lRightMargin = 10;
    r = detectWhole(pg, r);
    EXPECT_EQ(r.lSlantX, 1);
    EXPECT_EQ(r.lSlantY, 0);
    EXPECT_EQ(r.lRectLeft, 6);
    EXPECT_EQ(r.lRectTop, 4);
    EXPECT_EQ(r.lRectRight, 190);
    EXPECT_EQ(r.lRectBottom, 198);
    EXPECT_EQ(r.lLeftTopX, 6);
    EXPECT_EQ(r.lLeftTopY, 4);
    EXPECT_EQ(r.lRightBottomX, 190);
    EXPECT_EQ(r.lRightBottomY, 198);
}

// A faint document (185 on 200, a change of 15): found with threshold 10,
// not with 20. Threshold 0 given as 266 is its low byte 10; -5 the default 10.
TEST(SlantEntry, ThresholdIsTheLowByteOrTheDefault) {
    Page pg = makePage(200, 200, uprightDoc, 1, false, 185);
    struct Case {
        LONG threshold0;
        LONG expectLeft;
    } cases[] = {{10, 40}, {266, 40}, {-5, 40}, {20, 0}, {(LONG(1) << 32) | 20, 0}};
    for (const Case& c : cases) {
        tagSLANTSIZEINFOEX r = filterRecord();
        r.lThreshold0 = c.threshold0;
        r.lThreshold1 = 10;
        r = detectWhole(pg, r);
        EXPECT_EQ(r.lRectLeft, c.expectLeft) << c.threshold0;
    }
}

TEST(SlantEntry, OutOfMemoryDestroysTheDetectorAndClearsTheHandle) {
    Page pg = makePage(200, 200, uprightDoc);
    // At create.
    {
        tagSLANTSIZEINFOEX r = filterRecord();
        ZELIMAGEINFO page = bandOf(pg, 0, 200);
        failNext = true;
        EXPECT_THROW(call(&page, r, 0), std::bad_alloc);
        EXPECT_EQ(r.hHandle, 0);
    }
    // At the result: the working lists of the result stage.
    {
        tagSLANTSIZEINFOEX r = filterRecord();
        ZELIMAGEINFO page = bandOf(pg, 0, 200);
        ASSERT_EQ(call(&page, r, 0), 0);
        ASSERT_EQ(call(&page, r, 1), 0);
        failNext = true;
        EXPECT_THROW(call(nullptr, r, 5), std::bad_alloc);
        failNext = false;
        EXPECT_EQ(r.hHandle, 0);
        EXPECT_EQ(call(nullptr, r, 5), kBad);
    }
}

TEST(SlantEntryShort, ShortRecordUsesDefaultsAndItsOwnSizeCheck) {
    Page pg = makePage(200, 200, slantDoc);
    tagSLANTSIZEINFO r;
    std::memset(&r, 0, sizeof r);
    r.cbSize = 280;
    EXPECT_EQ(DetectSlantAndSize(nullptr, &r), kBad);
    r.cbSize = sizeof r;
    r.lRef1X = r.lRef1Y = r.lRef2X = r.lRef2Y = -1;
    ZELIMAGEINFO page = bandOf(pg, 0, 200);
    r.lCommand = 0;
    ASSERT_EQ(DetectSlantAndSize(&page, &r), 0);
    r.lCommand = 1;
    ASSERT_EQ(DetectSlantAndSize(&page, &r), 0);
    r.lCommand = 5;
    ASSERT_EQ(DetectSlantAndSize(nullptr, &r), 0);
    // Default thresholds 10 and 50 find the same edges (changes of 150);
    // the default edge margin (1 mm = 3 pixels) moves the corners inwards.
    EXPECT_EQ(r.lSlantX, 108);
    EXPECT_EQ(r.lSlantY, 27);
    EXPECT_GT(r.lLeftTopY, 69);
    EXPECT_GT(r.lLeftBottomX, 20);
    r.lCommand = 4;
    EXPECT_EQ(DetectSlantAndSize(nullptr, &r), 0);
    EXPECT_EQ(r.hHandle, 0);
}
