// Working images of the adaptive-region binarization (see WorkImages.h).
#include "ZelIp/cbfunc_adaptregion/WorkImages.h"

#include <new>
#include <utility>

namespace AdaptRegionBin {

namespace {

// A working image that owns its pixels through a unique_ptr. The pixels are
// taken over only once the base is made: if the base's record cannot be
// allocated, the caller's unique_ptr still holds them and frees them.
class COwnPixelsImage : public CImageInfo {
 public:
  COwnPixelsImage(std::unique_ptr<Zel::BYTE[]>& pixels, Zel::LONG width, Zel::LONG sync,
                  Zel::LONG height, Zel::LONG bps, Zel::DWORD size)
      : CImageInfo(width, sync, height, bps, 1, 1, pixels.get(), size),
        m_pixels(std::move(pixels)) {}

 private:
  std::unique_ptr<Zel::BYTE[]> m_pixels;
};

}  // namespace

Zel::BYTE* CWorkBuffer::Get(std::size_t n) {
  if (n <= cap_ && p_) return p_.get();
  Release();
  p_.reset(new (std::nothrow) Zel::BYTE[n == 0 ? 1 : n]);
  if (!p_) return nullptr;
  cap_ = n;
  return p_.get();
}

void CWorkBuffer::Release() {
  p_.reset();
  cap_ = 0;
}

void CAdaptRegionWork::Release() {
  for (CWorkBuffer* b : {&edge, &edgeSlice, &aveSlice, &roughBin, &roughCopy, &turned, &codes})
    b->Release();
}

std::size_t CAdaptRegionWork::Held() const {
  std::size_t n = 0;
  for (const CWorkBuffer* b : {&edge, &edgeSlice, &aveSlice, &roughBin, &roughCopy, &turned, &codes})
    n += b->Capacity();
  return n;
}

CAdaptRegionWork& KeptWork() {
  static thread_local CAdaptRegionWork work;
  return work;
}

Zel::BOOL MakeWorkImage(CImageInfoPtr& img, CWorkBuffer* buf, Zel::LONG width, Zel::LONG sync,
                        Zel::LONG height, Zel::LONG bps, Zel::LONG xres, Zel::LONG yres) {
  Zel::LONG size = 0;
  if (width < 0 || sync < 0 || height < 0 || __builtin_mul_overflow(sync, height, &size))
    return 0;
  const std::size_t n = static_cast<std::size_t>(size);
  if (buf != nullptr) {
    Zel::BYTE* pixels = buf->Get(n);
    if (pixels == nullptr) return 0;
    img.Attach(new CImageInfo(width, sync, height, bps, 1, 1, pixels, static_cast<Zel::DWORD>(n)));
  } else {
    std::unique_ptr<Zel::BYTE[]> pixels(new (std::nothrow) Zel::BYTE[n == 0 ? 1 : n]);
    if (!pixels) return 0;
    img.Attach(new COwnPixelsImage(pixels, width, sync, height, bps, static_cast<Zel::DWORD>(n)));
  }
  img->SetResolution(xres, yres);
  return 1;
}

}  // namespace AdaptRegionBin
