// Slant functions: short-run removal, median filter of edge profiles, hull
// points and line crossings, checked against values worked out by hand.
#include "ZelIp/detect/slant_fnc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using Zel::LONG;

// A run ends at -1 or at the end of the array: the final 9, 9 has no -1 behind it and must still
// be cleared. With a limit of 3 the two runs of length 2 go and the four 7s stay.
TEST(SlantShortRuns, RunsUpToMaxLenAreClearedIncludingTheRunAtTheEnd) {
    std::vector<LONG> v = {-1, 5, 5, -1, 7, 7, 7, 7, -1, 9, 9};
    remove_short_segment(v.data(), v.size(), 3);
    EXPECT_EQ(v, (std::vector<LONG>{-1, -1, -1, -1, 7, 7, 7, 7, -1, -1, -1}));
}

TEST(SlantShortRuns, RunOfExactlyMaxLenIsClearedAndOneLongerStays) {
    std::vector<LONG> v = {1, 2, 3, -1, 4, 5, 6, 7};
    remove_short_segment(v.data(), v.size(), 3);
    EXPECT_EQ(v, (std::vector<LONG>{-1, -1, -1, -1, 4, 5, 6, 7}));
}

// The padded copy is 1, 1, 9, 2, 2, with each end value repeated once, so the windows (1, 1, 9),
// (1, 9, 2) and (9, 2, 2) give 1, 2, 2.
TEST(SlantMedian, WindowOfThreeUsesPaddedUnfilteredCopy) {
    std::vector<LONG> v = {1, 9, 2};
    revise_median(v.data(), 3, 3);
    EXPECT_EQ(v, (std::vector<LONG>{1, 2, 2}));
}

TEST(SlantMedian, EmptyArrayAndWindowOneChangeNothing) {
    std::vector<LONG> v = {4, -1, 8, 3};
    revise_median(v.data(), 0, 3);
    EXPECT_EQ(v, (std::vector<LONG>{4, -1, 8, 3}));
    revise_median(v.data(), 4, 1);
    EXPECT_EQ(v, (std::vector<LONG>{4, -1, 8, 3}));
}

TEST(SlantMedian, MinusOneEntriesTakePartAsNumbers) {
    // Copy (-1, -1, 5, -1, 6, 6): medians (-1,-1,5)->-1, (-1,5,-1)->-1,
    // (5,-1,6)->5, (-1,6,6)->6.
    std::vector<LONG> v = {-1, 5, -1, 6};
    revise_median(v.data(), 4, 3);
    // The -1 is not skipped as a gap: column 1 loses its 5 and column 2, which was -1, gains one.
    EXPECT_EQ(v, (std::vector<LONG>{-1, -1, 5, 6}));
}

// The pointer names the centre of the window, not its start, so the caller must own the entries on
// both sides of it.
TEST(SlantMedian, GetMedianOfShortWindowIsTheCentre) {
    const LONG a[] = {9, 1, 7, 3, 5};
    EXPECT_EQ(get_median(a + 2, 2), 7);
    EXPECT_EQ(get_median(a + 2, 5), 5);  // sorted 1 3 5 7 9
    EXPECT_EQ(get_median(a + 1, 3), 7);  // 9 1 7 -> 1 7 9
}

namespace {
// The plain form: the padded copy built in full, each window sorted.
std::vector<LONG> plainMedian(std::vector<LONG> v, LONG range) {
    const LONG n = static_cast<LONG>(v.size());
    // Needs a non-empty v and an odd range. With range / 2 copies at each end, the window starting
    // at work[i] is centred on the old v[i], and the last one ends exactly at the end of work.
    std::vector<LONG> work(static_cast<size_t>(range / 2), v.front());
    work.insert(work.end(), v.begin(), v.end());
    work.insert(work.end(), static_cast<size_t>(range / 2), v.back());
    for (LONG i = 0; i < n; ++i) {
        std::vector<LONG> w(work.begin() + i, work.begin() + i + range);
        std::sort(w.begin(), w.end());
        // Writing into v is harmless here because the windows are read from work, so filtered
        // values never feed later windows.
        v[static_cast<size_t>(i)] = w[static_cast<size_t>(range / 2)];
    }
    return v;
}
}  // namespace

TEST(SlantMedian, MatchesPlainFormOnRandomProfilesAlsoForWindowsWiderThanTheArray) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const LONG n = 1 + static_cast<LONG>(rng() % 20);
        const LONG range = 3 + 2 * static_cast<LONG>(rng() % 25);  // up to 51, often wider than n
        std::vector<LONG> v(static_cast<size_t>(n));
        // Values from -1 to 10 make ties and -1 entries frequent. The fixed seed repeats the same
        // profiles on each run.
        for (auto& x : v) x = static_cast<LONG>(rng() % 12) - 1;
        std::vector<LONG> fast = v;
        revise_median(fast.data(), n, range);
        EXPECT_EQ(fast, plainMedian(v, range)) << "n " << n << " range " << range;
    }
}

