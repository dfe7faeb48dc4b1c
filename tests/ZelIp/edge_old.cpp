// The older edge filter behind a 20-byte record: its types on small pages
// worked out by hand, the strip protocol with its one-line delay, the shared
// first plane, and what it refuses.
#include "ZelIp/EdgeFilterOld.h"

#include <gtest/gtest.h>

#include "edge_support.h"

using namespace edgetest;

namespace {

tagEDGEINFO oldInfo(std::int64_t type) { return edgeInfo(type, 0, kEdgeInfoOldSize); }

Bytes spike(int w, int h, int bg, int x, int y, int v) {
    Bytes b(static_cast<std::size_t>(w * h), static_cast<std::uint8_t>(bg));
    b[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(v);
    return b;
}

// A whole page through EdgeFuncImage into a separate destination.
Bytes image(Bytes in, int w, int h, std::int64_t type, Layout l = kGray, Zel::DWORD order = 0) {
    Bytes out(in.size(), 0xEE);
    ZELIMAGEINFO s = record(in, w, h, w, l), d = record(out, w, h, w, l);
    s.dwRGBOrder = d.dwRGBOrder = order;
    tagEDGEINFO e = oldInfo(type);
    EXPECT_EQ(EdgeFuncImage(&d, &s, &e), 0);
    return out;
}

// The page in place in strips through Start, Cont and Finish (the last
// strip size is Finish's; 0 = Finish without source); output concatenated.
Bytes strips(Bytes page, int w, std::int64_t type, const std::vector<int>& sizes, std::vector<std::int64_t>* heights) {
    Bytes out;
    tagEDGEINFO e = oldInfo(type);
    std::size_t in = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        const std::size_t n = static_cast<std::size_t>(sizes[k] * w);
        Bytes strip(page.begin() + static_cast<long>(in), page.begin() + static_cast<long>(in + n));
        in += n;
        const bool last = k + 1 == sizes.size();
        strip.resize(strip.size() + (last ? static_cast<std::size_t>(w) : 0));  // room for the held line
        ZELIMAGEINFO r = record(strip, w, sizes[k], w, kGray);
        ZELIMAGEINFO d = r;
        d.lHeight = 0;
        int rc = k == 0 ? EdgeFuncStart(&d, &r, &e) : last ? EdgeFuncFinish(&d, sizes[k] ? &r : nullptr, &e)
                                                           : EdgeFuncCont(&d, &r, &e);
        EXPECT_EQ(rc, 0);
        heights->push_back(d.lHeight);
        out.insert(out.end(), strip.begin(), strip.begin() + d.lHeight * w);
    }
    EXPECT_EQ(e.lines, static_cast<std::int32_t>(out.size() / static_cast<std::size_t>(w)));
    return out;
}

TEST(OldFilter, Type5SharpensTheCross) {
    // e = 4*200 - 400 = 400 -> T = 400 -> 255; neighbours e = 400 - 500 = -100 -> -50.
    Bytes expect = spike(5, 5, 100, 2, 2, 255);
    for (int i : {7, 11, 13, 17}) expect[static_cast<std::size_t>(i)] = 50;
    EXPECT_EQ(image(spike(5, 5, 100, 2, 2, 200), 5, 5, 5), expect);
}

TEST(OldFilter, Type1SmoothsFromTheDiagonals) {
    // Pixel: e = 400 - 800 = -400 -> -25 -> 175; diagonals: 500 - 400 = 100 -> 6 -> 106.
    Bytes expect = spike(5, 5, 100, 2, 2, 175);
    for (int i : {6, 8, 16, 18}) expect[static_cast<std::size_t>(i)] = 106;
    EXPECT_EQ(image(spike(5, 5, 100, 2, 2, 200), 5, 5, 1), expect);
}

TEST(OldFilter, Types3And4FollowTheirTables) {
    // Type 3: e = 400 -> 400/8 = 50 -> 250; -100 -> 0. Type 4: 400/2 = 200 -> 255.
    Bytes t3 = spike(5, 5, 100, 2, 2, 250), t4 = spike(5, 5, 100, 2, 2, 255);
    EXPECT_EQ(image(spike(5, 5, 100, 2, 2, 200), 5, 5, 3), t3);
    EXPECT_EQ(image(spike(5, 5, 100, 2, 2, 200), 5, 5, 4), t4);
}

TEST(OldFilter, BorderSamplesAndLinesPassUnchanged) {
    // A spike on the border is not filtered, and neither are its border
    // neighbours; only the inner neighbour (1, 1) sees it: e = -100 -> -50.
    Bytes expect = spike(4, 4, 100, 1, 0, 200);
    expect[5] = 50;
    EXPECT_EQ(image(spike(4, 4, 100, 1, 0, 200), 4, 4, 5), expect);
}

TEST(OldFilter, Type2GivesThePageBackStripByStripOneLineLate) {
    const Bytes page = randomBytes(6 * 7, 9);
    std::vector<std::int64_t> heights;
    EXPECT_EQ(strips(page, 6, 2, {3, 2, 2}, &heights), page);
    EXPECT_EQ(heights, (std::vector<std::int64_t>{2, 2, 3}));
}

TEST(OldFilter, StripsEqualTheWholePageAlsoWithOneLineStrips) {
    const Bytes page = randomBytes(8 * 9, 13);
    const Bytes whole = image(page, 8, 9, 5);
    std::vector<std::int64_t> h1, h2;
    EXPECT_EQ(strips(page, 8, 5, {2, 3, 1, 3}, &h1), whole);
    EXPECT_EQ(h1, (std::vector<std::int64_t>{1, 3, 1, 4}));
    // Strips of one line write the held line and hold the new one.
    EXPECT_EQ(strips(page, 8, 5, {2, 1, 1, 1, 1, 1, 1, 1, 0}, &h2), whole);
}

TEST(OldFilter, SharedFirstPlaneFillsAllThreePlanes) {
    // 24-bit, line-sequential planes of 4 bytes; plane 0 a spike, planes 1
    // and 2 flat 60 and 30. dwRGBOrder 2: every plane becomes the filtered
    // plane 0.
    const int w = 4, h = 4;
    Bytes page(static_cast<std::size_t>(w * h * 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            page[static_cast<std::size_t>((y * 3) * w + x)] = (x == 1 && y == 1) ? 200 : 100;
            page[static_cast<std::size_t>((y * 3 + 1) * w + x)] = 60;
            page[static_cast<std::size_t>((y * 3 + 2) * w + x)] = 30;
        }
    Bytes out(page.size());
    ZELIMAGEINFO s = record(page, w, h, w, kPlanes), d = record(out, w, h, w, kPlanes);
    s.dwRGBOrder = d.dwRGBOrder = 2;
    tagEDGEINFO e = oldInfo(5);
    ASSERT_EQ(EdgeFuncImage(&d, &s, &e), 0);
    // Inner pixels (1,1) 255, (2,1) and (1,2) 50, (2,2) 100.
    const Bytes plane0 = {100, 100, 100, 100, 100, 255, 50, 100, 100, 50, 100, 100, 100, 100, 100, 100};
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(out[static_cast<std::size_t>((y * 3 + p) * w + x)],
                          plane0[static_cast<std::size_t>(y * w + x)])
                    << p << " " << x << " " << y;
    // dwRGBOrder 1: each plane on its own; plane 0 the same, plane 1 not.
    Bytes out1(page.size());
    d = record(out1, w, h, w, kPlanes);
    s.dwRGBOrder = 1;
    ASSERT_EQ(EdgeFuncImage(&d, &s, &e), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(out1[static_cast<std::size_t>((y * 3) * w + x)], plane0[static_cast<std::size_t>(y * w + x)]);
            EXPECT_EQ(out1[static_cast<std::size_t>((y * 3 + 1) * w + x)], 60);
            EXPECT_EQ(out1[static_cast<std::size_t>((y * 3 + 2) * w + x)], 30);
        }
}

TEST(OldFilter, RefusedFirstStripKeepsNoPage) {
    Bytes one(5, 100);
    ZELIMAGEINFO r = record(one, 5, 1, 5, kGray);
    EXPECT_EQ(EdgeFilterOldFirst(&r, &r, 5), -1);  // fewer than 2 lines
    EXPECT_EQ(EdgeFilterOldMiddle(&r, &r, 5), -1);
    EXPECT_EQ(EdgeFilterOldLast(&r, &r), -1);
    Bytes two(10, 100);
    ZELIMAGEINFO b = record(two, 5, 2, 5, kGray);
    b.lBps = 1;
    EXPECT_EQ(EdgeFilterOldFirst(&b, &b, 5), -1);
    b = record(two, 5, 2, 5, kGray);
    b.tImageSize = 9;  // one byte short
    EXPECT_EQ(EdgeFilterOldFirst(&b, &b, 5), -1);
    b = record(two, 5, 2, 5, kGray);
    b.lXpos = 1;  // 5 bytes from byte 1 leave the line
    EXPECT_EQ(EdgeFilterOldFirst(&b, &b, 5), -1);
    // A middle strip of another width after a good first strip.
    b = record(two, 5, 2, 5, kGray);
    ASSERT_EQ(EdgeFilterOldFirst(&b, &b, 5), 0);
    Bytes other(12);
    ZELIMAGEINFO o = record(other, 6, 2, 6, kGray);
    EXPECT_EQ(EdgeFilterOldMiddle(&o, &o, 5), -1);
    EXPECT_EQ(EdgeFilterOldLast(&b, nullptr), 0);
}

TEST(OldFilter, EntryPointsFailWhenTheFilterRefusesTheStrip) {
    // A first strip of 0 or 1 lines is refused: -1, and neither the
    // destination's lHeight (which 0 lines would have made -1) nor the
    // progress is touched.
    for (int lines : {0, 1}) {
        Bytes px(10, 100);
        ZELIMAGEINFO r = record(px, 5, lines, 5, kGray);
        ZELIMAGEINFO d = r;
        d.lHeight = 7;
        tagEDGEINFO e = oldInfo(5);
        e.lines = 3;
        EXPECT_EQ(EdgeFuncStart(&d, &r, &e), -1) << lines;
        EXPECT_EQ(d.lHeight, 7) << lines;
        EXPECT_EQ(e.lines, 3) << lines;
        // No page was started, so a continuation and a finish write nothing
        // and fail too.
        Bytes more(10, 50), out(15, 0xEE);
        ZELIMAGEINFO m = record(more, 5, 2, 5, kGray), o = record(out, 5, 3, 5, kGray);
        o.lHeight = 7;
        EXPECT_EQ(EdgeFuncCont(&o, &m, &e), -1) << lines;
        EXPECT_EQ(EdgeFuncFinish(&o, &m, &e), -1) << lines;
        EXPECT_EQ(EdgeFuncFinish(&o, nullptr, &e), -1) << lines;
        EXPECT_EQ(o.lHeight, 7) << lines;
        EXPECT_EQ(e.lines, 3) << lines;
        EXPECT_EQ(out, Bytes(15, 0xEE)) << lines;
    }
    // A whole image the filter refuses (1 bit per sample) fails as well.
    Bytes px(10, 100), out(10, 0xEE);
    ZELIMAGEINFO s = record(px, 5, 2, 5, kGray), d = record(out, 5, 2, 5, kGray);
    s.lBps = 1;
    tagEDGEINFO e = oldInfo(5);
    EXPECT_EQ(EdgeFuncImage(&d, &s, &e), -1);
    EXPECT_EQ(out, Bytes(10, 0xEE));
    // A continuation of another width after a good first strip is refused
    // and leaves the page to be finished.
    Bytes two(10, 100);
    ZELIMAGEINFO b = record(two, 5, 2, 5, kGray);
    ASSERT_EQ(EdgeFuncStart(&b, &b, &e), 0);
    EXPECT_EQ(b.lHeight, 1);
    Bytes other(12);
    ZELIMAGEINFO w6 = record(other, 6, 2, 6, kGray);
    EXPECT_EQ(EdgeFuncCont(&w6, &w6, &e), -1);
    EXPECT_EQ(e.lines, 1);
    Bytes tail(5);
    ZELIMAGEINFO t = record(tail, 5, 1, 5, kGray);
    EXPECT_EQ(EdgeFuncFinish(&t, nullptr, &e), 0);
    EXPECT_EQ(t.lHeight, 1);
    EXPECT_EQ(e.lines, 2);
}

TEST(OldFilter, ImageWithoutRecordsResetsOnlyTheShortRecord) {
    tagEDGEINFO e = oldInfo(4);
    e.lines = 33;
    e.reserved[0] = 0x5A;
    e.handle = reinterpret_cast<CEdgeFunc*>(std::uintptr_t(0x1234));  // beyond the 20 bytes
    EXPECT_EQ(EdgeFuncImage(nullptr, nullptr, &e), 0);
    EXPECT_EQ(e.level, 1);
    EXPECT_EQ(e.lines, 0);
    EXPECT_EQ(e.reserved[0], 0x5A);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e.handle), 0x1234u);
}

}  // namespace
