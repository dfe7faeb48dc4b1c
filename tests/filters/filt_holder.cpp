// The step holder: which operation pairs a filter gets in each mode, the
// collection of whole pages, and the band list.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filters/IPBase.h"
#include "filters/NormalFilter.h"

using namespace Zel::Pixam;

// Allocations too big for the machine come back as null, as without the
// sanitizer, so that the join's out-of-memory path can be tested.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Records every operation it gets as a letter pair: s/S/m/l for the set-info
// operations (whole, first, middle, last) then W/F/M/L for the process ones,
// with the height of the image it saw.
class Recorder : public CIPBase {
public:
    explicit Recorder(std::vector<std::string>* log, RTN setResult = RTN_OK) : m_Log(log), m_Set(setResult) {}
    const char* getName() override { return "Recorder"; }
    RTN filter(CImg& i) override { return note("W", i); }
    RTN filterFirst(CImg& i) override { return note("F", i); }
    RTN filterMiddle(CImg& i) override { return note("M", i); }
    RTN filterLast(CImg& i) override { return note("L", i); }
    RTN setInfo(CImg& i, const void*) override { return set("s", i); }
    RTN setInfoFirst(CImg& i, const void*) override { return set("f", i); }
    RTN setInfoMiddle(CImg& i, const void*) override { return set("m", i); }
    RTN setInfoLast(CImg& i, const void*) override { return set("l", i); }

private:
    RTN note(const char* op, CImg& i) {
        m_Log->push_back(std::string(op) + std::to_string(i.getHeight()) + (i.isNull() ? "e" : ""));
        return RTN_OK;
    }
    RTN set(const char* op, CImg& i) {
        m_Log->push_back(std::string(op) + std::to_string(i.getHeight()) + (i.isNull() ? "e" : ""));
        return m_Set;
    }
    std::vector<std::string>* m_Log;
    RTN m_Set;
};

CImg band(long lines, unsigned char value, long width = 4) {
    CImg img;
    img.createImage(width, lines, 8, 1, 0, 300, 300);
    if (!img.isNull()) std::memset(img.getImage(), value, img.getImageSize());
    return img;
}

// An empty band that still carries a description, as the flat interface
// makes one for the page-end record.
CImg emptyBand() {
    CImg img;
    img.getInfo()->lWidth = 4;
    img.getInfo()->lBps = 8;
    img.getInfo()->lSpp = 1;
    return img;
}

struct Page {
    std::vector<std::string> log;
    CIPHolder holder;
    explicit Page(int mode, RTN setResult = RTN_OK) {
        holder.setFilter(std::unique_ptr<CIPBase>(new Recorder(&log, setResult)), mode);
    }
    RTN call(CImg& img, int type) { return CNormalFilter::execute(holder, img, nullptr, type); }
    std::string joined() const {
        std::string s;
        for (const auto& e : log) s += (s.empty() ? "" : " ") + e;
        return s;
    }
};

}  // namespace

struct ModeCase {
    int mode;
    const char* oneBandPage;     // first (2 lines) + empty last
    const char* threeBandPage;   // first (2), middle (3), last (1)
    const char* lastOnlyPage;    // one last call with 5 lines
    const char* emptyFirstPage;  // first empty, middle (3), last empty
};

class HolderModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(HolderModes, CallSequencesFollowTheMode) {
    const ModeCase& c = GetParam();
    {
        Page p(c.mode);
        CImg b1 = band(2, 1), last = emptyBand();
        EXPECT_EQ(p.call(b1, 1), RTN_OK);
        EXPECT_EQ(p.call(last, 3), RTN_OK);
        EXPECT_EQ(p.joined(), c.oneBandPage) << "mode " << c.mode;
    }
    {
        Page p(c.mode);
        CImg b1 = band(2, 1), b2 = band(3, 2), b3 = band(1, 3);
        p.call(b1, 1);
        p.call(b2, 2);
        p.call(b3, 3);
        EXPECT_EQ(p.joined(), c.threeBandPage) << "mode " << c.mode;
    }
    {
        Page p(c.mode);
        CImg b = band(5, 1);
        p.call(b, 3);
        EXPECT_EQ(p.joined(), c.lastOnlyPage) << "mode " << c.mode;
    }
    {
        Page p(c.mode);
        CImg e1 = emptyBand(), b = band(3, 1), e2 = emptyBand();
        p.call(e1, 1);
        p.call(b, 2);
        p.call(e2, 3);
        EXPECT_EQ(p.joined(), c.emptyFirstPage) << "mode " << c.mode;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HolderModes,
    ::testing::Values(ModeCase{0, "f2 F2", "f2 F2 m3 M3 l1 L1", "s5 W5", "f3 F3"},
                      ModeCase{2, "f2 F2 l0e L0e", "f2 F2 m3 M3 l1 L1", "s5 W5", "f3 F3 l0e L0e"},
                      ModeCase{3, "f2 F2 l0e L0e", "f2 F2 m3 M3 l1 L1", "s5 W5", "f3 F3 l0e L0e"},
                      ModeCase{4, "s2 W2", "s6 W6", "s5 W5", "s3 W3"},
                      ModeCase{7, "f2 F2", "f2 F2 m3 M3 l1 L1", "s5 W5", "f3 F3"}));

TEST(Holder, CollectingModeJoinsBandsTopFirstAndLeavesEarlierCallsEmpty) {
    Page p(kModeCollect);
    CImg b1 = band(2, 0x11), b2 = band(1, 0x22);
    EXPECT_EQ(p.call(b1, 1), RTN_OK);
    EXPECT_TRUE(b1.isNull());  // moved into the list
    EXPECT_EQ(p.call(b2, 2), RTN_OK);
    EXPECT_TRUE(b2.isNull());
    EXPECT_EQ(p.holder.bands().header().lHeight, 3);
    CImg last = emptyBand();
    EXPECT_EQ(p.call(last, 3), RTN_OK);
    ASSERT_EQ(last.getHeight(), 3);
    ASSERT_EQ(last.getImageSize(), 12u);
    const unsigned char want[12] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22};
    EXPECT_EQ(0, std::memcmp(last.getImage(), want, 12));
    EXPECT_EQ(p.holder.bands().size(), 0u);
    EXPECT_TRUE(p.holder.isFirst());
}