// 4 / 2 and 5 / 2 are both 2, so either window reaches two columns to each side.
TEST(SlantMedian, EvenWindowActsAsTheNextOddOne) {
    std::vector<LONG> a = {5, 1, 9, 2, 8, 3};
    std::vector<LONG> b = a;
    revise_median(a.data(), 6, 4);
    revise_median(b.data(), 6, 5);
    EXPECT_EQ(a, b);
}

TEST(SlantHull, StraightProfileGivesOnlyStartAndEndAndLeavesTop) {
    std::vector<LONG> v = {10, 12, 14, 16, 18};
    std::vector<LONG> hull;
    // The 77 is a marker: without a vertex between the ends, top is not written, so a caller has
    // to preset it.
    LONG top = 77;
    get_hull_points(v.data(), 0, 4, hull, &top);
    EXPECT_EQ(hull, (std::vector<LONG>{0, 4}));
    EXPECT_EQ(top, 77);
}

// The chord 8 to 8 is flat, so the lowest value, 2 at column 3, is the split. On 0..3 the offsets
// from the chord are all 8, which ends the search there.
TEST(SlantHull, RoofGivesItsMinimumAsVertexAndTop) {
    // Falling to 2 at column 3, rising again; both sides straight.
    std::vector<LONG> v = {8, 6, 4, 2, 4, 6, 8};
    std::vector<LONG> hull;
    LONG top = -5;
    get_hull_points(v.data(), 0, 6, hull, &top);
    EXPECT_EQ(hull, (std::vector<LONG>{0, 3, 6}));
    EXPECT_EQ(top, 3);
}

TEST(SlantHull, SideVerticesAboveTheirChordsAreCollectedInColumnOrder) {
    // Left side bends: chord 0..3 runs 20 -> 2; column 1 (value 5) lies
    // far above it (offset 5 - (-18*1/3) = 11 vs 20 at the start).
    std::vector<LONG> v = {20, 5, 4, 2, 30};
    std::vector<LONG> hull;
    LONG top = 0;
    get_hull_points(v.data(), 0, 4, hull, &top);
    // First split on 0..4: offsets v[i] - (10*i)/4: 20, 3, -1, -5, 20 -> 3.
    // 0..3: diff -18, len 3: offsets 20, 11, 16, 20 -> 1. 1..3: diff -3,
    // len 2: offsets v - (-3*i)/2: i1 5+1=6, i2 4+3=7, i3 2+4=6 -> none.
    EXPECT_EQ(hull, (std::vector<LONG>{0, 1, 3, 4}));
    // top holds the split of the whole range. Column 1, found within 0..3, does not replace it.
    EXPECT_EQ(top, 3);
}

// Taken as a height, -1 would lie 11 below the flat chord at 10 and win the search for the
// smallest offset.
TEST(SlantHull, MinusOneEntriesNeverBecomeVertices) {
    std::vector<LONG> v = {10, -1, -1, 10};
    std::vector<LONG> hull;
    LONG top = 9;
    get_hull_points(v.data(), 0, 3, hull, &top);
    EXPECT_EQ(hull, (std::vector<LONG>{0, 3}));
    EXPECT_EQ(top, 9);
    // The ends are taken as they are, even when -1.
    std::vector<LONG> w = {-1, 4, 9};
    hull.clear();
    get_hull_points(w.data(), 0, 2, hull, &top);
    EXPECT_EQ(hull.front(), 0);
    EXPECT_EQ(hull.back(), 2);
}

TEST(SlantHull, LowerHullFormUsesTheLargestOffsets) {
    std::vector<LONG> v = {2, 4, 8, 4, 2};
    std::vector<LONG> hull;
    LONG top = 0;
    get_hull_points_dir(v.data(), 0, 4, hull, &top, false);
    EXPECT_EQ(hull, (std::vector<LONG>{0, 2, 4}));
    // Line numbers grow downwards, so a point above the chord has a smaller value, and 4, 8, 4 all
    // exceed the chord at 2. Zero can mean "none" because column 0 is the start of this range and
    // not a candidate.
    EXPECT_EQ(find_far_point(v.data(), 0, 4, 0), 0u);  // nothing above the chord
}

// The arguments a, b, n, o describe y = (b / a)x + n and its perpendicular y = -(a / b)x + o. For
// 1, 1, 0, 10 this is x = 10 / 2 = 5.
TEST(SlantCross, LinesOfSlopeOneMeetTheirPerpendicular) {
    const tagSLANTPOINT p = calc_cross_point(1, 1, 0, 10);
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, 5);
    // Slope 1/4 through (0, 145) meets y = -4x + 230 at x = 85 / 4.25 = 20.
    const tagSLANTPOINT q = calc_cross_point(108, 27, 145, 230);
    EXPECT_EQ(q.x, 20);
    EXPECT_EQ(q.y, 150);
    // Truncation towards zero: 681 / 4.25 = 160.23, y = 40.06 + 59.
    const tagSLANTPOINT r = calc_cross_point(108, 27, 59, 740);
    EXPECT_EQ(r.x, 160);
    EXPECT_EQ(r.y, 99);
}

