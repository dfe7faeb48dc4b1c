// CBFuncAdaptRegion: method 8 of the binarizer family, the adaptive-region
// binarization of the Clarex mode. It keeps the base Prepare and Run;
// ProcessLine does nothing and ProcessAll binarizes the whole strip that
// Prepare set up, from scratch on every call.
#pragma once

#include "ZelIp/CBFunc.h"

// The line through (x0, y0) and (x1, y1) at x: (d*x)/e + (y0 - (d*x0)/e) with
// d = y1 - y0 and e = x1 - x0, each division truncating toward zero in 32-bit
// signed arithmetic; y0 when x0 = x1 or y0 = y1.
int LinearInterpolate(int x, int x0, int y0, int x1, int y1);

// The six parameters of the adaptive-region driver.
struct tagADAPTREGIONPARAM {
    Zel::UINT T1;  // strong-edge threshold
    Zel::UINT T2;  // weak-edge threshold
    Zel::UINT T3;  // edge-inside-texture threshold
    Zel::UINT TG;  // gradient threshold, always 100
    Zel::UINT M1;  // level of flat blocks
    Zel::UINT M2;  // level of texture blocks
};

// Parameters from the binarizer's two thresholds: t1 from the brightness
// (GetAdaptRegionThreshold), t2 the contrast. Both are clamped to 0..255
// first, so values out of range never wrap into negative or 256 levels (the
// binarizer itself refuses a t1 out of range before it gets here).
tagADAPTREGIONPARAM AdaptRegionParam(int t1, int t2);

class CBFuncAdaptRegion : public CBFunc {
public:
    CBFuncAdaptRegion() = default;
    ~CBFuncAdaptRegion() override;
    void ProcessLine() override;
    // The base Prepare, refusing (FALSE, nothing changed) a first threshold
    // outside 0..255: GetAdaptRegionThreshold answers -1 for a brightness it
    // has no level for, and a clamped level would turn flat areas black
    // while the call reports success. Binarize then returns -1.
    Zel::BOOL Prepare(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info) override;
    // Reports failure only through the last-error value (14 the binarization
    // failed, 8 out of memory in the smoothing); leaves the lines-done count
    // as Prepare set it.
    void ProcessAll() override;
};
