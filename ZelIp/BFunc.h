// The flat entry points of the binarizer family (ZelIp/CBFunc.h): Binarize,
// CreateBFunc, DeleteBFunc, GetAdaptRegionThreshold, ReleaseAdaptRegionWork,
// ResetBFuncInfo and BinarizeLine. Filter thread only.
#pragma once

#include "ZelIp/CBFunc.h"
#include "ZelIp/ZelTypes.h"

// Binarizes every line of src (from its lYpos, lHeight lines) into dst (from
// its lYpos). Clears the last error first.
//   40-byte record: makes the binarizer in pBFunc when missing (-1 when the
//   method has none), then runs it.
//   28-byte record: both images null resets the record (0); otherwise the
//   process-wide binarizer of Method (-1 above 6) runs.
// Returns 0, or -1 for an unknown ulSize, a method without binarizer, or
// images the method refuses (null, wrong format, a buffer that does not hold
// the strip; the destination and the record are then untouched). An
// exhausted allocation for the error-diffusion rows passes out as
// std::bad_alloc. Method 8 reports its own failure in the last error only.
int Binarize(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info);

// Returns pBFunc, making it for Method when null (none for 7 and above 8).
CBFunc* CreateBFunc(BFUNCINFO* info);

// 40-byte record: destroys pBFunc if set and clears it.
void DeleteBFunc(BFUNCINFO* info);

// Threshold of the adaptive binarization for brightness 0..255, else -1.
int GetAdaptRegionThreshold(int brightness);

// The adaptive binarization (method 8) keeps its working images from page to
// page on the calling thread, grown when a larger page arrives, so that the
// pages of a scan do not allocate and fault in page-sized buffers again and
// again; a page that fails frees them. This frees them now: call it on the
// filter thread at the end of a scan or at close. The next page allocates
// them afresh; results never depend on it.
void ReleaseAdaptRegionWork();

// Clears every field after ulSize (up to ulSize bytes), then both
// thresholds = 128.
void ResetBFuncInfo(BFUNCINFO* info);

// One line through the process-wide binarizer of Method (40-byte record,
// Method <= 6); 0, or -1.
int BinarizeLine(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info);
