// Small image builders shared by the adaptive-region binarization tests.
#pragma once

#include "ZelIp/CImgInfPtr.h"
#include "ZelIp/cbfunc_adaptregion/EdgeCode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace adapt_test {

// Bytes of a line of w pixels, rounded up to whole 32-bit words. Seven 4-bit codes take 28 bits,
// so 28 + 31 = 59 is cut to 32 and gives 4 bytes; 33 one-bit pixels give 8.
inline Zel::LONG AlignedBytes(Zel::LONG w, Zel::LONG bits) {
  return ((w * bits + 31) & ~static_cast<Zel::LONG>(31)) / 8;
}

// An 8-bit one-sample image filled with v.
inline void MakeGray(CImageInfoPtr& img, Zel::LONG w, Zel::LONG h, Zel::BYTE v,
                     Zel::LONG sync = 0) {
  // Zero asks for the aligned line length; another value is used as given, so a test can choose
  // its own padding.
  if (sync == 0) sync = AlignedBytes(w, 8);
  // A failed ASSERT returns from this helper only, which must therefore be void; the calling test
  // runs on.
  ASSERT_TRUE(img.Create(w, sync, h, 8, 1, 600, 600));
  std::memset(img.GetPtr(), v, static_cast<std::size_t>(img.GetSize()));
}

inline Zel::BYTE& Px(CImageInfoPtr& img, Zel::LONG x, Zel::LONG y) {
  return img.GetPtr()[y * img.Sync() + x];
}

// A 1-bit image with every byte set to fill.
inline void MakeBits(CImageInfoPtr& img, Zel::LONG w, Zel::LONG h, Zel::BYTE fill = 0) {
  ASSERT_TRUE(img.Create(w, AlignedBytes(w, 1), h, 1, 1, 600, 600));
  std::memset(img.GetPtr(), fill, static_cast<std::size_t>(img.GetSize()));
}

// The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 with mask 0x20.
inline bool Bit(const CImageInfoPtr& img, Zel::LONG x, Zel::LONG y) {
  return (img.GetPtr()[y * img.Sync() + x / 8] & (0x80u >> (x % 8))) != 0;
}

// Changes one bit under the same mask as Bit and keeps the other seven of its byte.
inline void SetBit(CImageInfoPtr& img, Zel::LONG x, Zel::LONG y, bool on) {
  Zel::BYTE& b = img.GetPtr()[y * img.Sync() + x / 8];
  const Zel::BYTE m = static_cast<Zel::BYTE>(0x80u >> (x % 8));
  b = on ? static_cast<Zel::BYTE>(b | m) : static_cast<Zel::BYTE>(b & ~m);
}

// A 1-bit image from rows of '0'/'1' (or '.'/'#').
inline void BitsFromRows(CImageInfoPtr& img, const std::vector<std::string>& rows) {
  // The first row fixes the width, so rows must not be empty and no later row may be longer. The
  // zero fill leaves the padding bits clear.
  MakeBits(img, static_cast<Zel::LONG>(rows[0].size()), static_cast<Zel::LONG>(rows.size()));
  for (std::size_t y = 0; y < rows.size(); ++y)
    for (std::size_t x = 0; x < rows[y].size(); ++x)
      SetBit(img, static_cast<Zel::LONG>(x), static_cast<Zel::LONG>(y),
             rows[y][x] == '1' || rows[y][x] == '#');
}

// Writes '#' and '.' even for an image built from '1' and '0', so expected rows must use these
// two.
inline std::vector<std::string> RowsFromBits(const CImageInfoPtr& img) {
  std::vector<std::string> rows;
  for (Zel::LONG y = 0; y < img.Height(); ++y) {
    std::string r;
    for (Zel::LONG x = 0; x < img.Width(); ++x) r += Bit(img, x, y) ? '#' : '.';
    rows.push_back(r);
  }
  return rows;
}

// A 4-bit edge code image from rows of hex digits, one per block.
inline void CodesFromRows(CImageInfoPtr& img, const std::vector<std::string>& rows) {
  const Zel::LONG nx = static_cast<Zel::LONG>(rows[0].size());
  const Zel::LONG ny = static_cast<Zel::LONG>(rows.size());
  ASSERT_TRUE(img.Create(nx, AlignedBytes(nx, 4), ny, 4, 1, 600, 600));
  // SetCode runs only for real blocks, so clearing first gives the padding nibbles a known value.
  std::memset(img.GetPtr(), 0, static_cast<std::size_t>(img.GetSize()));
  for (Zel::LONG y = 0; y < ny; ++y)
    for (Zel::LONG x = 0; x < nx; ++x)
      AdaptRegionBin::SetCode(img.GetPtr() + y * img.Sync(), x,
                              static_cast<Zel::BYTE>(std::stoi(std::string(1, rows[y][x]), nullptr, 16)));
}

inline std::vector<std::string> RowsFromCodes(const CImageInfoPtr& img) {
  // Upper case only: lower-case digits are accepted by CodesFromRows but come back as capitals.
  static const char* hex = "0123456789ABCDEF";
  std::vector<std::string> rows;
  for (Zel::LONG y = 0; y < img.Height(); ++y) {
    std::string r;
    for (Zel::LONG x = 0; x < img.Width(); ++x)
      r += hex[AdaptRegionBin::GetCode(img.GetPtr() + y * img.Sync(), x)];
    rows.push_back(r);
  }
  return rows;
}

inline Zel::BYTE Code(const CImageInfoPtr& img, Zel::LONG x, Zel::LONG y) {
  return AdaptRegionBin::GetCode(img.GetPtr() + y * img.Sync(), x);
}

// An 8-bit block image filled with v.
inline void MakeLevels(CImageInfoPtr& img, Zel::LONG nx, Zel::LONG ny, Zel::BYTE v) {
  MakeGray(img, nx, ny, v);
}

// A record over a caller's buffer, as a filter caller hands it to Binarize.
inline ZELIMAGEINFO StripRecord(Zel::BYTE* p, Zel::LONG w, Zel::LONG h, Zel::LONG sync,
                                Zel::LONG bps, Zel::LONG spp = 1) {
  // Fields not set below stay zero. The record only points at the caller's buffer, which must
  // outlive it.
  ZELIMAGEINFO r{};
  r.cbSize = sizeof r;
  r.lpImage = p;
  r.lWidth = w;
  r.lHeight = h;
  r.lSync = sync;
  r.tImageSize = static_cast<Zel::DWORD>(sync * h);
  r.lBps = bps;
  r.lSpp = spp;
  r.lXResolution = r.lYResolution = 600;
  return r;
}

// Small deterministic generator for random test images.
struct Lcg {
  std::uint64_t s;
  explicit Lcg(std::uint64_t seed) : s(seed) {}
  std::uint32_t Next() {
    // Unsigned overflow wraps modulo 2^64 as the recurrence needs. The low bits of such a
    // generator repeat quickly, so the top 31 are returned.
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(s >> 33);
  }
  // Gives 0 to n - 1; n must be positive, as zero would divide by zero.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
};

}  // namespace adapt_test
