// Reference JPEG coding for tests: decode and encode with libjpeg directly,
// so results are never checked with the worker's own JPEG code.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace jpegtest {

using Bytes = std::vector<unsigned char>;

// A decoded image: interleaved samples, width * height * comps bytes.
struct Decoded {
  int width = 0, height = 0, comps = 0;
  Bytes px;
};

// Decodes a whole JPEG stream held in memory. A stream without a readable
// header gives an empty Decoded (all zero, no pixels).
Decoded decode(const unsigned char *data, size_t size);
inline Decoded decode(const Bytes &jpeg) { return decode(jpeg.data(), jpeg.size()); }
inline Decoded decode(const std::string &jpeg) {
  return decode(reinterpret_cast<const unsigned char *>(jpeg.data()), jpeg.size());
}

// Encodes interleaved 8-bit samples (1 = gray, 3 = RGB) with libjpeg's
// defaults at the given quality; a non-empty app1 is written as an APP1
// marker right after the headers.
Bytes encode(const Bytes &px, int width, int height, int comps, int quality,
             const Bytes &app1 = {});

// Mean absolute difference of two sample arrays; 1e9 when their sizes
// differ or both are empty.
double meanAbsDiff(const Bytes &a, const Bytes &b);

}  // namespace jpegtest
