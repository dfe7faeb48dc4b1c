// CImageInfo when memory runs out while an image is made: the record's
// allocation throws, and nothing made before it may be left behind (the
// sanitizer's leak check at exit fails the program otherwise).
#include <gtest/gtest.h>

#include <new>

#include "ZelIp/CImgInf.h"
#include "tests/support/fail_next_alloc.h"

namespace {

TEST(CImageInfoOutOfMemory, RecordThatCannotBeMadeLeavesNoPixelBuffer)
{
    // The record is the only scalar allocation of the constructor (the
    // pixels are an array); it fails.
    failNext = true;
    EXPECT_THROW(CImageInfo img(64, 64, 8, 1, 0), std::bad_alloc);
    EXPECT_FALSE(failNext) << "the record was never asked for";
}

}  // namespace
