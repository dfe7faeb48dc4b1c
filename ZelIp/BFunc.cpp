/*
 * Turns a caller's record into a binarizer run and its outcome into 0 or a negative code. A
 * 40-byte record owns its binarizer through pBFunc, from the first Binarize or CreateBFunc until
 * DeleteBFunc; a 28-byte record and BinarizeLine borrow a process-wide one picked by Method.
 * Either way the object carries page state from strip to strip, so the strips of a page must go
 * through the same object in order.
 */
#include "ZelIp/BFunc.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ZelIp/CImgInf.h"
#include "ZelIp/cbfunc_adaptregion/CBFuncAdaptRegion.h"
#include "ZelIp/cbfunc_adaptregion/WorkImages.h"

using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;

// ---------------------------------------------------------------------------
// Process-wide binarizers of methods 0 to 6 for the 28-byte record, made at
// program start and destroyed at exit.

namespace {

struct SharedBinarizers {
    CBFunc* p[8];
    SharedBinarizers()
    {
        p[0] = new CBFunc;
        p[1] = new CBFuncED;
        p[2] = new CBFuncASC;
        p[3] = new CBFuncLineAE;
        p[4] = new CBFuncToMonoChrome;
        p[5] = new CBFuncMedian;
        p[6] = new CBFuncTervan;
        // Method is the index; callers reject values above 6 first, so this null is met only by
        // the destructor, where delete ignores it.
        p[7] = nullptr;
    }
    ~SharedBinarizers()
    {
        for (CBFunc* f : p)
            delete f;
    }
    SharedBinarizers(const SharedBinarizers&) = delete;
    SharedBinarizers& operator=(const SharedBinarizers&) = delete;
};

SharedBinarizers g_shared;

// A code thrown inside becomes the entry point's result.
int ResultOf(long code) { return code < 0 ? static_cast<int>(code) : -1; }

}  // namespace

CBFunc* CreateBFunc(BFUNCINFO* info)
{
    IpSetLastError(0);
    if (info == nullptr || info->ulSize < kBFuncInfoSize)
        return nullptr;
    // An existing object wins over Method: changing Method takes effect only after DeleteBFunc has
    // cleared pBFunc.
    if (info->pBFunc != nullptr)
        return info->pBFunc;
    CBFunc* f = nullptr;
    switch (info->Method) {
    case 0: f = new (std::nothrow) CBFunc; break;
    case 1: f = new (std::nothrow) CBFuncED; break;
    // Methods 2 and 3 do get an object, but its Prepare always returns 0, so Run gives -1.
    case 2: f = new (std::nothrow) CBFuncASC; break;
    case 3: f = new (std::nothrow) CBFuncLineAE; break;
    case 4: f = new (std::nothrow) CBFuncToMonoChrome; break;
    case 5: f = new (std::nothrow) CBFuncMedian; break;
    case 6: f = new (std::nothrow) CBFuncTervan; break;
    case 8: f = new (std::nothrow) CBFuncAdaptRegion; break;
    default: break;
    }
    info->pBFunc = f;
    return f;
}

int Binarize(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info)
{
    IpSetLastError(0);
    if (info == nullptr)
        return -1;
    try {
        if (info->ulSize == kBFuncInfoSize) {
            CBFunc* f = info->pBFunc != nullptr ? info->pBFunc : CreateBFunc(info);
            if (f == nullptr)
                return -1;
            // A refused format is reported, not passed off as a result.
            return f->Run(dst, src, info) < 0 ? -1 : 0;
        }
        // pBFunc starts at offset 32, past the end of a 28-byte record, so this branch must not
        // touch it.
        if (info->ulSize == kBFuncInfoOldSize) {
            if (dst == nullptr && src == nullptr) {
                ResetBFuncInfo(info);
                return 0;
            }
            if (info->Method > 6)
                return -1;
            return g_shared.p[info->Method]->Run(dst, src, info) < 0 ? -1 : 0;
        }
        return -1;
    } catch (int code) {
        // A negative code passes through, so -5 stays -5, while 0 or 3 becomes -1.
        return ResultOf(code);
    } catch (long code) {
        return ResultOf(code);
    }
}

void DeleteBFunc(BFUNCINFO* info)
{
    IpSetLastError(0);
    if (info == nullptr || info->ulSize < kBFuncInfoSize)
        return;
    delete info->pBFunc;
    info->pBFunc = nullptr;
}

int GetAdaptRegionThreshold(int brightness)
{
    IpSetLastError(0);
    // A negative brightness wraps to a huge unsigned value, so the single test against 255 rejects
    // both ends.
    const unsigned i = static_cast<unsigned>(brightness);
    if (i > 255)
        return -1;
    // Two straight pieces, rounded to nearest with halves up.
    if (i <= 128)
        return static_cast<int>((2 * (35 * 128 + 97 * i) + 128) / 256);
    // The pieces meet at 128: brightness 0 gives 35, 128 gives 132 and 255 gives 245.
    return static_cast<int>((2 * (132 * 127 + 113 * (i - 128)) + 127) / 254);
}

void ResetBFuncInfo(BFUNCINFO* info)
{
    if (info == nullptr || info->ulSize < offsetof(BFUNCINFO, nLines))
        return;
    // Never past the record itself, whatever ulSize claims.
    const size_t n = static_cast<size_t>(std::min<DWORD>(info->ulSize, kBFuncInfoSize));
    std::memset(reinterpret_cast<unsigned char*>(info) + sizeof(info->ulSize), 0,
                n - sizeof(info->ulSize));
    // The size check above guarantees at least 16 bytes, which just covers both thresholds at
    // offsets 8 and 12.
    info->nFirstThreshold = 128;
    info->nNextThreshold = 128;
}

int BinarizeLine(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info)
{
    IpSetLastError(0);
    if (info == nullptr || info->ulSize < kBFuncInfoSize || info->Method > 6)
        return -1;
    try {
        // RunOneLine skips Prepare, so the threshold and line count come from the shared object's
        // earlier run; the record's own values are not read, only overwritten afterwards.
        return g_shared.p[info->Method]->RunOneLine(dst, src, info) < 0 ? -1 : 0;
    } catch (int code) {
        return ResultOf(code);
    } catch (long code) {
        return ResultOf(code);
    }
}

void ReleaseAdaptRegionWork() { AdaptRegionBin::KeptWork().Release(); }
