// Array allocations of this program go through malloc and free, and one
// larger than 1 GiB fails as an exhausted allocation does: the throwing form
// with std::bad_alloc, the non-throwing form with null. Include in exactly
// one source file of a test program.
#pragma once

#include <cstdlib>
#include <new>

namespace edgetest {
constexpr std::size_t kArrayLimit = std::size_t(1) << 30;
}

void* operator new[](std::size_t n) {
    void* p = n > edgetest::kArrayLimit ? nullptr : std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return n > edgetest::kArrayLimit ? nullptr : std::malloc(n ? n : 1);
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
