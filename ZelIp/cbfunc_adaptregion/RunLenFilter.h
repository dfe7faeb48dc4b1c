// Run-length filter of 1-bit images: removes short black and white runs
// along the columns and rows of an image.
//
// A line is described as a list of run pairs (black length, then white
// length). The filter turns black runs of at most n pixels white and then
// white runs of at most n pixels black, for n = 1 .. 4, over the columns and
// the rows in turn. Runs touching either end of a line are never cut.
#ifndef ZELIP_CBFUNC_ADAPTREGION_RUNLENFILTER_H
#define ZELIP_CBFUNC_ADAPTREGION_RUNLENFILTER_H

#include "ZelIp/CImgInfPtr.h"
#include "ZelIp/cbfunc_adaptregion/WorkImages.h"
#include "ZelIp/ZelTypes.h"

#include <cstdint>

namespace RunLenFilter {

// One run pair: black (set bits) then white (clear bits). Bit 15 of a length
// is the protection mark of a cut, so a length itself stays below 0x8000.
struct tagBWT {
  std::uint16_t black;
  std::uint16_t white;
};

// Longest line (in pixels) the filter handles; longer lines would run into
// the protection mark.
constexpr Zel::LONG kMaxLineLength = 0x7FFF;

// One entry of the byte-runs table: the run lengths of the eight bits of a
// byte, most significant bit first, starting with a black run, padded with a
// 0 to an even number of words.
struct tagBYTERUNS {
  std::int32_t count;        // 2 .. 10
  std::uint16_t runs[10];    // unused words are 0
};

// The 256-entry byte-runs table (built once, on first use).
const tagBYTERUNS* ByteRunsTable();

// Run pairs of the first w bits of line (most significant bit first), merged:
// the first black length may be 0, only the last white length may be 0.
// runs must hold ((w + 7) / 8) * 5 + 1 pairs. Returns the pair count.
Zel::LONG GetRunLen(tagBWT* runs, const Zel::BYTE* line, Zel::LONG w);

// Fast form of GetRunLen with the same result: whole white or black bytes
// extend the current run at once, and runs are merged as they are appended.
Zel::LONG GetRunLenFast(tagBWT* runs, const Zel::BYTE* line, Zel::LONG w);

// Total of all black and white lengths of count pairs.
Zel::LONG SumRunLen(const tagBWT* runs, Zel::LONG count);

// Joins adjacent runs of one colour and drops empty pairs; returns the new
// count. Lists of fewer than two pairs are unchanged.
Zel::LONG MergeRunLen(tagBWT* runs, Zel::LONG count);

// One cut: runs of the given colour (black when cutBlack, else white) of at
// most n pixels take the other colour; the first and the last run of the
// line are protected. Returns the merged pair count.
Zel::LONG CutRunLen(tagBWT* runs, Zel::LONG count, Zel::LONG n, bool cutBlack);

// Filters one line of L bits in place with length limit n (first cut black,
// second cut white) and writes the runs back. runs is scratch space sized as
// for GetRunLen.
void FilterLine(Zel::BYTE* line, Zel::LONG L, Zel::LONG n, tagBWT* runs);

// Transposes a 1-bit image of W x H pixels: line x of dst (x < W) gets
// column x of src, top to bottom, in its first (H + 7) / 8 bytes (bits past
// H clear). Lines are sSync and dSync bytes apart; nothing else of dst is
// written.
void TransposeBits(Zel::BYTE* dst, Zel::LONG dSync, const Zel::BYTE* src, Zel::LONG sSync,
                   Zel::LONG W, Zel::LONG H);

// Filters a 1-bit image in place: for n = 1 .. 4 the columns, the rows, the
// columns and the rows. The columns are filtered as the lines of the
// transposed image; the filter of a line gives the mirrored result on the
// mirrored line, so the direction a column is read in does not matter.
// TRUE on success; FALSE (image unchanged) when the run buffer or the
// transposed image cannot be allocated, a side exceeds kMaxLineLength or the
// image is not 1-bit. The transposed image lives in turned when given (see
// WorkImages.h).
Zel::BOOL RunLenFilter(CImageInfoPtr& Img, AdaptRegionBin::CWorkBuffer* turned = nullptr);

}  // namespace RunLenFilter

#endif
