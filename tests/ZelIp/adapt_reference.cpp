// The adaptive-region driver against a reference written straight from the
// rules of every stage, pixel by pixel and block by block, with none of the
// unit's own stage functions: the block measures from the 64 pixels, the
// run-length filter on explicit run lists, the completion passes on a code
// array, the threshold rows and the line blend per pixel.
#include "ZelIp/cbfunc_adaptregion/AdaptRegionBin.h"
#include "ZelIp/cbfunc_adaptregion/RunLenFilter.h"

#include "tests/ZelIp/adapt_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using namespace adapt_test;

struct Params {
  unsigned T1, T2, T3, TG, M1, M2;
};

using Grid = std::vector<std::vector<int>>;

// One line of the run-length filter: runs of one colour at either end of the
// line are never cut; inner runs of the colour of at most n pixels take the
// other colour.
void CutLine(std::vector<bool>& line, int n, bool colour) {
  const int L = static_cast<int>(line.size());
  std::vector<std::pair<int, int>> runs;  // start, length
  for (int x = 0; x < L;) {
    int e = x;
    while (e < L && line[e] == line[x]) ++e;
    runs.push_back({x, e - x});
    x = e;
  }
  for (std::size_t r = 1; r + 1 < runs.size(); ++r) {
    if (line[runs[r].first] != colour || runs[r].second > n) continue;
    for (int k = 0; k < runs[r].second; ++k) line[runs[r].first + k] = !colour;
  }
}

void FilterLines(Grid& g, int n, bool columns) {
  const int ny = static_cast<int>(g.size()), nx = static_cast<int>(g[0].size());
  const int lines = columns ? nx : ny, len = columns ? ny : nx;
  for (int l = 0; l < lines; ++l) {
    std::vector<bool> line(len);
    for (int k = 0; k < len; ++k) line[k] = columns ? g[k][l] != 0 : g[l][k] != 0;
    CutLine(line, n, true);   // black runs turn white
    CutLine(line, n, false);  // then white runs turn black
    for (int k = 0; k < len; ++k) (columns ? g[k][l] : g[l][k]) = line[k];
  }
}

// The whole run-length filter: for n = 1 .. 4 the columns, the rows, the
// columns and the rows.
void FilterMap(Grid& g) {
  for (int n = 1; n <= 4; ++n)
    for (int twice = 0; twice < 2; ++twice) {
      FilterLines(g, n, true);
      FilterLines(g, n, false);
    }
}

