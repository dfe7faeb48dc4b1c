// Front and back joined side by side through the chain's duplex driver, band
// by band: the side with more lines per band is carried from call to call,
// and whatever is still carried comes out at the page's empty last call.
#include "filters/NormalFilter.h"
#include "filters/model/PixamRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace Zel::Pixam;

class DuplexChain : public CNormalFilter {
public:
    const char* getName() override { return "DuplexChain"; }
    RTN filter(CImg& i) override { return filterSide(i, 0, kCallWhole); }
    RTN filterFirst(CImg& i) override { return filterSide(i, 0, kCallFirst); }
    RTN filterMiddle(CImg& i) override { return filterSide(i, 0, kCallMiddle); }
    RTN filterLast(CImg& i) override { return filterSide(i, 0, kCallLast); }
    Zel::LONG convertWidth(Zel::LONG w, Zel::LONG) override { return w; }
    RTN stepDetectColorOrGray(CImg&, int, int) override { return RTN_OK; }
    RTN stepResolutionConvert(CImg&, int, int) override { return RTN_OK; }
    RTN stepSkewCorrection(CImg&, int, int) override { return RTN_OK; }
    RTN stepAutoSize(CImg&, int, int) override { return RTN_OK; }
};

// A gray band of the given width and lines, every pixel 'value'.
CImg band(Zel::LONG width, Zel::LONG lines, unsigned char value) {
    CImg img;
    if (lines > 0) {
        EXPECT_TRUE(img.createImage(width, lines, 8, 1, 0, 300, 300));
        std::memset(img.getImage(), value, img.getImageSize());
    }
    return img;
}

NORMALFILTERDUPLEXINFO joinRecord() {
    NORMALFILTERDUPLEXINFO r;
    std::memset(&r, 0, sizeof r);
    r.ulSize = 448;
    r.ImageInfo[0].lSpp = r.ImageInfo[1].lSpp = 1;
    r.ImageInfo[0].lBps = r.ImageInfo[1].lBps = 8;
    r.NormalFilterInfo[0].ulSize = r.NormalFilterInfo[1].ulSize = 112;
    r.bPutImageOnSide = 1;
    return r;
}

}  // namespace

TEST(ChainPutImageOnSide, CarriedLinesComeOutAtTheEmptyLastBand) {
    // Front: 2 pixels wide, 3 + 2 lines of value 10. Back: 1 pixel wide, 1 + 1
    // lines of value 20. Joined lines are 3 pixels wide; the page has the
    // front's 5 lines, of which only the first 2 have a back line beside them
    // and the other 3 get the white fill (255).
    DuplexChain chain;
    NORMALFILTERDUPLEXINFO rec = joinRecord();
    std::vector<unsigned char> out;
    Zel::LONG width = 0;
    const struct {
        Zel::LONG frontLines, backLines;
        int type;
    } calls[] = {{3, 1, kCallFirst}, {2, 1, kCallMiddle}, {0, 0, kCallLast}};
    for (const auto& c : calls) {
        CImg front = band(2, c.frontLines, 10), back = band(1, c.backLines, 20);
        ASSERT_EQ(chain.setInfo(front, &rec), RTN_OK);
        ASSERT_EQ(chain.filterDuplex(front, back, c.type), RTN_OK) << c.type;
        CImg& joined = front.isNull() ? back : front;
        if (joined.isNull()) continue;
        width = joined.getWidth();
        out.insert(out.end(), joined.getImage(), joined.getImage() + joined.getImageSize());
    }
    EXPECT_EQ(width, 3);
    const std::vector<unsigned char> expected = {10, 10, 20, 10, 10, 20, 10, 10, 255, 10, 10, 255, 10, 10, 255};
    EXPECT_EQ(out, expected);
}
