// The upright-rectangle detector CDetectSize2 on small synthetic pages at
// 100 dpi with the default thresholds (10 and 50): distance 3 (a line is
// compared with the line two below it), persistence 1. For a dark document
// whose column x covers lines t .. b (b > t) the raw arrays hold, by hand:
// array 1 (turns darker) t - 2 (the counter passes 1 at comparison t - 1 and
// records count - 1), array 3 (last strong change) b. A column one line tall
// gets no array 1 entry (the second comparison sees no change) but array 3 b.
#include "ZelIp/detect/DetectSize2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/ZelIp/slant_support.h"

using namespace slanttest;
using Zel::LONG;

namespace {

tagDETECTSIZEPARAM rectParam() {
    tagDETECTSIZEPARAM p;
    std::memset(&p, 0, sizeof p);
    p.size = sizeof p;
    p.ref1x = p.ref1y = p.ref2x = p.ref2y = -1;
    p.threshold0 = -1;
    p.threshold1 = -1;
    p.edgeMargin = -1;
    p.lineDistance = -1;
    return p;
}

CImg::tagIMGSET describe(Page& pg, long first, long lines) {
    CImg::tagIMGSET d{};
    d.data = lines > 0 ? pg.pixels.data() + first * pg.lineBytes() : nullptr;
    d.width = pg.width;
    d.height = lines;
    d.sync = pg.lineBytes();
    d.xdpi = 100;
    d.ydpi = 100;
    d.bpp = 8 * pg.spp;
    d.pixelorder = pg.planar ? 1 : 0;
    return d;
}

tagDETECTSIZERESULT emptyResult() {
    tagDETECTSIZERESULT r;
    std::memset(&r, 0x55, sizeof r);
    r.size = sizeof r;
    return r;
}

struct Expected {
    LONG p[4][2];
    LONG left, bottom, right, top;
};

void expectResult(const tagDETECTSIZERESULT& r, const Expected& e) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.p[i].x, e.p[i][0]) << "corner " << i;
        EXPECT_EQ(r.p[i].y, e.p[i][1]) << "corner " << i;
    }
    EXPECT_EQ(r.dx, 1);
    EXPECT_EQ(r.dy, 0);
    EXPECT_EQ(r.left, e.left);
    EXPECT_EQ(r.bottom, e.bottom);
    EXPECT_EQ(r.right, e.right);
    EXPECT_EQ(r.top, e.top);
}

bool leftDoc(long x, long y) { return x <= 49 && y >= 30 && y <= 99; }

struct PageCase {
    const char* name;
    bool (*cover)(long, long);
    Expected want;
};

// Upright: columns 40..159, lines 60..139: array 1 = 58 and array 3 = 139 in
// every document column.
// Slanted: array 1 valid in columns 21..159 (20 and 160 are one line tall):
// p0 (21, top(21) - 2 = 146 - 2), p3 the first of the highest entries, column
// 40 with 70 - 2, p2 (159, 99 - 2); array 3 = bottom(x), largest 180 at
// column 140.
// Touching column 0: columns 0..49, lines 30..99; the highest top entry is in
// column 0, so p3 has y 0 and so has the rectangle's top.
const PageCase kPages[] = {
    {"upright", uprightDoc, {{{40, 58}, {40, 139}, {159, 58}, {40, 58}}, 40, 139, 159, 58}},
    {"slanted", slantDoc, {{{21, 144}, {140, 180}, {159, 97}, {40, 68}}, 21, 180, 159, 68}},
    {"column0", leftDoc, {{{0, 28}, {0, 99}, {49, 28}, {0, 0}}, 0, 99, 49, 0}},
};

class RectPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(RectPage, DetectReportsRawEdgeRectangle) {
    Page pg = makePage(200, 200, GetParam().cover);
    CDetectSize2 d;
    tagDETECTSIZEPARAM prm = rectParam();
    tagDETECTSIZERESULT r = emptyResult();
    ASSERT_EQ(d.detect(describe(pg, 0, pg.height), &r, &prm), 0);
    EXPECT_EQ(r.size, 120);
    expectResult(r, GetParam().want);
}

