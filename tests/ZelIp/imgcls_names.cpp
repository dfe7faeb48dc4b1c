// The detection library's global CImg and the filter module's
// Zel::Pixam::CImg live side by side: code inside the filter namespace sees
// its own image, code outside sees the detection one.
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "filters/CImg.h"
#include "ZelIp/detect/DetectSize.h"
#include "ZelIp/detect/Img.h"

namespace Zel {
namespace Pixam {
namespace {
static_assert(!std::is_same<CImg, ::CImg>::value, "inside the filter namespace CImg is the filter image");
bool filterImageIsNull() { return CImg().isNull(); }
}  // namespace
}  // namespace Pixam
}  // namespace Zel

namespace {

static_assert(std::is_polymorphic<CImg>::value, "outside, CImg is the detection image class");
static_assert(std::is_same<decltype(std::declval<CImg::tagIMGSET>().width), Zel::LONG>::value,
              "the detector's band description is the image class's");

TEST(ImgNames, BothImageClassesAreUsableTogether) {
    EXPECT_TRUE(Zel::Pixam::filterImageIsNull());
    CImg::tagIMGSET d{};
    d.width = 2;
    d.height = 1;
    d.bpp = 8;
    std::unique_ptr<CImg> g(CImg::createCopy(d));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->sync(), 2);
}

}  // namespace
