// Working images of the adaptive-region binarization and the set of them
// that is kept from page to page.
//
// Every working image is a CImageInfo held by a CImageInfoPtr handle whose
// pixels the image object does not allocate itself: they live either in a
// buffer of the image's own (a standalone call of a stage) or in a buffer of
// the kept set (the driver on behalf of Binarize). The pixels are allocated
// before the image object; a buffer is always owned by a unique_ptr, so a
// failure at any allocation frees what was made before it.
//
// The kept set belongs to the calling thread (the filter thread in the
// worker). Its buffers grow when a larger page arrives and are never shrunk;
// ReleaseAdaptRegionWork (BFunc.h) frees them at the end of a scan, and they
// are freed when the thread ends.
#ifndef ZELIP_CBFUNC_ADAPTREGION_WORKIMAGES_H
#define ZELIP_CBFUNC_ADAPTREGION_WORKIMAGES_H

#include "ZelIp/CImgInfPtr.h"
#include "ZelIp/ZelTypes.h"

#include <cstddef>
#include <memory>

namespace AdaptRegionBin {

// A byte buffer kept between calls; its contents are undefined on Get.
class CWorkBuffer {
 public:
  // At least n bytes. A buffer too small is released before the larger one
  // is allocated (non-throwing); null when that fails, the buffer then
  // holding nothing.
  Zel::BYTE* Get(std::size_t n);
  void Release();
  std::size_t Capacity() const { return cap_; }

 private:
  std::unique_ptr<Zel::BYTE[]> p_;
  std::size_t cap_ = 0;
};

// The kept working images of the driver, by stage.
struct CAdaptRegionWork {
  CWorkBuffer edge;       // the 4-bit codes
  CWorkBuffer edgeSlice;  // the source levels of the blocks
  CWorkBuffer aveSlice;   // the smoothed levels, then the block thresholds
  CWorkBuffer roughBin;   // the rough map of the edge correction
  CWorkBuffer roughCopy;  // its filtered copy
  CWorkBuffer turned;     // the copy turned for its columns
  CWorkBuffer codes;      // the codes, one byte per block, of the completion
  void Release();
  // Bytes held by all buffers.
  std::size_t Held() const;
};

// The calling thread's kept set.
CAdaptRegionWork& KeptWork();

// Puts into img a new working image (one sample per pixel, bps bits, lines of
// sync bytes, the given resolutions) whose pixels come from buf, or from a
// buffer of the image's own when buf is null. The pixels are not cleared.
// FALSE when the pixels cannot be allocated or the size overflows (img then
// keeps what it held); the image object itself is allocated with the
// throwing form, so std::bad_alloc passes out, nothing left behind.
Zel::BOOL MakeWorkImage(CImageInfoPtr& img, CWorkBuffer* buf, Zel::LONG width, Zel::LONG sync,
                        Zel::LONG height, Zel::LONG bps, Zel::LONG xres, Zel::LONG yres);

}  // namespace AdaptRegionBin

#endif
