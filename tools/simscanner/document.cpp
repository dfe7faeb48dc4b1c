// The synthetic document of the simulated scanner: paper white, a gray ramp,
// colour patches and rows of text-like black strokes, the same at every
// resolution in proportion, different in its text from page to page (the
// seed). The plain per-pixel form documentPixel() defines it; LineCache
// renders the same lines by spans.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/simscanner/pagesource.h"

namespace simscanner {
namespace {

// Indexed by half the column number: the page width is split into sixteen columns, the even ones
// take these eight colours in order and the odd ones stay white.
const uint8_t kPatchColours[8][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                     {0, 255, 255}, {255, 0, 255}, {255, 255, 0},
                                     {0, 0, 0},     {128, 128, 128}};

// The result depends on nothing but its three arguments, so documentPixel() and LineCache::line()
// find the same strokes for a cell without sharing state. Callers use h % 7 to blank a cell and
// bits 8, 16 and 32 for the second stroke, the top bar and the bottom bar.
uint32_t cellHash(uint32_t seed, uint32_t row, uint32_t cell) {
  uint32_t h = seed * 0x9E3779B1u ^ row * 0x85EBCA77u ^ cell * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

}  // namespace

PageLayout::PageLayout(const PageFormat &f) {
  w = f.width;
  h = f.lines;
  // At 300 dpi the unit is 6 pixels, so a text row is 72 lines and a cell 24 pixels wide. The
  // lower bound of 1 matters below 50 dpi, where the quotient is 0 and the later divisions by
  // rowHeight and cellWidth would divide by zero.
  u = std::max(1, f.resolution / 50);
  // Band limits as the first line whose percentage reaches the band.
  auto at = [&](int pct) { return (h * pct + 99) / 100; };
  // Limits round up and bands are half open: with 3507 lines the ramp starts at (14028 + 99) / 100
  // = 141.
  rampY0 = at(4);
  rampY1 = at(8);
  patchY0 = at(10);
  patchY1 = at(18);
  textY0 = at(22);
  textY1 = at(96);
  textX0 = w * 5 / 100;
  textX1 = w * 95 / 100;
  rowHeight = 12 * u;
  cellWidth = 4 * u;
}

namespace {

// The weights add up to 1000, so white gives exactly 255 and black 0. Pure red gives 76 and pure
// green 149, which puts them on opposite sides of the threshold of 128 in bitmap pages.
uint8_t luminance(const uint8_t *rgb) {
  return static_cast<uint8_t>((rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114) / 1000);
}

// Line classes: 0 paper, 1 ramp, 2 patches, 3 + row * 3 + part for the
// body of a text row (part 0 top bar, 1 middle, 2 bottom bar).
uint64_t lineKey(const PageLayout &l, int64_t y) {
  // Two lines of one page with the same key must have identical bytes, because LineCache hands out
  // the earlier line for the later one. A new feature that varies within a class needs a key of
  // its own.
  if (y >= l.rampY0 && y < l.rampY1) return 1;
  if (y >= l.patchY0 && y < l.patchY1) return 2;
  if (y >= l.textY0 && y < l.textY1) {
    int64_t r = (y - l.textY0) / l.rowHeight;
    int64_t o = (y - l.textY0) % l.rowHeight;
    // With u = 6 the body covers offsets 18 to 53 of the 72 lines: 18 to 23 is part 0, 24 to 47
    // part 1 and 48 to 53 part 2. The rest is paper between rows.
    if (o < 3 * l.u || o >= 9 * l.u) return 0;
    int part = o < 4 * l.u ? 0 : (o < 8 * l.u ? 1 : 2);
    // LineCache::line() undoes this packing: row 2, part 1 gives key 10, and (10 - 3) / 3 = 2, (10
    // - 3) % 3 = 1.
    return 3 + static_cast<uint64_t>(r) * 3 + part;
  }
  return 0;
}

void convertLine(const PageFormat &f, const uint8_t *rgb, uint8_t *out) {
  const int w = f.width;
  switch (f.kind) {
    case PageFormat::Rgb:
      memcpy(out, rgb, static_cast<size_t>(w) * 3);
      break;
    case PageFormat::Gray:
      for (int x = 0; x < w; ++x) out[x] = luminance(rgb + 3 * x);
      break;
    case PageFormat::Bits: {
      // The loop below can merely set bits, so the line has to start at zero; this also leaves the
      // padding bits after the last pixel at 0. A set bit is white, highest bit first: pixel 10 is
      // mask 0x20 of byte 1.
      memset(out, 0, static_cast<size_t>(f.bytesPerLine()));
      for (int x = 0; x < w; ++x)
        if (luminance(rgb + 3 * x) >= 128) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      break;
    }
  }
}

// Frame header height := 0xFFFF, as the scanner sends it (it does not know
// the length of the page when it starts).
void patchFrameHeight(std::vector<uint8_t> &s) {
  // Starts behind the two-byte start-of-image marker and steps from segment to segment. A segment
  // length counts its own two bytes but not the marker, hence the step of 2 + len.
  size_t i = 2;
  while (i + 4 <= s.size()) {
    if (s[i] != 0xFF) return;
    uint8_t code = s[i + 1];
    size_t len = (static_cast<size_t>(s[i + 2]) << 8) | s[i + 3];
    if (code == 0xC0 && i + 9 <= s.size()) {
      s[i + 5] = 0xFF;
      s[i + 6] = 0xFF;
      return;
    }
    // Entropy-coded data follows the scan header, so there are no more segment lengths to step by.
    if (code == 0xDA) return;
    i += 2 + len;
  }
}

struct VectorDest {
  // Has to stay the first member: libjpeg keeps a pointer to mgr, and the callbacks cast it back
  // to the whole VectorDest.
  jpeg_destination_mgr mgr;
  std::vector<uint8_t> *out;
  std::vector<uint8_t> chunk;
};

void destInit(j_compress_ptr cinfo) {
  auto *d = reinterpret_cast<VectorDest *>(cinfo->dest);
  d->chunk.resize(65536);
  d->mgr.next_output_byte = d->chunk.data();
  d->mgr.free_in_buffer = d->chunk.size();
}

boolean destEmpty(j_compress_ptr cinfo) {
  auto *d = reinterpret_cast<VectorDest *>(cinfo->dest);
  // libjpeg calls this with the buffer full, so the whole chunk is taken whatever free_in_buffer
  // says, and both fields are reset before more output can be written.
  d->out->insert(d->out->end(), d->chunk.begin(), d->chunk.end());
  d->mgr.next_output_byte = d->chunk.data();
  d->mgr.free_in_buffer = d->chunk.size();
  return TRUE;
}

void destTerm(j_compress_ptr cinfo) {
  auto *d = reinterpret_cast<VectorDest *>(cinfo->dest);
  // The last chunk is usually part full: with 60000 bytes still free, the first 5536 of 65536 are
  // appended.
  d->out->insert(d->out->end(), d->chunk.begin(),
                 d->chunk.begin() + static_cast<long>(d->chunk.size() - d->mgr.free_in_buffer));
}

}  // namespace

int PageFormat::bytesPerLine() const {
  switch (kind) {
    case Rgb:
      return width * 3;
    case Gray:
      return width;
    case Bits:
      // A started byte counts whole, so 10 pixels take 2 bytes.
      return (width + 7) / 8;
  }
  return width;
}

// Works out the layout anew for each pixel and keeps nothing between calls. A change to any shape
// here needs the same change in LineCache::line(), and the other way round.
std::array<uint8_t, 3> documentPixel(const PageFormat &f, int x, int y) {
  const PageLayout l(f);
  const std::array<uint8_t, 3> white{255, 255, 255}, black{0, 0, 0};
  if (y >= l.rampY0 && y < l.rampY1) {
    // Runs from 0 at the left edge to 255 at the last pixel; a page one pixel wide would otherwise
    // divide by zero.
    uint8_t v = l.w > 1 ? static_cast<uint8_t>(x * 255 / (l.w - 1)) : 0;
    return {v, v, v};
  }
  if (y >= l.patchY0 && y < l.patchY1) {
    int64_t p = x * 16 / l.w;
    if (p & 1) return white;
    const uint8_t *c = kPatchColours[p / 2];
    return {c[0], c[1], c[2]};
  }
  if (y >= l.textY0 && y < l.textY1 && x >= l.textX0 && x < l.textX1) {
    int64_t r = (y - l.textY0) / l.rowHeight;
    int64_t o = (y - l.textY0) % l.rowHeight;
    if (o < 3 * l.u || o >= 9 * l.u) return white;
    int64_t ci = (x - l.textX0) / l.cellWidth;
    int64_t cp = (x - l.textX0) % l.cellWidth;
    uint32_t h = cellHash(f.seed, static_cast<uint32_t>(r), static_cast<uint32_t>(ci));
    if (h % 7 == 0) return white;
    // With u = 6 the left stroke covers columns 0 to 5 of the cell, the second stroke 12 to 17 and
    // a bar 0 to 17. Columns 18 to 23 stay white and keep neighbouring cells apart.
    if (cp < l.u) return black;
    if ((h & 8) && cp >= 2 * l.u && cp < 3 * l.u) return black;
    if ((h & 16) && o < 4 * l.u && cp < 3 * l.u) return black;
    if ((h & 32) && o >= 8 * l.u && cp < 3 * l.u) return black;
    return white;
  }
  return white;
}

void LineCache::reset(const PageFormat &format) {
  format_ = format;
  layout_ = PageLayout(format);
  rgb_.assign(static_cast<size_t>(format.width) * 3, 255);
  out_.assign(static_cast<size_t>(format.bytesPerLine()), 0);
  // lineKey() does not produce this value, so the first line() after a reset is rendered. The
  // paper copy goes too, since its width or pixel format may no longer fit.
  key_ = ~0ull;
  paper_.clear();
}

namespace {

// A text line straight in the output format: paper white with black spans
// [x0, x1). Only black and white occur there, whose luminance is 0 and 255.
void whiteLine(const PageFormat &f, uint8_t *out) {
  const size_t bpl = static_cast<size_t>(f.bytesPerLine());
  if (f.kind != PageFormat::Bits) {
    memset(out, 255, bpl);
    return;
  }
  memset(out, 0xFF, bpl);
  // Clears the padding bits so that text lines end like those of convertLine(): for width 10 the
  // last byte is 0xFF00 >> 2 cut to 8 bits, 0xC0.
  if (f.width & 7) out[bpl - 1] = static_cast<uint8_t>(0xFF00 >> (f.width & 7));
}

void blackSpan(const PageFormat &f, uint8_t *out, int64_t x0, int64_t x1) {
  if (x0 >= x1) return;
  switch (f.kind) {
    case PageFormat::Rgb:
      memset(out + 3 * x0, 0, static_cast<size_t>(3 * (x1 - x0)));
      break;
    case PageFormat::Gray:
      memset(out + x0, 0, static_cast<size_t>(x1 - x0));
      break;
    case PageFormat::Bits:
      for (int64_t x = x0; x < x1;) {
        // Whole bytes are cleared at once from a byte boundary, the ends bit by bit. For the span
        // 6 to 26, pixels 6 and 7 go singly, bytes 1 and 2 together, then pixels 24 and 25 singly.
        if ((x & 7) == 0 && x + 8 <= x1) {
          const int64_t whole = (x1 - x) >> 3;
          memset(out + (x >> 3), 0, static_cast<size_t>(whole));
          x += whole << 3;
          continue;
        }
        out[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
        ++x;
      }
      break;
  }
}

}  // namespace

const uint8_t *LineCache::line(int y) {
  const PageLayout &l = layout_;
  const uint64_t key = lineKey(l, y);
  if (key == key_) return out_.data();
  // key_ is left alone here because out_ is not touched, so it still names the line that out_
  // holds.
  if (key == 0 && !paper_.empty()) return paper_.data();
  key_ = key;
  const int64_t w = l.w;
  if (key >= 3) {
    // Text rows are most of a page: drawn in the output format directly.
    uint8_t *out = out_.data();
    whiteLine(format_, out);
    const uint32_t r = static_cast<uint32_t>((key - 3) / 3);
    const int part = static_cast<int>((key - 3) % 3);
    const int64_t u = l.u, cw = l.cellWidth;
    for (int64_t ci = 0; l.textX0 + ci * cw < l.textX1; ++ci) {
      const int64_t cx = l.textX0 + ci * cw;
      const int64_t limit = std::min<int64_t>(l.textX1, w);
      uint32_t h = cellHash(format_.seed, r, static_cast<uint32_t>(ci));
      if (h % 7 == 0) continue;
      auto span = [&](int64_t a, int64_t b) {
        // The last cell may reach past the text area; cutting at limit matches the x < textX1 test
        // of documentPixel().
        blackSpan(format_, out, std::max<int64_t>(cx + a, 0), std::min(cx + b, limit));
      };
      // A bar (top or bottom part of the row) covers both strokes.
      if ((part == 0 && (h & 16)) || (part == 2 && (h & 32))) {
        span(0, 3 * u);
      } else {
        span(0, u);
        if (h & 8) span(2 * u, 3 * u);
      }
    }
    return out;
  }
  uint8_t *rgb = rgb_.data();
  memset(rgb, 255, rgb_.size());
  auto fill = [&](int64_t x0, int64_t x1, const uint8_t *c) {
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, w);
    for (int64_t x = x0; x < x1; ++x) {
      rgb[3 * x] = c[0];
      rgb[3 * x + 1] = c[1];
      rgb[3 * x + 2] = c[2];
    }
  };
  if (key == 1) {
    for (int64_t x = 0; x < w; ++x) {
      uint8_t v = w > 1 ? static_cast<uint8_t>(x * 255 / (w - 1)) : 0;
      rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = v;
    }
  } else if (key == 2) {
    // Odd columns keep the white of the memset. The rounded-up limits invert x * 16 / w: with w =
    // 2480, column 2 is pixels 310 to 464.
    for (int p = 0; p < 16; p += 2) {
      // Pixels x with x * 16 / w == p.
      int64_t x0 = (p * w + 15) / 16, x1 = ((p + 1) * w + 15) / 16;
      fill(x0, x1, kPatchColours[p / 2]);
    }
  }
  convertLine(format_, rgb, out_.data());
  if (key == 0) paper_ = out_;
  return out_.data();
}

void renderLine(const PageFormat &format, int y, uint8_t *out) {
  LineCache cache;
  // A fresh cache for one line allocates its buffers each time; for a run of lines renderPage()
  // shares one cache.
  cache.reset(format);
  memcpy(out, cache.line(y), static_cast<size_t>(format.bytesPerLine()));
}

std::vector<uint8_t> renderPage(const PageFormat &format) {
  const size_t bpl = static_cast<size_t>(format.bytesPerLine());
  std::vector<uint8_t> page(bpl * static_cast<size_t>(format.lines));
  LineCache cache;
  cache.reset(format);
  for (int y = 0; y < format.lines; ++y) memcpy(page.data() + bpl * y, cache.line(y), bpl);
  return page;
}

// Needs a gray or colour format with nonzero width and height, which PageSource::begin() checks
// first. The standard libjpeg error handler ends the process on a fatal error, so nothing is
// returned then.
std::vector<uint8_t> scannerJpeg(const PageFormat &format, int quality) {
  std::vector<uint8_t> out;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  VectorDest dest;
  dest.mgr.init_destination = destInit;
  dest.mgr.empty_output_buffer = destEmpty;
  dest.mgr.term_destination = destTerm;
  dest.out = &out;
  cinfo.dest = &dest.mgr;
  const bool rgb = format.kind == PageFormat::Rgb;
  cinfo.image_width = static_cast<JDIMENSION>(format.width);
  cinfo.image_height = static_cast<JDIMENSION>(format.lines);
  cinfo.input_components = rgb ? 3 : 1;
  cinfo.in_color_space = rgb ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, std::max(1, std::min(100, quality)), TRUE);
  cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  LineCache cache;
  cache.reset(format);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(cache.line(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Has to wait for jpeg_finish_compress(), which flushes the last chunk into out; the header
  // written there carries the real height until now.
  patchFrameHeight(out);
  return out;
}

void PageSource::begin(const PageFormat &format, bool jpeg, int quality) {
  format_ = format;
  // Bitmap and empty pages fall back to raw lines even when JPEG was asked for.
  jpeg_ = jpeg && format.kind != PageFormat::Bits && format.width > 0 && format.lines > 0;
  if (jpeg_) {
    stream_ = scannerJpeg(format, quality);
    total_ = stream_.size();
  } else {
    stream_.clear();
    total_ = format.bytes();
    cache_.reset(format);
  }
}

void PageSource::damage(const JpegFault &fault) {
  if (!jpeg_ || stream_.empty()) return;
  size_t sof = 0;
  while (sof + 4 < stream_.size() && !(stream_[sof] == 0xFF && stream_[sof + 1] == 0xC0)) ++sof;
  // The cut leaves at least the frame marker and its length in place. At 50 percent a stream of
  // 200000 bytes is cut at 100000.
  const size_t cut = std::max<size_t>(
      sof + 4, stream_.size() * static_cast<size_t>(std::max(0, std::min(100, fault.percent))) / 100);
  switch (fault.kind) {
    case JpegFault::BadPrecision:
      if (sof + 4 < stream_.size()) stream_[sof + 4] = 12;
      break;
    case JpegFault::SecondFrame: {
      // A whole frame header of one component, then the end of the image.
      static const uint8_t kFrame[] = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00,
                                       0x10, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
      stream_.resize(std::min(cut, stream_.size()));
      stream_.insert(stream_.end(), kFrame, kFrame + sizeof kFrame);
      break;
    }
    case JpegFault::Truncated:
      stream_.resize(std::min(cut, stream_.size()));
      break;
  }
  // Serving is bounded by total_, so it must follow the changed stream length.
  total_ = stream_.size();
}

void PageSource::copy(uint64_t offset, uint8_t *out, size_t n) {
  if (jpeg_) {
    memcpy(out, stream_.data() + offset, n);
    return;
  }
  const uint64_t bpl = static_cast<uint64_t>(format_.bytesPerLine());
  while (n > 0) {
    const int y = static_cast<int>(offset / bpl);
    const uint64_t within = offset % bpl;
    const size_t step = static_cast<size_t>(std::min<uint64_t>(bpl - within, n));
    memcpy(out, cache_.line(y) + within, step);
    out += step;
    offset += step;
    n -= step;
  }
}

void PageSource::append(uint64_t offset, size_t n, std::vector<uint8_t> &out) {
  // Does nothing when the caller has reserved enough, and then the bytes already in out do not
  // move. SimScanner::serveLoop() depends on that for data it has handed to the pipe.
  out.reserve(out.size() + n);
  if (jpeg_) {
    out.insert(out.end(), stream_.begin() + static_cast<std::ptrdiff_t>(offset),
               stream_.begin() + static_cast<std::ptrdiff_t>(offset + n));
    return;
  }
  const uint64_t bpl = static_cast<uint64_t>(format_.bytesPerLine());
  while (n > 0) {
    const int y = static_cast<int>(offset / bpl);
    const uint64_t within = offset % bpl;
    const size_t step = static_cast<size_t>(std::min<uint64_t>(bpl - within, n));
    const uint8_t *line = cache_.line(y) + within;
    out.insert(out.end(), line, line + step);
    offset += step;
    n -= step;
  }
}

}  // namespace simscanner