std::vector<bool> Reference(CImageInfoPtr& srcImg, const Params& P) {
  const int w = static_cast<int>(srcImg.Width()), h = static_cast<int>(srcImg.Height());
  auto src = [&](int x, int y) { return static_cast<int>(Px(srcImg, x, y)); };
  std::vector<bool> black(static_cast<std::size_t>(w * h));
  if (w < 8 || h < 8) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) black[y * w + x] = src(x, y) <= 128;
    return black;
  }
  const int nx = (w - 4) / 4, ny = (h - 4) / 4;
  Grid code(ny, std::vector<int>(nx)), eslice = code, aslice = code;

  // Block analysis on the source.
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      long q[2][2] = {{0, 0}, {0, 0}}, G = 0;
      int mx = 0, mn = 255;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
          const int v = src(4 * i + c, 4 * j + r);
          q[r / 4][c / 4] += v;
          mx = std::max(mx, v);
          mn = std::min(mn, v);
          if (c < 7) G += std::abs(src(4 * i + c + 1, 4 * j + r) - v);
          if (r < 7) G += std::abs(src(4 * i + c, 4 * j + r + 1) - v);
        }
      const long D = std::labs(q[0][0] + q[0][1] - q[1][0] - q[1][1]) +
                     std::labs(q[0][0] + q[1][0] - q[0][1] - q[1][1]);
      int k;
      if (D > 8L * P.T1) k = 0xF;
      else if (G > 8L * P.TG) k = D > 8L * P.T3 ? 0xC : 0xE;
      else if (D > 8L * P.T2) k = 7;
      else k = 0;
      code[j][i] = k;
      eslice[j][i] = (mx + mn) / 2;
    }

  // Edge correction: the class map, filtered, and the blocks it changed
  // move to the other class.
  Grid rough(ny, std::vector<int>(nx));
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) rough[j][i] = code[j][i] != 0xE && code[j][i] != 0xC;
  Grid filtered = rough;
  FilterMap(filtered);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      if (filtered[j][i] == rough[j][i]) continue;
      int& k = code[j][i];
      k = k == 0xC ? 7 : k == 0xE ? 0 : k == 0 ? 0xE : (k == 7 || k == 0xF) ? 0xC : 0;
    }

  // Smoothing with replicated borders, and the smoothed block levels.
  std::vector<int> ave(static_cast<std::size_t>(w * h));
  auto at = [&](int x, int y) { return src(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int hs[3] = {at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1),
                         at(x - 1, y) + 2 * at(x, y) + at(x + 1, y),
                         at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)};
      ave[y * w + x] = (hs[0] + 2 * hs[1] + hs[2]) >> 4;
    }
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      int mx = 0, mn = 255;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
          mx = std::max(mx, ave[(4 * j + r) * w + 4 * i + c]);
          mn = std::min(mn, ave[(4 * j + r) * w + 4 * i + c]);
        }
      aslice[j][i] = (mx + mn) / 2;
    }

  // Completion: removal pass, then the neighbour pass, both in place.
  static const int dx8[8] = {-1, 0, 1, -1, 1, -1, 0, 1}, dy8[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  for (int y = 2; y <= ny - 3; ++y)
    for (int x = 2; x <= nx - 3; ++x) {
      int N[16] = {0};
      for (int k = 0; k < 8; ++k) ++N[code[y + dy8[k]][x + dx8[k]]];
      auto ring = [&](int c) {
        int r = 0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx)
            if (std::max(std::abs(dx), std::abs(dy)) == 2) r += code[y + dy][x + dx] == c;
        return r;
      };
      int& k = code[y][x];
      int d = k;
      if (N[0] == 8) d = 0;
      else if (N[14] == 8) d = 0xE;
      else if (k == 0) { if (N[14] >= 4 && N[0] + N[14] == 8) d = 0xE; }
      else if (k == 0xC) {
        if (N[14] + ring(0xE) > 20 || N[14] >= 7) d = 0xE;
        else if (N[15] + N[7] + N[0] >= 7) d = N[15] + N[7] < 3 ? 0 : 7;
      } else if (k == 0xF) { if (N[14] + N[12] == 8) d = 0xC; }
      else if (k == 7) {
        if (N[0] + ring(0) > 22 || N[0] + N[14] == 8) d = 0;
        else if (N[0] + N[15] + N[7] == 8) d = N[15] == 0 ? 0xF : 7;
        else if (N[14] + N[7] + N[12] >= 7) d = 0xC;
      } else if (k == 0xE) { if (N[0] + N[15] + N[7] + N[14] >= 7 && N[14] <= 1) d = 0; }
      k = d;
    }
  for (int y = 1; y <= ny - 2; ++y)
    for (int x = 1; x <= nx - 2; ++x) {
      int& k = code[y][x];
      if (k == 0) {
        int tex = 0, weak = 0;
        for (int n = 0; n < 8; ++n) {
          const int c = code[y + dy8[n]][x + dx8[n]];
          if (c == 0xF || (c == 7 && ++weak == 2)) {
            k = 9;
            eslice[y][x] = eslice[y + dy8[n]][x + dx8[n]];
            break;
          }
          if ((c == 0xE || c == 0xC) && ++tex == 5) {
            k = 0xE;
            break;
          }
        }
      } else if (k == 0xE) {
        int e = 0;
        for (int n = 0; n < 8; ++n) {
          const int c = code[y + dy8[n]][x + dx8[n]];
          if ((c == 0xC || c == 0xF || c == 7) && ++e == 3) {
            k = 0xB;
            aslice[y][x] = aslice[y + dy8[n]][x + dx8[n]];
            break;
          }
        }
      } else if (k == 0xF) {
        int tex = 0;
        for (int n = 0; n < 8; ++n) {
          const int c = code[y + dy8[n]][x + dx8[n]];
          tex += c == 0xE || c == 0xC;
        }
        if (tex >= 5) k = 0xC;
      }
    }

  // Mixing.
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int k = code[j][i];
      bool copy = false;
      if (k == 0) { aslice[j][i] = P.M1 & 0xFF; copy = true; }
      else if (k == 0xE) aslice[j][i] = P.M2 & 0xFF;
      else if (k == 0xF || k == 7 || k == 9) { aslice[j][i] = eslice[j][i]; copy = true; }
      if (copy)
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) ave[(4 * j + r) * w + 4 * i + c] = src(4 * i + c, 4 * j + r);
    }

  // Thresholds: block line k's row, then the blend of two rows per line.
  auto row = [&](int k, int x) {
    const std::vector<int>& s = aslice[k];
    const int c = std::min(nx, (w + 2) / 4);
    if (c == 1 || x < 4) return s[0];
    if (x >= 4 + 4 * (c - 1)) return s[c - 1];
    const int i = (x - 4) / 4, jj = (x - 4) % 4;
    return ((3 - jj) * s[i] + jj * s[i + 1]) / 3;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int t;
      if (y < 4) {
        t = row(0, x);
      } else {
        const int k = (y - 4) / 4;
        const int p = row(std::min(k, ny - 1), x), q = row(std::min(k + 1, ny - 1), x);
        const int m = (p + q + 1) >> 1;
        switch (y % 4) {
          case 0: t = p; break;
          case 1: t = (p + m + 1) >> 1; break;
          case 2: t = m; break;
          default: t = (q + m + 1) >> 1; break;
        }
      }
      black[y * w + x] = ave[y * w + x] < t;
    }
  return black;
}