TEST(Holder, CollectingModeRefusesMismatchedBandWithErrorAndKeepsIt) {
    Page p(kModeCollect);
    CImg b1 = band(2, 1), wide = band(2, 1, 6);
    EXPECT_EQ(p.call(b1, 1), RTN_OK);
    EXPECT_EQ(p.call(wide, 2), RTN_PAR);
    EXPECT_FALSE(wide.isNull());  // still the caller's
    EXPECT_EQ(p.holder.bands().header().lHeight, 2);
}

TEST(Holder, EmptyBandIsNeitherStoredNorCounted) {
    Page p(kModeCollect);
    CImg b1 = band(2, 1), e = emptyBand();
    p.call(b1, 1);
    p.call(e, 2);
    EXPECT_EQ(p.holder.bands().size(), 1u);
    EXPECT_EQ(p.holder.bands().header().lHeight, 2);
}

TEST(Holder, SecondPageStartsWithEmptyListAndFirstTrue) {
    Page p(kModeCollect);
    CImg b1 = band(2, 1);
    p.call(b1, 1);  // a page that never gets its last call
    CImg b2 = band(3, 2), last = emptyBand();
    p.call(b2, 1);
    p.call(last, 3);
    EXPECT_EQ(last.getHeight(), 3);
    EXPECT_EQ(p.joined(), "s3 W3");
}

TEST(Holder, SetInfoFailureSkipsFilterAndNextBandGetsMiddlePair) {
    Page p(kModeBand, RTN_PAR);
    CImg b1 = band(2, 1), b2 = band(2, 1);
    EXPECT_EQ(p.call(b1, 1), RTN_PAR);
    EXPECT_EQ(p.call(b2, 2), RTN_PAR);
    EXPECT_EQ(p.joined(), "f2 m2");
}

TEST(Holder, UnknownCallTypeIsAnError) {
    Page p(kModeBand);
    CImg b = band(1, 1);
    EXPECT_EQ(p.call(b, 7), RTN_ERR);
    EXPECT_TRUE(p.log.empty());
}

TEST(Holder, WholePageCallClearsCollectedBands) {
    Page p(kModeCollect);
    CImg b1 = band(2, 1);
    p.call(b1, 1);
    CImg whole = band(4, 2);
    EXPECT_EQ(p.call(whole, 0), RTN_OK);
    EXPECT_EQ(p.holder.bands().size(), 0u);
    EXPECT_EQ(p.joined(), "s4 W4");
}

TEST(ImgList, PushChecksFormatAgainstFirstBand) {
    CImgList list;
    CImg a = band(2, 1), b = band(1, 2), other;
    other.createImage(4, 1, 1, 1, 0, 300, 300);
    EXPECT_TRUE(list.push(a));
    EXPECT_EQ(list.pushBand(other), RTN_PAR);
    EXPECT_FALSE(other.isNull());
    EXPECT_TRUE(list.push(b));
    EXPECT_EQ(list.header().lHeight, 3);
    EXPECT_EQ(list.header().lWidth, 4);
    CImg page;
    EXPECT_TRUE(list.join(page));
    EXPECT_EQ(page.getHeight(), 3);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.header().cbSize, 104u);
    EXPECT_EQ(list.header().lHeight, 0);
}

TEST(Holder, JoinWithoutMemoryIsAnErrorAndEmptiesTheList) {
    Page p(kModeCollect);
    CImg b1 = band(2, 1);
    // A band whose description claims far more lines than memory can hold
    // for the joined page (its own buffer is small).
    b1.getInfo()->lHeight = 0x7fffffffffffL / 4;
    EXPECT_EQ(p.call(b1, 1), RTN_OK);
    CImg last = emptyBand();
    EXPECT_EQ(p.call(last, 3), RTN_NOMEM);
    EXPECT_TRUE(last.isNull());
    EXPECT_EQ(p.holder.bands().size(), 0u);
    EXPECT_TRUE(p.log.empty());
}
