// Small fixtures of the binarizer tests: strips and records over vectors.
#pragma once

#include <cstring>
#include <vector>

#include "ZelIp/BFunc.h"

namespace bfunc_test {

inline ZELIMAGEINFO Rec(Zel::BYTE* data, Zel::LONG width, Zel::LONG sync, Zel::LONG height,
                        Zel::LONG bps, Zel::LONG spp, Zel::DWORD order = 0)
{
    ZELIMAGEINFO r;
    std::memset(&r, 0, sizeof(r));
    r.cbSize = sizeof(r);
    r.lpImage = data;
    r.lWidth = width;
    r.lSync = sync;
    r.lHeight = height;
    r.lBps = bps;
    r.lSpp = spp;
    r.dwRGBOrder = order;
    r.tImageSize = static_cast<Zel::DWORD>((order == 1 ? sync * spp : sync) * height);
    return r;
}

inline BFUNCINFO Info(Zel::DWORD method, int first, int next = 128)
{
    BFUNCINFO i;
    std::memset(&i, 0, sizeof(i));
    i.ulSize = 40;
    i.Method = method;
    i.nFirstThreshold = first;
    i.nNextThreshold = next;
    return i;
}

// Owns the binarizer of a 40-byte record for the length of a test.
struct Owned {
    BFUNCINFO info;
    explicit Owned(const BFUNCINFO& i) : info(i) {}
    ~Owned() { DeleteBFunc(&info); }
};

}  // namespace bfunc_test