// Pages of strokes, patches, dots and texture on noisy paper, at sizes that
// cover every remainder of the block grid.
void MakePage(CImageInfoPtr& img, Lcg& rng, int rep) {
  const Zel::LONG w = 8 + rng.Below(120), h = 8 + rng.Below(90);
  MakeGray(img, w, h, 0, AlignedBytes(w, 8) + 4 * rng.Below(2));
  const int paper = 120 + rng.Below(136), ink = rng.Below(110), noise = rng.Below(50);
  const int period = 2 + rep % 7;
  for (Zel::LONG y = 0; y < h; ++y)
    for (Zel::LONG x = 0; x < w; ++x) {
      int v = paper;
      switch (rep % 5) {
        case 0: if ((x / period + y / 11) % 3 == 0) v = ink; break;          // bars
        case 1: if (((x + y) & 1) && x > w / 3) v = ink; break;              // texture patch
        case 2: if (rng.Below(12) == 0) v = ink; break;                      // dots
        case 3: v = (x * 255) / w; break;                                    // ramp
        default: if ((x / 3) % 2 == 0 && (y / 13) % 2 == 0) v = ink; break;  // stripes
      }
      v += noise ? rng.Below(2 * noise + 1) - noise : 0;
      Px(img, x, y) = static_cast<Zel::BYTE>(std::clamp(v, 0, 255));
    }
}

// Maps of blobs from one to six blocks wide on either colour, so that runs
// of every limit and the runs at the image border are cut.
TEST(AdaptReference, RunLenFilterMatchesTheRunRulesOnRandomMaps) {
  Lcg rng(99);
  for (int rep = 0; rep < 200; ++rep) {
    const int w = 1 + rng.Below(70), h = 1 + rng.Below(50);
    Grid g(h, std::vector<int>(w, rng.Below(2)));
    const int blobs = rng.Below(40);
    for (int b = 0; b < blobs; ++b) {
      const int bw = 1 + rng.Below(6), bh = 1 + rng.Below(6);
      const int x0 = rng.Below(w), y0 = rng.Below(h), v = rng.Below(2);
      for (int y = y0; y < std::min(h, y0 + bh); ++y)
        for (int x = x0; x < std::min(w, x0 + bw); ++x) g[y][x] = v;
    }
    CImageInfoPtr img;
    MakeBits(img, w, h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) SetBit(img, x, y, g[y][x] != 0);
    ASSERT_TRUE(RunLenFilter::RunLenFilter(img));
    ASSERT_EQ(img.Width(), w);
    ASSERT_EQ(img.Height(), h);
    FilterMap(g);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(Bit(img, x, y), g[y][x] != 0)
            << "map " << rep << " (" << w << "x" << h << ") block " << x << "," << y;
  }
}

TEST(AdaptReference, DriverMatchesTheStageRulesOnRandomPages) {
  Lcg rng(2024);
  const Params params[] = {{120, 55, 60, 100, 77, 58}, {350, 300, 300, 100, 255, 255},
                           {20, 8, 10, 100, 150, 200}, {1, 1, 1, 100, 1, 1}};
  for (int rep = 0; rep < 60; ++rep) {
    const Params& P = params[rep % 4];
    CImageInfoPtr src, dst;
    MakePage(src, rng, rep);
    const Zel::LONG w = src.Width(), h = src.Height();
    ASSERT_TRUE(dst.Create(w, AlignedBytes(w, 1), h, 1, 1, 600, 600));
    ASSERT_TRUE(AdaptRegionBin::AdaptRegionBin(dst, src, P.T1, P.T2, P.T3, P.TG, P.M1, P.M2));
    const std::vector<bool> expect = Reference(src, P);
    for (Zel::LONG y = 0; y < h; ++y)
      for (Zel::LONG x = 0; x < w; ++x)
        ASSERT_EQ(Bit(dst, x, y), expect[y * w + x])
            << "page " << rep << " (" << w << "x" << h << ") pixel " << x << "," << y;
  }
}

}  // namespace