TEST_P(RectPage, BandsGiveTheWholePageResultInGrayAndColour) {
    struct Form {
        int spp;
        bool planar;
    };
    for (Form f : {Form{1, false}, Form{3, false}, Form{3, true}}) {
        Page pg = makePage(200, 200, GetParam().cover, f.spp, f.planar);
        for (long bandLines : {1L, 7L, 64L, 200L}) {
            SCOPED_TRACE(testing::Message() << "spp " << f.spp << " planar " << f.planar << " band " << bandLines);
            CDetectSize2 d;
            tagDETECTSIZEPARAM prm = rectParam();
            ASSERT_EQ(d.init(describe(pg, 0, pg.height), &prm), 0);
            for (long y = 0; y < pg.height; y += bandLines) {
                CImg::tagIMGSET band = describe(pg, y, std::min(bandLines, pg.height - y));
                ASSERT_EQ(y == 0 ? d.pieceFirst(band) : d.pieceMiddle(band), 0);
            }
            CImg::tagIMGSET last = describe(pg, 0, 0);
            ASSERT_EQ(d.pieceLast(last), 0);
            EXPECT_EQ(d.lineCount(), 198);
            tagDETECTSIZERESULT r = emptyResult();
            ASSERT_EQ(d.getResult(&r, &prm), 0);
            expectResult(r, GetParam().want);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, RectPage, ::testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<PageCase>& i) { return std::string(i.param.name); });

TEST(RectDetector, ResultLeavesRawArraysAndRepeats) {
    Page pg = makePage(200, 200, slantDoc);
    CDetectSize2 d;
    tagDETECTSIZEPARAM prm = rectParam();
    tagDETECTSIZERESULT r1 = emptyResult(), r2 = emptyResult();
    ASSERT_EQ(d.detect(describe(pg, 0, pg.height), &r1, &prm), 0);
    EXPECT_EQ(d.edges(1)[100], slantTop(100) - 2);
    EXPECT_EQ(d.edges(3)[100], slantBottom(100));
    EXPECT_EQ(d.edges(2)[100], -1);  // the base's result stage never ran
    ASSERT_EQ(d.getResult(&r2, nullptr), 0);
    EXPECT_EQ(std::memcmp(&r1, &r2, sizeof r1), 0);
    EXPECT_EQ(d.getResult(nullptr, &prm), 0);
}

TEST(RectDetector, PageWithoutDocumentGivesZeroCorners) {
    // No edge at all: every corner (0, 0), also the bottom one, and an empty
    // rectangle; no default rectangle from the margins.
    Page pg = makePage(100, 100, [](long, long) { return false; });
    CDetectSize2 d;
    tagDETECTSIZEPARAM prm = rectParam();
    prm.leftMargin = prm.topMargin = prm.rightMargin = 5;
    tagDETECTSIZERESULT r = emptyResult();
    ASSERT_EQ(d.detect(describe(pg, 0, pg.height), &r, &prm), 0);
    expectResult(r, {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0, 0, 0, 0});
}

TEST(RectDetector, ResultBeforeInitIsZeroRectangle) {
    CDetectSize2 d;
    tagDETECTSIZERESULT r = emptyResult();
    ASSERT_EQ(d.getResult(&r, nullptr), 0);
    expectResult(r, {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0, 0, 0, 0});
}

TEST(RectDetector, BadArgumentsKeepTheBaseStatuses) {
    Page pg = makePage(50, 20, uprightDoc);
    tagDETECTSIZERESULT r = emptyResult();
    {
        CDetectSize2 d;
        tagDETECTSIZEPARAM prm = rectParam();
        prm.size = 128;
        EXPECT_EQ(d.detect(describe(pg, 0, pg.height), &r, &prm), Zel::kHrBadArg);
    }
    {
        CDetectSize2 d;
        tagDETECTSIZEPARAM prm = rectParam();
        CImg::tagIMGSET img = describe(pg, 0, pg.height);
        img.ydpi = 0;
        EXPECT_EQ(d.detect(img, &r, &prm), Zel::kHrBadArg);
    }
    {
        CDetectSize2 d;
        tagDETECTSIZEPARAM prm = rectParam();
        tagDETECTSIZERESULT small = emptyResult();
        small.size = 112;
        EXPECT_EQ(d.detect(describe(pg, 0, pg.height), &small, &prm), Zel::kHrBadArg);
    }
    {
        CDetectSize2 d;
        tagDETECTSIZEPARAM prm = rectParam();
        CImg::tagIMGSET img = describe(pg, 0, pg.height);
        img.width = 0;
        EXPECT_EQ(d.detect(img, &r, &prm), Zel::kHrNoMem);
    }
}

TEST(RectDetector, CallsThroughTheBaseUseTheVariant) {
    Page pg = makePage(200, 200, uprightDoc);
    CDetectSize2 d2;
    CDetectSize& d = d2;
    tagDETECTSIZEPARAM prm = rectParam();
    tagDETECTSIZERESULT r = emptyResult();
    ASSERT_EQ(d.detect(describe(pg, 0, pg.height), &r, &prm), 0);
    expectResult(r, kPages[0].want);
}

}  // namespace
