// Block analysis of the adaptive-region binarization: an edge code and a
// level per 8 x 8 block of the source, and the smoothed copy of the source
// with a level per block.
//
// Measures of one block p[r][c] (r, c = 0 .. 7):
//   D = |(TL + TR) - (BL + BR)| + |(TL + BL) - (TR + BR)|, the quadrant sums
//       top against bottom plus left against right;
//   G = the sum of the 56 horizontal and 56 vertical neighbour differences;
//   S = (max + min) / 2.
// Code: D > 8*T1 strong edge; else G > 8*TG: D > 8*T3 edge inside texture,
// else texture; else D > 8*T2 weak edge; else flat. The comparisons are
// strict: a measure exactly at the limit is not above it.
#ifndef ZELIP_CBFUNC_ADAPTREGION_BLOCKINFO_H
#define ZELIP_CBFUNC_ADAPTREGION_BLOCKINFO_H

#include "ZelIp/CImgInfPtr.h"
#include "ZelIp/cbfunc_adaptregion/WorkImages.h"
#include "ZelIp/ZelTypes.h"

#include <cstdint>
#include <memory>

namespace AdaptRegionBin {

// The plain per-block measures, computed directly on the 64 pixels of the
// block whose top-left pixel is at p, lines step bytes apart.
void GetBlockInfo(const Zel::BYTE* p, int step, Zel::DWORD& D, Zel::DWORD& G, Zel::DWORD& S);
void GetMaxMin(const Zel::BYTE* p, int step, Zel::DWORD& S);
// out[i] = S of the block at in + 4i, for i = 0 .. count - 1.
void GetMaxMinBand(Zel::BYTE* out, const Zel::BYTE* in, Zel::LONG count, Zel::LONG step);

// The edge code of a block from its measures (limits computed in 32 bits).
Zel::BYTE ClassifyBlock(Zel::DWORD D, Zel::DWORD G, Zel::UINT T1, Zel::UINT T2, Zel::UINT T3,
                        Zel::UINT TG);

// Fast form of the block measures. Neighbouring blocks share their 4 x 4
// cells, so the measures are built once per cell and combined by the four
// blocks that share it; the result is identical to GetBlockInfo.
//
// A cell row holds, per cell of 4 x 4 pixels: its pixel sum, its maximum and
// minimum, the 24 differences inside it, the 4 differences to the cell on
// its right and the 4 differences to the cell below.
class CBlockCells {
 public:
  // Room for cell rows of ncells cells; false when memory runs out.
  bool Allocate(Zel::LONG ncells);

  struct Row {
    std::uint16_t* sum;
    std::uint16_t* grad;
    std::uint16_t* right;
    std::uint16_t* down;
    Zel::BYTE* max;
    Zel::BYTE* min;
  };
  // Two cell rows that alternate as the top and bottom row of a block row.
  Row& row(int k) { return rows_[k]; }

  // Measures the cell row whose top line is at p. withDown reads the fifth
  // line below p for the differences to the cells below; withGrad=false
  // computes only the maxima and minima. The right differences of the last
  // cell are not computed (they would read past the block grid).
  void Measure(Row& out, const Zel::BYTE* p, Zel::LONG step, bool withDown, bool withGrad);

  // D, G and S of the nx blocks whose cells are top[i], top[i+1], bottom[i],
  // bottom[i+1].
  static void CombineBlocks(const Row& top, const Row& bottom, Zel::LONG nx, Zel::DWORD* D,
                            Zel::DWORD* G, Zel::BYTE* S);
  // S alone.
  static void CombineMaxMin(const Row& top, const Row& bottom, Zel::LONG nx, Zel::BYTE* S);
  // The codes of the nx blocks (ClassifyBlock of their D and G), packed two
  // per byte into edgeLine; the partner nibble of an odd last block is kept.
  static void ClassifyBlocks(const Row& top, const Row& bottom, Zel::LONG nx, Zel::UINT T1,
                             Zel::UINT T2, Zel::UINT T3, Zel::UINT TG, Zel::BYTE* edgeLine);
  // The row as seen from cell i.
  static Row RowAt(const Row& r, Zel::LONG i);

 private:
  Zel::LONG ncells_ = 0;
  std::unique_ptr<std::uint16_t[]> words_;
  std::unique_ptr<Zel::BYTE[]> bytes_;
  Row rows_[2] = {};
  // Per-pixel scratch of one cell row.
  std::uint16_t* colSum_ = nullptr;
  std::uint16_t* colGrad_ = nullptr;
  std::uint16_t* colDown_ = nullptr;
  std::uint16_t* rowGrad_ = nullptr;
  Zel::BYTE* colMax_ = nullptr;
  Zel::BYTE* colMin_ = nullptr;
};

// Makes Edge (4-bit codes) and EdgeSlice (8-bit levels) of Src. FALSE when
// the source has no block or an image cannot be made. With work the images'
// pixels are the kept ones (see WorkImages.h), else their own.
Zel::BOOL IpDetectEdgeInfoAndSlice(CImageInfoPtr& Edge, CImageInfoPtr& EdgeSlice,
                                   CImageInfoPtr& Src, Zel::UINT T1, Zel::UINT T2, Zel::UINT T3,
                                   Zel::UINT TG, CAdaptRegionWork* work = nullptr);

// Makes iAve (the smoothed copy of Src) and iAveSlice (the level of every
// block of iAve). FALSE when an image cannot be made; the smoothing's row
// buffer failing throws the library code 8. work as above.
Zel::BOOL IpDetectAveAndSlice(CImageInfoPtr& iAve, CImageInfoPtr& iAveSlice, CImageInfoPtr& Src,
                              CAdaptRegionWork* work = nullptr);

// Fast form of IpDetectEdgeInfoAndSlice followed by IpDetectAveAndSlice, with
// the same four images: the source is read once, each cell row being
// measured as soon as the smoothing has passed it. FALSE when the source has
// no block or an image cannot be made; the smoothing's row buffer failing
// throws the library code 8. work as above.
Zel::BOOL IpDetectEdgeAndAve(CImageInfoPtr& Edge, CImageInfoPtr& EdgeSlice, CImageInfoPtr& iAve,
                             CImageInfoPtr& iAveSlice, CImageInfoPtr& Src, Zel::UINT T1,
                             Zel::UINT T2, Zel::UINT T3, Zel::UINT TG,
                             CAdaptRegionWork* work = nullptr);

// Form of IpDetectEdgeAndAve that keeps no smoothed page: the same Edge,
// EdgeSlice and iAveSlice, the smoothed lines living only in a window of the
// four lines of a cell row. FALSE when the source has no block or an image
// or the window cannot be made; the smoothing's rows failing throws the
// library code 8. work as above.
Zel::BOOL IpDetectEdgeAndSlices(CImageInfoPtr& Edge, CImageInfoPtr& EdgeSlice,
                                CImageInfoPtr& iAveSlice, CImageInfoPtr& Src, Zel::UINT T1,
                                Zel::UINT T2, Zel::UINT T3, Zel::UINT TG,
                                CAdaptRegionWork* work = nullptr);

}  // namespace AdaptRegionBin

#endif