// The lines are now x = y / 4 + 145 and x = -4y + 230, and (150, 20) satisfies both.
TEST(SlantCross, InverseFormSwapsTheCoordinates) {
    // e = a / b = 1/4: x = (230 - 145) / 4.25 = 20, y = 150 -> (150, 20).
    const tagSLANTPOINT p = calc_cross_point_inv(27, 108, 145, 230);
    EXPECT_EQ(p.x, 150);
    EXPECT_EQ(p.y, 20);
}

// One line divides by a and the other by b, so a zero in either has to be caught. The (0, 0)
// returned cannot be told from a real crossing at the origin.
TEST(SlantCross, ZeroSlopeComponentGivesOriginInsteadOfDividingByZero) {
    const tagSLANTPOINT p = calc_cross_point(0, 5, 1, 2);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    const tagSLANTPOINT q = calc_cross_point(5, 0, 1, 2);
    EXPECT_EQ(q.x, 0);
    EXPECT_EQ(q.y, 0);
}

// Two runs have length 3 and the earlier one wins. Any negative value separates runs, and the -2
// keeps its value instead of becoming -1.
TEST(SlantLongestRun, OnlyTheFirstLongestRunStays) {
    std::vector<LONG> v = {1, 2, -1, 3, 4, 5, -2, 6, 7, 8, -1, 9};
    keep_longest_segment(v.data(), static_cast<LONG>(v.size()));
    EXPECT_EQ(v, (std::vector<LONG>{-1, -1, -1, 3, 4, 5, -2, -1, -1, -1, -1, -1}));
}

// The smallest value 2 occurs at columns 2 and 4. The left chain stops at the first, the right
// chain runs inwards from column 6 to the last, and the flat stretch between them belongs to
// neither.
TEST(SlantChain, SplitsAtFirstAndLastExtremeVertex) {
    const std::vector<LONG> v = {9, 4, 2, 7, 2, 5, 8};
    const std::vector<LONG> hull = {0, 2, 4, 6};
    std::vector<LONG> left, right;
    split_chain(v.data(), hull, left, right);
    EXPECT_EQ(left, (std::vector<LONG>{0, 2}));
    EXPECT_EQ(right, (std::vector<LONG>{6, 4}));
    // Both lists still hold the previous chains, so this also checks that old contents are
    // replaced.
    split_chain(v.data(), hull, left, right, false);  // largest: 9 at column 0
    EXPECT_EQ(left, (std::vector<LONG>{0}));
    EXPECT_EQ(right, (std::vector<LONG>{6, 4, 2, 0}));
}

// Without a valid entry the results are 0 and count - 1, the whole range, so an index returned
// does not prove that its entry is valid.
TEST(SlantOlderProfiles, FirstAndLastValidIndexWithTheirFallbacks) {
    const std::int16_t p[] = {-1, -1, 4, 5, -1};
    EXPECT_EQ(first_valid_index16(p, 5), 2);
    EXPECT_EQ(last_valid_index16(p, 5), 3);
    const std::int16_t none[] = {-1, -1, -1};
    EXPECT_EQ(first_valid_index16(none, 3), 0);
    EXPECT_EQ(last_valid_index16(none, 3), 2);
}

TEST(SlantOlderProfiles, OutliersAboveMeanPlusMarginAreRemovedInOrder) {
    // Sum 60, mean 10: with margin 5 everything above 15 goes.
    std::vector<std::int16_t> v = {8, 30, 9, 16, 15, -18};
    // The limit is fixed before anything is removed: 15 equals it and stays, whereas a mean taken
    // again without the 30 would be 6 and drop it. Low values such as -18 are kept.
    remove_outliers16(v, 5);
    EXPECT_EQ(v, (std::vector<std::int16_t>{8, 9, 15, -18}));
    std::vector<std::int16_t> zeroMean = {5, -5, 100, -100};
    remove_outliers16(zeroMean, 1);
    // With a sum of 0 the list is left alone, although 5 and 100 exceed 0 + 1.
    EXPECT_EQ(zeroMean.size(), 4u);
}

TEST(SlantOlderProfiles, DumpWritesOneValueAndABlankPerLine) {
    char path[] = "/tmp/slant_dump_XXXXXX";
    // mkstemp writes the unique name into path, which is why path is an array, and creates the
    // file. The descriptor is closed because the dump opens the file by name.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    dump_values16(path, {3, -1, 12});
    std::FILE* f = std::fopen(path, "r");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::remove(path);
    EXPECT_EQ(std::string(buf, n), "3 \n-1 \n12 \n");
    dump_values16("/nonexistent-dir/x", {1});  // cannot open: nothing happens
}
