// Inside the simulated scanner: the bytes of the page being served, raw
// lines from a line cache or the page's JPEG stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/simscanner/simscanner.h"

namespace simscanner {

// Layout of a page, derived from its geometry.
struct PageLayout {
  PageLayout() = default;
  explicit PageLayout(const PageFormat &f);
  int64_t w = 0, h = 0;
  int64_t u = 1;  // stroke unit, about half a millimetre
  int64_t rampY0 = 0, rampY1 = 0, patchY0 = 0, patchY1 = 0, textY0 = 0, textY1 = 0;
  int64_t textX0 = 0, textX1 = 0;
  int64_t rowHeight = 12, cellWidth = 4;
};

// Renders lines of a page by spans and keeps the last rendered line, keyed
// by its line class: runs of equal lines (paper, a band, the body of a text
// row) are rendered once, so serving costs about a copy per byte.
class LineCache {
 public:
  void reset(const PageFormat &format);
  // The line y, bytesPerLine() bytes, valid until the next call.
  const uint8_t *line(int y);

 private:
  PageFormat format_;
  PageLayout layout_;
  std::vector<uint8_t> rgb_;
  std::vector<uint8_t> out_;
  uint64_t key_ = ~0ull;
  // Paper lines come back between every part of a text row: kept apart so
  // that they are rendered once per page.
  std::vector<uint8_t> paper_;
};

class PageSource {
 public:
  void begin(const PageFormat &format, bool jpeg, int quality);
  uint64_t total() const { return total_; }
  // Damages the page's JPEG stream (nothing for raw pages).
  void damage(const JpegFault &fault);
  // Copies n bytes of the page from offset on (offset + n <= total()).
  void copy(uint64_t offset, uint8_t *out, size_t n);
  // Appends n bytes of the page from offset on to out, without filling the
  // room first.
  void append(uint64_t offset, size_t n, std::vector<uint8_t> &out);

 private:
  PageFormat format_;
  bool jpeg_ = false;
  uint64_t total_ = 0;
  std::vector<uint8_t> stream_;
  LineCache cache_;
};

}  // namespace simscanner
