// The filter chain: combination rules, fixed step order, stop at the first
// failure, the GRC mode, the rotation angle, the blank-page dot threshold and
// the steps whose filters are not part of the module yet.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filters/NormalFilter.h"

using namespace Zel::Pixam;

namespace {

// A chain with the model's operations reduced to the plain chain.
class TestChain : public CNormalFilter {
public:
    const char* getName() override { return "TestChain"; }
    // The four entry points differ only in the call kind they pass to filterSide, and all work on
    // side 0; the tests themselves mostly call filterSide directly.
    RTN filter(CImg& i) override { return filterSide(i, 0, kCallWhole); }
    RTN filterFirst(CImg& i) override { return filterSide(i, 0, kCallFirst); }
    RTN filterMiddle(CImg& i) override { return filterSide(i, 0, kCallMiddle); }
    RTN filterLast(CImg& i) override { return filterSide(i, 0, kCallLast); }
    Zel::LONG convertWidth(Zel::LONG w, Zel::LONG) override { return w; }
    // The model steps, off in this chain.
    RTN stepDetectColorOrGray(CImg&, int, int) override { return RTN_OK; }
    // These answer RTN_OK rather than an error because the chain ends at a failing step, which
    // would hide the steps under test.
    RTN stepResolutionConvert(CImg&, int, int) override { return RTN_OK; }
    RTN stepSkewCorrection(CImg&, int, int) override { return RTN_OK; }
    RTN stepAutoSize(CImg&, int, int) override { return RTN_OK; }
};

// Notes its name into a shared list at every process call; a chosen result
// from set-info. Keeps the last record it was given.
class Step : public CIPBase {
public:
    // Both the name and the log are kept as bare pointers, so they must outlive the step; the
    // tests pass string literals and a log declared before the chain that owns the step.
    Step(const char* name, std::vector<std::string>* log, RTN setResult = RTN_OK)
        : m_Name(name), m_Log(log), m_Set(setResult) {}
    const char* getName() override { return m_Name; }
    RTN filter(CImg&) override { return note(); }
    RTN filterFirst(CImg&) override { return note(); }
    RTN filterMiddle(CImg&) override { return note(); }
    RTN filterLast(CImg&) override { return note(); }
    // The set-info calls return the chosen result while the process calls always succeed, so a
    // step built with RTN_ERR fails before it is ever run.
    RTN setInfo(CImg&, const void* info) override { return keep(info); }
    RTN setInfoFirst(CImg&, const void* info) override { return keep(info); }
    RTN setInfoMiddle(CImg&, const void* info) override { return keep(info); }
    RTN setInfoLast(CImg&, const void* info) override { return keep(info); }
    // Only the address is kept here, so it is good for as long as the caller's record lives;
    // lastRotation is a copy and can be read after the call has ended.
    const void* lastInfo = nullptr;
    ROTATE90XINFO lastRotation{};

private:
    RTN note() {
        m_Log->push_back(m_Name);
        return RTN_OK;
    }
    // A refused set-info leaves the name with "!" in the log and a process call leaves the bare
    // name, so the log shows which of the two was reached.
    RTN keep(const void* info) {
        lastInfo = info;
        // The cast holds only for a step named "Rotate90x", since the record type depends on which
        // holder the step sits in. The name is compared by content, not by pointer.
        if (info && std::string(m_Name) == "Rotate90x") lastRotation = *static_cast<const ROTATE90XINFO*>(info);
        if (m_Set != RTN_OK) m_Log->push_back(std::string(m_Name) + "!");
        return m_Set;
    }
    const char* m_Name;
    std::vector<std::string>* m_Log;
    RTN m_Set;
};

// One ready record for each step that takes one. A test switches a step on by pointing the chain's
// record at a member, so this object must stay alive while the chain runs. The grc record starts
// all zero, its ulSize included.
struct Records {
    ERASEBACKPAGEINFO erase{24, 1, 0};
    DROPOUTCOLORINFO drop{40, 1, nullptr, nullptr, 0, 0};
    EMPHASISCOLORINFO emph{40, 2, nullptr, nullptr, 0, 0};
    GRCINFO grc{};
    EMPHASISEDGEINFO edge{16, 1};
    TEXTIMAGEDIRECTIONINFO tid{32, 1, 0, 0, 0.0};
    ROTATE90XINFO rot{16, 90};
    GRAYTOBINARYINFO g2b{32, 0, 128, 128};
    BLANKPAGEINFO blank{24, 10, 0};
    DETECTCOLORORGRAYINFO dcg{24, 0, 0};
};

// Zeroing the record leaves the step pointers null and the flags 0, which means every step is off;
// tests then switch on just what they need. The sizes must be exact: setInfo refuses 329 in place
// of 328, and an inner size of 0 in place of 112.
NORMALFILTERSIMPLEXINFO simplex(long outSpp, long outBps) {
    NORMALFILTERSIMPLEXINFO r;
    std::memset(&r, 0, sizeof r);
    r.ulSize = 328;
    r.ImageInfo[0].cbSize = r.ImageInfo[1].cbSize = 104;
    r.ImageInfo[1].lSpp = outSpp;
    r.ImageInfo[1].lBps = outBps;
    r.NormalFilterInfo.ulSize = 112;
    return r;
}

// Both sides need their own inner size of 112, as setInfo checks each of them. The output is fixed
// at 8-bit gray, and the images' cbSize stays 0, which setInfo is expected to accept.
NORMALFILTERDUPLEXINFO duplex() {
    NORMALFILTERDUPLEXINFO r;
    std::memset(&r, 0, sizeof r);
    r.ulSize = 448;
    r.ImageInfo[1].lSpp = 1;
    r.ImageInfo[1].lBps = 8;
    r.NormalFilterInfo[0].ulSize = r.NormalFilterInfo[1].ulSize = 112;
    return r;
}

// A tiny 8-bit page of 4 by 2 pixels; spp 1 gives gray and 3 gives colour, which decides whether
// colour to gray has work to do.
CImg page(long spp) {
    CImg img;
    img.createImage(4, 2, 8, spp, 0, 300, 300);
    return img;
}

}  // namespace

