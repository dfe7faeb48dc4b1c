// Scalar allocations of a test program that can be made to fail: the next
// one after failNext is set gives null from the non-throwing form and
// std::bad_alloc from the throwing form. The header replaces the global
// scalar operators new and delete, so include it in exactly one file of a
// test program.
#pragma once

#include <cstdlib>
#include <new>

namespace {
bool failNext = false;
void* allocate(std::size_t n) {
    if (failNext) {
        failNext = false;
        return nullptr;
    }
    return std::malloc(n ? n : 1);
}
}  // namespace

// GCC pairs the standard operator new it sees inlined into library code with
// the free below and warns of a mismatch; both are replaced here together.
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
#pragma GCC diagnostic pop
