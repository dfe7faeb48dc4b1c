// CImageInfo when memory runs out while an image is made: the record's
// allocation throws, and nothing made before it may be left behind (the
// sanitizer's leak check at exit fails the program otherwise).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "ZelIp/CImgInf.h"

namespace {

// The next allocation of exactly this many bytes fails.
std::size_t failSize = 0;

void* allocate(std::size_t n) {
    if (failSize != 0 && n == failSize) {
        failSize = 0;
        return nullptr;
    }
    return std::malloc(n ? n : 1);
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    void* p = allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void* operator new[](std::size_t n) {
    void* p = allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

TEST(CImageInfoOutOfMemory, RecordThatCannotBeMadeLeavesNoPixelBuffer)
{
    // 64 x 64 gray: a 4096-byte buffer, a 104-byte record.
    failSize = sizeof(ZELIMAGEINFO);
    EXPECT_THROW(CImageInfo img(64, 64, 8, 1, 0), std::bad_alloc);
    EXPECT_EQ(failSize, 0u) << "the record was never asked for";
}

TEST(CImageInfoOutOfMemory, PixelsThatCannotBeMadeLeaveAnEmptyImage)
{
    failSize = 64 * 64;
    CImageInfo img(64, 64, 8, 1, 0);
    EXPECT_EQ(failSize, 0u);
    EXPECT_EQ(img.GetImagePtr(), nullptr);
    EXPECT_EQ(img.GetWidth(), 64);
}

}  // namespace
