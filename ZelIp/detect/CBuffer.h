// CBuffer<T>: the owning array of the paper-area and outline code (run pairs,
// bit masks, line positions, outline points). Allocation never throws: a
// failed allocation leaves the buffer empty, and callers test for that.
// Elements are plain values. Nothing here is locked; each buffer belongs to
// the operation that made it.
#pragma once

#include <cassert>
#include <cstring>
#include <new>

#include "ZelIp/ZelTypes.h"

template <typename T>
class CBuffer {
public:
    CBuffer() : m_pBuffer(nullptr), m_nSize(0) {}
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;
    virtual ~CBuffer() { Release(); }

    // n zero-filled elements. On failure or n <= 0 the buffer stays empty.
    // Returns whether the buffer now holds n elements (true for n == 0).
    bool SetSize(Zel::LONG n) {
        Release();
        if (n <= 0) return n == 0;
        T* p = new (std::nothrow) T[static_cast<std::size_t>(n)]();
        if (p == nullptr) return false;
        m_pBuffer = p;
        m_nSize = n;
        return true;
    }

    // n elements, each set to value.
    bool SetSize(Zel::LONG n, const T& value) {
        if (!SetSize(n)) return false;
        for (Zel::LONG i = 0; i < m_nSize; ++i) m_pBuffer[i] = value;
        return true;
    }

    T* GetBuffer() { return m_pBuffer; }
    const T* GetBuffer() const { return m_pBuffer; }
    Zel::LONG GetSize() const { return m_nSize; }
    bool IsEmpty() const { return m_pBuffer == nullptr; }
    T& operator[](Zel::LONG i) { return m_pBuffer[i]; }
    const T& operator[](Zel::LONG i) const { return m_pBuffer[i]; }

    // A count not above the size keeps the buffer and its first elements;
    // a larger one moves the elements into a new zero-filled buffer. FALSE
    // (nothing changed) when that buffer cannot be allocated or count < 0.
    Zel::BOOL Resize(Zel::LONG count) {
        if (count < 0) return 0;
        if (count <= m_nSize) {
            m_nSize = count;
            return 1;
        }
        T* p = new (std::nothrow) T[static_cast<std::size_t>(count)]();
        if (p == nullptr) return 0;
        for (Zel::LONG i = 0; i < m_nSize; ++i) p[i] = m_pBuffer[i];
        delete[] m_pBuffer;
        m_pBuffer = p;
        m_nSize = count;
        return 1;
    }

    // Takes the other's array and size; the other is left empty.
    void Attach(CBuffer& other) {
        if (&other == this) return;
        Release();
        m_pBuffer = other.m_pBuffer;
        m_nSize = other.m_nSize;
        other.m_pBuffer = nullptr;
        other.m_nSize = 0;
    }

    // Takes an array made with new[] and its element count.
    void Attach(T* p, Zel::LONG count) {
        Release();
        m_pBuffer = p;
        m_nSize = p ? count : 0;
    }

    // Hands the array (made with new[]) to the caller; this buffer is empty.
    T* Detach() {
        T* p = m_pBuffer;
        m_pBuffer = nullptr;
        m_nSize = 0;
        return p;
    }

    // Removes nSize elements from iIndex on; later elements move down. A
    // range outside the buffer is a programming error; without assertions it
    // is refused (FALSE, nothing moved) rather than run past the array.
    Zel::BOOL Delete(int iIndex, int nSize) {
        assert(iIndex >= 0 && nSize >= 0);
        assert(iIndex + nSize <= GetSize());
        if (iIndex < 0 || nSize < 0 || static_cast<Zel::LONG>(iIndex) + nSize > m_nSize) return 0;
        for (Zel::LONG i = iIndex + nSize; i < m_nSize; ++i) m_pBuffer[i - nSize] = m_pBuffer[i];
        m_nSize -= nSize;
        return 1;
    }

    // Complements every byte in place (bit masks).
    void Invert() {
        unsigned char* p = reinterpret_cast<unsigned char*>(m_pBuffer);
        const std::size_t n = static_cast<std::size_t>(m_nSize) * sizeof(T);
        for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(~p[i]);
    }

    void Release() {
        delete[] m_pBuffer;
        m_pBuffer = nullptr;
        m_nSize = 0;
    }

private:
    T* m_pBuffer;
    Zel::LONG m_nSize;
};