TEST(ChainSetInfo, RefusesNullAndWronglySizedRecords) {
    TestChain chain;
    CImg img = page(1);
    EXPECT_EQ(chain.setInfo(img, nullptr), RTN_PAR);
    NORMALFILTERSIMPLEXINFO s = simplex(1, 8);
    // One more than the simplex size of 328, and not the duplex size of 448 either, so it matches
    // neither kind of record.
    s.ulSize = 329;
    EXPECT_EQ(chain.setInfo(img, &s), RTN_PAR);
    s = simplex(1, 8);
    s.NormalFilterInfo.ulSize = 0;
    EXPECT_EQ(chain.setInfo(img, &s), RTN_PAR);
    NORMALFILTERDUPLEXINFO d = duplex();
    // Only the second side is wrong here, so a check that stopped at the first side would let this
    // record through.
    d.NormalFilterInfo[1].ulSize = 111;
    EXPECT_EQ(chain.setInfo(img, &d), RTN_PAR);
    s = simplex(1, 8);
    EXPECT_EQ(chain.setInfo(img, &s), RTN_OK);
    // The tests set bPutImageOnSide only on a duplex record; after a simplex one it has to read as
    // 0.
    EXPECT_EQ(chain.record().bPutImageOnSide, 0);
}

// The flags choose which records are attached; expected is the answer of setInfo itself, before
// any step runs.
struct CheckCase {
    const char* what;
    bool g2b8, erase, dcg, grcBoth, drop, emph;
    RTN expected;
};

class ChainCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ChainCheck, CombinationRules) {
    const CheckCase& c = GetParam();
    Records rec;
    rec.g2b.Method = c.g2b8 ? 8 : 0;
    // Contrast is 10 in every row, so brightness alone decides whether both GRC values are set (10
    // and 10) or just one (0 and 10).
    rec.grc.ucBrightness = c.grcBoth ? 10 : 0;
    rec.grc.ucContrast = 10;
    NORMALFILTERSIMPLEXINFO s = simplex(1, 1);
    NORMALFILTERINFO& n = s.NormalFilterInfo;
    // Binarization and GRC are attached in every row, so "method 0" means a binarization record
    // with Method 0, not a missing one.
    n.pGrayToBinaryInfo = &rec.g2b;
    n.pGRCInfo = &rec.grc;
    if (c.erase) n.pEraseBackPageInfo = &rec.erase;
    if (c.dcg) n.pDetectColorOrGrayInfo = &rec.dcg;
    if (c.drop) n.pDropOutColorInfo = &rec.drop;
    if (c.emph) n.pEmphasisColorInfo = &rec.emph;
    TestChain chain;
    CImg img = page(1);
    EXPECT_EQ(chain.setInfo(img, &s), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChainCheck,
    ::testing::Values(CheckCase{"method 8 with erase back page", true, true, false, false, false, false, RTN_COND},
                      CheckCase{"method 8, GRC both set, no detection", true, false, false, true, false, false,
                                RTN_COND},
                      CheckCase{"method 8, GRC both set, detection on", true, false, true, true, false, false, RTN_OK},
                      CheckCase{"method 8, GRC one value", true, false, false, false, false, false, RTN_OK},
                      CheckCase{"method 0 with erase back page", false, true, false, true, false, false, RTN_OK},
                      CheckCase{"drop-out without erase", false, false, false, false, true, false, RTN_COND},
                      CheckCase{"drop-out with erase", false, true, false, false, true, false, RTN_OK},
                      CheckCase{"emphasis without erase", false, false, false, false, false, true, RTN_COND}));

TEST(ChainCheck, BackSideOfDuplexRecordIsCheckedToo) {
    Records rec;
    NORMALFILTERDUPLEXINFO d = duplex();
    // Drop-out without erase sits on side 1 only and side 0 is empty, so RTN_COND can come only
    // from the check of the back side.
    d.NormalFilterInfo[1].pDropOutColorInfo = &rec.drop;
    TestChain chain;
    CImg img = page(1);
    EXPECT_EQ(chain.setInfo(img, &d), RTN_COND);
}

TEST(Chain, AllStepsOffLeavesBandUnchanged) {
    TestChain chain;
    CImg img = page(1);
    // Multiples of 7 give each of the 8 bytes its own value (0, 7, 14 up to 49), so moved bytes
    // show up as well as changed ones.
    for (unsigned i = 0; i < img.getImageSize(); ++i) img.getImage()[i] = static_cast<unsigned char>(i * 7);
    CImg before(img);
    NORMALFILTERSIMPLEXINFO s = simplex(1, 8);
    ASSERT_EQ(chain.setInfo(img, &s), RTN_OK);
    // The band is not reset between the call types, so a change made by one of them would fail its
    // own comparison and the later ones.
    for (int type = 0; type <= 3; ++type) {
        EXPECT_EQ(chain.filterSide(img, 0, type), RTN_OK);
        EXPECT_EQ(0, std::memcmp(img.getImage(), before.getImage(), before.getImageSize()));
    }
}

TEST(Chain, StepsRunInTheFixedOrderAndStopAtTheFirstFailure) {
    Records rec;
    NORMALFILTERSIMPLEXINFO s = simplex(1, 8);
    NORMALFILTERINFO& n = s.NormalFilterInfo;
    n.pEraseBackPageInfo = &rec.erase;
    n.pDropOutColorInfo = &rec.drop;
    n.pEmphasisColorInfo = &rec.emph;
    n.pEmphasisEdgeInfo = &rec.edge;
    n.pRotate90xInfo = &rec.rot;
    n.pGrayToBinaryInfo = &rec.g2b;
    n.bInverse = 1;
    std::vector<std::string> log;
    TestChain chain;
    const struct {
        int holder;
        const char* name;
    } steps[] = {{CNormalFilter::kHolderEraseBackPage, "EraseBackPage"},
                 {CNormalFilter::kHolderDropOutColor, "DropOutColor"},
                 {CNormalFilter::kHolderEmphasisColor, "EmphasisColor"},
                 {CNormalFilter::kHolderColorToGray, "ColorToGray"},
                 {CNormalFilter::kHolderEmphasisEdge, "EmphasisEdge"},
                 {CNormalFilter::kHolderRotate90x, "Rotate90x"},
                 {CNormalFilter::kHolderGrayToBinary, "GrayToBinary"},
                 {CNormalFilter::kHolderInverse, "Inverse"}};
    // The holder takes ownership of the step, while the log stays with the test. The steps never
    // touch the image, so it is still colour when the second chain uses it.
    for (const auto& st : steps) chain.holder(st.holder).setFilter(std::unique_ptr<CIPBase>(new Step(st.name, &log)), 0);
    CImg img = page(3);  // colour in, gray out: colour to gray runs
    ASSERT_EQ(chain.setInfo(img, &s), RTN_OK);
    EXPECT_EQ(chain.filterSide(img, 0, kCallWhole), RTN_OK);
    const std::vector<std::string> want = {"EraseBackPage", "DropOutColor", "EmphasisColor", "ColorToGray",
                                           "EmphasisEdge",  "Rotate90x",    "GrayToBinary",  "Inverse"};
    EXPECT_EQ(log, want);

    // A step that fails ends the chain with its result.
    TestChain failing;
    // Both chains write to the same log, so the first run's names must go before the second is
    // checked.
    log.clear();
    for (const auto& st : steps)
        failing.holder(st.holder).setFilter(
            std::unique_ptr<CIPBase>(new Step(st.name, &log, std::string(st.name) == "EmphasisColor" ? RTN_ERR : RTN_OK)),
            0);
    // The chain's own setInfo succeeds although EmphasisColor will refuse: the steps get their
    // records when the chain runs, so the failure appears in filterSide.
    ASSERT_EQ(failing.setInfo(img, &s), RTN_OK);
    EXPECT_EQ(failing.filterSide(img, 0, kCallWhole), RTN_ERR);
    // "EmphasisColor!" without a plain "EmphasisColor" after it shows that a step whose set-info
    // failed is not processed, and that nothing behind it is reached.
    const std::vector<std::string> stopped = {"EraseBackPage", "DropOutColor", "EmphasisColor!"};
    EXPECT_EQ(log, stopped);
}

// mode and flag are compared only when result is RTN_OK; in the refused row they are fillers.
struct GrcCase {
    long outSpp, outBps;
    int method;  // -1: no GRAYTOBINARYINFO
    RTN result;
    int mode;
    bool flag;
};

class ChainGrcMode : public ::testing::TestWithParam<GrcCase> {};

TEST_P(ChainGrcMode, ModeFollowsOutputAndBinarization) {
    const GrcCase& c = GetParam();
    Records rec;
    rec.g2b.Method = c.method;
    NORMALFILTERSIMPLEXINFO s = simplex(c.outSpp, c.outBps);
    if (c.method >= 0) s.NormalFilterInfo.pGrayToBinaryInfo = &rec.g2b;
    TestChain chain;
    CImg img = page(1);
    ASSERT_EQ(chain.setInfo(img, &s), RTN_OK);
    // Start values that differ from what most rows expect, so that a mode or a false flag which
    // grcMode failed to write is noticed.
    int mode = -1;
    bool flag = true;
    EXPECT_EQ(chain.grcMode(0, mode, flag), c.result);
    if (c.result == RTN_OK) {
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(flag, c.flag);
    }
}

// Colour output gives mode 2, 8-bit gray 1 and 1-bit output 0. The flag is set only for 1-bit
// output with method 1: the same method with gray output leaves it false. One-bit output with no
// binarization record has no mode and is refused.
INSTANTIATE_TEST_SUITE_P(Table, ChainGrcMode,
                         ::testing::Values(GrcCase{3, 8, 1, RTN_OK, 2, false}, GrcCase{1, 8, 1, RTN_OK, 1, false},
                                           GrcCase{1, 1, -1, RTN_PAR, 0, false}, GrcCase{1, 1, 0, RTN_OK, 0, false},
                                           GrcCase{1, 1, 1, RTN_OK, 0, true}, GrcCase{1, 1, 8, RTN_OK, 0, false}));

TEST(Chain, GrcWithoutBinarizationForBlackAndWhiteOutputIsRefused) {
    Records rec;
    // With a proper size in place, the refusal below can't be put down to the GRC record's own
    // size.
    rec.grc.ulSize = 1040;
    NORMALFILTERSIMPLEXINFO s = simplex(1, 1);
    s.NormalFilterInfo.pGRCInfo = &rec.grc;
    TestChain chain;
    CImg img = page(1);
    // setInfo lets this combination pass; it is refused only when the chain runs and asks for the
    // GRC mode, as in the table row with method -1.
    ASSERT_EQ(chain.setInfo(img, &s), RTN_OK);
    EXPECT_EQ(chain.filterSide(img, 0, kCallWhole), RTN_PAR);
}

// tid and rot say whether each record is attached; nDeg and degree are the values in them. angle
// counts only when runs is true.
struct AngleCase {
    int side;
    bool tid;
    int nDeg;
    bool rot;
    long degree;
    bool runs;
    long angle;
};

class ChainRotation : public ::testing::TestWithParam<AngleCase> {};

TEST_P(ChainRotation, AngleRule) {
    const AngleCase& c = GetParam();
    Records rec;
    rec.tid.nDeg = c.nDeg;
    rec.rot.lDegree = c.degree;
    // A duplex record, because the rule differs between the sides and side 1 needs its own filter
    // record.
    NORMALFILTERDUPLEXINFO d = duplex();
    NORMALFILTERINFO& n = d.NormalFilterInfo[c.side];
    if (c.tid) n.pTextImageDirectionInfo = &rec.tid;
    if (c.rot) n.pRotate90xInfo = &rec.rot;
    TestChain chain;
    CImg img = page(1);
    ASSERT_EQ(chain.setInfo(img, &d), RTN_OK);
    Zel::LONG angle = -1;
    EXPECT_EQ(chain.rotationAngle(c.side, angle), c.runs);
    if (c.runs) {
        EXPECT_EQ(angle, c.angle);
    }
}

// The rows fit a sum: an attached text direction adds 360 - nDeg, and an attached rotation adds
// its degree on side 0 or 360 - degree on side 1. So side 0 with 90 and 180 gives 270 + 180 = 450,
// and side 1 with 270 and 0 gives 90 + 360 = 450. The sum is not reduced below 360, and a rotation
// of 0 still runs.
INSTANTIATE_TEST_SUITE_P(Table, ChainRotation,
                         ::testing::Values(AngleCase{0, false, 0, false, 0, false, 0},
                                           AngleCase{0, true, 0, false, 0, true, 360},
                                           AngleCase{0, false, 0, true, 90, true, 90},
                                           AngleCase{1, false, 0, true, 90, true, 270},
                                           AngleCase{0, true, 90, true, 180, true, 450},
                                           AngleCase{1, true, 270, true, 0, true, 450},
                                           AngleCase{0, false, 0, true, 0, true, 0}));

TEST(ChainRotation, TextDirectionAloneRotatesBy360AndPutImageOnSideSkipsIt) {
    Records rec;
    NORMALFILTERSIMPLEXINFO s = simplex(1, 8);
    s.NormalFilterInfo.pTextImageDirectionInfo = &rec.tid;
    std::vector<std::string> log;
    TestChain chain;
    // The chain owns the step from the next line on; this pointer is only for looking into it and
    // is valid as long as the chain lives.
    Step* rot = new Step("Rotate90x", &log);
    chain.holder(CNormalFilter::kHolderRotate90x).setFilter(std::unique_ptr<CIPBase>(rot), 0);
    CImg img = page(1);
    ASSERT_EQ(chain.setInfo(img, &s), RTN_OK);
    EXPECT_EQ(chain.stepRotate90x(img, 0, kCallWhole), RTN_OK);
    // No rotation record was attached, so the one the step received, size included, was filled in
    // by the chain.
    EXPECT_EQ(rot->lastRotation.ulSize, 16u);
    EXPECT_EQ(rot->lastRotation.lDegree, 360);

    NORMALFILTERDUPLEXINFO d = duplex();
    // The attached rotation of 90 would run on side 0 without this flag, as the table above shows;
    // the flag alone makes rotationAngle answer false.
    d.bPutImageOnSide = 1;
    d.NormalFilterInfo[0].pRotate90xInfo = &rec.rot;
    ASSERT_EQ(chain.setInfo(img, &d), RTN_OK);
    Zel::LONG angle = 0;
    EXPECT_FALSE(chain.rotationAngle(0, angle));
}

TEST(Chain, BlankPageDotThreshold) {
    // Up to 50 the threshold is 25 times the setting, as in 49 * 25 = 1225. Above 50 it climbs far
    // faster: 51 lies 776 above the 1250 reached at 50, and 60 lies 7767 above it. The cases 49,
    // 50 and 51 pin the bend.
    const struct {
        long s;
        long t;
    } cases[] = {{0, 0}, {10, 250}, {49, 1225}, {50, 1250}, {51, 2026}, {60, 9017}};
    for (const auto& c : cases) EXPECT_EQ(CNormalFilter::blankDotThreshold(c.s), c.t) << c.s;
}

// Steps that leave this page as it is run and answer RTN_OK; the moire step
// belongs to the model filter, so the plain chain answers RTN_NOTSUPPORT.
TEST(Chain, StepsRunByTheirFiltersAndThePlainChainHasNoMoireStep) {
    Records rec;
    TestChain chain;
    CImg img = page(1);
    // Taken once for all three blocks, which share the page; the comparison at the end therefore
    // also covers the refused moire call.
    CImg before(img);
    {
        // Edge emphasis at level 1 copies its lines.
        NORMALFILTERSIMPLEXINFO s = simplex(1, 8);
        s.NormalFilterInfo.pEmphasisEdgeInfo = &rec.edge;
        ASSERT_EQ(chain.setInfo(img, &s), RTN_OK);
        EXPECT_EQ(chain.filterSide(img, 0, kCallWhole), RTN_OK);
    }
    {
        NORMALFILTERSIMPLEXINFO s = simplex(1, 8);
        s.NormalFilterInfo.pBlankPageInfo = &rec.blank;
        ASSERT_EQ(chain.setInfo(img, &s), RTN_OK);
        // The blank page step has its filter: it runs on a copy and leaves
        // the page as it was.
        EXPECT_EQ(chain.filterSide(img, 0, kCallWhole), RTN_OK);
    }
    {
        NORMALFILTERSIMPLEXINFO s = simplex(1, 8);
        s.NormalFilterInfo.bReduceMoire = 1;
        ASSERT_EQ(chain.setInfo(img, &s), RTN_OK);
        EXPECT_EQ(chain.filterSide(img, 0, kCallWhole), RTN_NOTSUPPORT);
    }
    EXPECT_EQ(0, std::memcmp(img.getImage(), before.getImage(), before.getImageSize()));
}

TEST(Chain, InversionRunsBandByBandThroughTheChain) {
    NORMALFILTERSIMPLEXINFO s = simplex(1, 1);
    s.NormalFilterInfo.bInverse = 1;
    TestChain chain;
    CImg band;
    // The third argument sets lines of 4 bytes, though 10 pixels at 1 bit fill only 2; the other 2
    // are padding.
    band.createImage(10, 2, 4, 1, 1, 0, 300, 300);
    std::memset(band.getImage(), 0x0f, 8);
    ASSERT_EQ(chain.setInfo(band, &s), RTN_OK);
    EXPECT_EQ(chain.filterSide(band, 0, kCallFirst), RTN_OK);
    // In each 4-byte line the first 2 bytes turn from 0x0f to 0xf0 and the 2 padding bytes keep
    // 0x0f. The second byte is inverted whole, although only 2 of its 8 bits belong to the 10
    // pixels.
    const unsigned char want[8] = {0xf0, 0xf0, 0x0f, 0x0f, 0xf0, 0xf0, 0x0f, 0x0f};
    EXPECT_EQ(0, std::memcmp(band.getImage(), want, 8));
}
