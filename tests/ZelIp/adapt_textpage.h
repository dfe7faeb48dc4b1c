// A synthetic gray text page at 600 dpi for the adaptive-region
// binarization: lines of glyph-like shapes built from strokes 7 pixels wide
// (10-point text), soft one-pixel stroke edges, paper and ink noise, and an
// optional banding of the brightness. Shared by the page test and the
// benchmark; it depends on nothing of the code under test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace adapt_textpage {

struct Page {
  long width = 0;
  long height = 0;
  std::vector<std::uint8_t> gray;  // width bytes a line
  std::vector<std::uint8_t> ink;   // 1 where a stroke covers the pixel
};

struct PageStyle {
  int paper = 220;
  int ink = 25;
  int noise = 5;            // uniform noise of +- noise on every pixel
  // Banding: the brightness drifts between -bandAmplitude and +bandAmplitude
  // and back every bandLines lines (a triangle wave, as a lamp or sensor
  // drift gives it). An abrupt step of 30 levels or more would be a strong
  // edge to the binarization by design, not banding.
  int bandAmplitude = 0;
  long bandLines = 320;
};

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint32_t Next() {
    s_ = s_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(s_ >> 33);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }

 private:
  std::uint64_t s_;
};

namespace detail {

inline void Fill(Page& p, long x0, long y0, long x1, long y1) {
  x0 = std::max(x0, 0L);
  y0 = std::max(y0, 0L);
  x1 = std::min(x1, p.width);
  y1 = std::min(y1, p.height);
  for (long y = y0; y < y1; ++y)
    std::fill(p.ink.begin() + y * p.width + x0, p.ink.begin() + y * p.width + x1, 1);
}

// One glyph in the box [x, x + w) x [top, base): stems, bars and bowls of
// stroke width s.
inline void Glyph(Page& p, Rng& rng, long x, long w, long top, long base, long s) {
  switch (rng.Below(6)) {
    case 0:  // l: one stem
      Fill(p, x + w / 2 - s / 2, top, x + w / 2 - s / 2 + s, base);
      break;
    case 1:  // n: two stems and a top bar
      Fill(p, x, top, x + s, base);
      Fill(p, x + w - s, top, x + w, base);
      Fill(p, x, top, x + w, top + s);
      break;
    case 2:  // o: a ring
      Fill(p, x, top, x + s, base);
      Fill(p, x + w - s, top, x + w, base);
      Fill(p, x, top, x + w, top + s);
      Fill(p, x, base - s, x + w, base);
      break;
    case 3:  // e: a ring with a middle bar, open at the lower right
      Fill(p, x, top, x + s, base);
      Fill(p, x, top, x + w, top + s);
      Fill(p, x, (top + base) / 2 - s / 2, x + w, (top + base) / 2 - s / 2 + s);
      Fill(p, x, base - s, x + w, base);
      Fill(p, x + w - s, top, x + w, (top + base) / 2);
      break;
    case 4:  // t: a tall stem and a cross bar
      Fill(p, x + w / 2 - s / 2, top - (base - top) / 3, x + w / 2 - s / 2 + s, base);
      Fill(p, x, top, x + w, top + s);
      break;
    default:  // m: three stems
      Fill(p, x, top, x + s, base);
      Fill(p, x + w / 2 - s / 2, top, x + w / 2 - s / 2 + s, base);
      Fill(p, x + w - s, top, x + w, base);
      Fill(p, x, top, x + w, top + s);
      break;
  }
}

}  // namespace detail

// Makes the ink mask of a page: margins of half an inch, text lines every
// 100 lines with an x-height of 48, words of 2 to 8 glyphs.
inline void MakeText(Page& p, long width, long height, std::uint64_t seed) {
  p.width = width;
  p.height = height;
  p.ink.assign(static_cast<std::size_t>(width * height), 0);
  Rng rng(seed);
  const long margin = 300, pitch = 100, xh = 48, s = 7;
  for (long base = margin + 70; base + 30 < height - margin / 2; base += pitch) {
    long x = margin;
    while (true) {
      const int glyphs = 2 + rng.Below(7);
      long need = 0;
      for (int g = 0; g < glyphs; ++g) need += 48;
      if (x + need > width - margin) break;
      for (int g = 0; g < glyphs; ++g) {
        const long w = 28 + rng.Below(20);
        detail::Glyph(p, rng, x, w, base - xh, base, s);
        x += w + 10;
      }
      x += 40;
    }
  }
}

// Renders the gray page from the ink mask: soft edges (coverage of the 3 x 3
// neighbourhood), noise, and the banding.
inline void Render(Page& p, const PageStyle& st, std::uint64_t seed) {
  const long w = p.width, h = p.height;
  p.gray.assign(static_cast<std::size_t>(w * h), 0);
  Rng rng(seed);
  for (long y = 0; y < h; ++y) {
    int band = 0;
    if (st.bandAmplitude != 0) {
      const long phase = y % st.bandLines;
      const long tri = phase < st.bandLines / 2 ? phase : st.bandLines - phase;
      band = static_cast<int>(-st.bandAmplitude + 4 * st.bandAmplitude * tri / st.bandLines);
    }
    for (long x = 0; x < w; ++x) {
      int cov = 0;
      for (long dy = -1; dy <= 1; ++dy) {
        const long yy = std::clamp(y + dy, 0L, h - 1);
        for (long dx = -1; dx <= 1; ++dx) {
          const long xx = std::clamp(x + dx, 0L, w - 1);
          cov += p.ink[yy * w + xx];
        }
      }
      int v = st.paper - (st.paper - st.ink) * cov / 9;
      v += band + (st.noise ? rng.Below(2 * st.noise + 1) - st.noise : 0);
      p.gray[y * w + x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

// Distance classes of the mask: 1 where the pixel is at least r pixels inside
// a stroke (its whole (2r+1) square is ink), 2 where no ink lies within r of
// it, 0 otherwise. Built with running column and row counts.
inline std::vector<std::uint8_t> Classes(const Page& p, long rInk, long rPaper) {
  const long w = p.width, h = p.height;
  std::vector<std::uint8_t> cls(static_cast<std::size_t>(w * h), 0);
  auto boxCount = [&](long r) {
    // Ink count of the (2r+1) square around every pixel (outside = no ink).
    std::vector<int> col(static_cast<std::size_t>(w * h), 0), box(static_cast<std::size_t>(w * h), 0);
    for (long x = 0; x < w; ++x) {
      int run = 0;
      for (long y = -r; y < h + r; ++y) {
        const long in = y + r, out = y - r - 1;
        if (in >= 0 && in < h) run += p.ink[in * w + x];
        if (out >= 0 && out < h) run -= p.ink[out * w + x];
        if (y >= 0 && y < h) col[y * w + x] = run;
      }
    }
    for (long y = 0; y < h; ++y) {
      int run = 0;
      for (long x = -r; x < w + r; ++x) {
        const long in = x + r, out = x - r - 1;
        if (in >= 0 && in < w) run += col[y * w + in];
        if (out >= 0 && out < w) run -= col[y * w + out];
        if (x >= 0 && x < w) box[y * w + x] = run;
      }
    }
    return box;
  };
  const std::vector<int> inkBox = boxCount(rInk);
  const std::vector<int> paperBox = boxCount(rPaper);
  const int full = static_cast<int>((2 * rInk + 1) * (2 * rInk + 1));
  for (long i = 0; i < w * h; ++i) {
    if (inkBox[i] == full) cls[i] = 1;
    else if (paperBox[i] == 0) cls[i] = 2;
  }
  return cls;
}

}  // namespace adapt_textpage
