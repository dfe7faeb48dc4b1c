// Conversion between the flat interface's records (FlatRecords.h) and
// their library twins (PixamRecords.h).
//
// Convert<Record>2Local: library to flat (destination first);
// ConvertLocal2<Record>: flat to library (destination first). Each writes its
// own size constant into the destination. bCopy false hands buffers over
// (the destination takes pointer and length, the source's are cleared);
// bCopy true copies bytes into the buffers the destination already has,
// never more than both sides hold. Booleans are normalised to 0 or 1.
// A composite record converts its parts in field order and stops at the
// first that fails. Results: RTN_OK, or RTN_PAR for a Color outside 0..4, a
// Method other than 0, 1 and 8, or (flat to library) a caller record whose
// size field is not its size. A NULL record, a missing destination
// sub-record, or a flat image that already has a buffer when one is handed to
// it are programming errors and stop the process.
#pragma once

#include "filters/Rtn.h"
#include "filters/model/FlatRecords.h"
#include "filters/model/PixamRecords.h"

namespace PixamConvert {

namespace L = Zel::Pixam;
namespace M = Zel::Pixam::VK3300M;

RTN ConvertImageInfo2Local(::IMAGEINFO* lpInfoLocal, Zel::IMAGEINFO* lpInfo, bool bCopy);
RTN ConvertLocal2ImageInfo(Zel::IMAGEINFO* lpInfo, ::IMAGEINFO* lpInfoLocal, bool bCopy);

RTN ConvertNormalFilterInfo2Local(::NORMALFILTERINFO* lpInfoLocal, L::NORMALFILTERINFO* lpInfo, bool bCopy);
RTN ConvertLocal2NormalFilterInfo(L::NORMALFILTERINFO* lpInfo, ::NORMALFILTERINFO* lpInfoLocal, bool bCopy);

RTN ConvertDetectColorGrayInfo2Local(::DETECTCOLORORGRAYINFO* lpInfoLocal, L::DETECTCOLORORGRAYINFO* lpInfo, bool bCopy);
RTN ConvertLocal2DetectColorGrayInfo(L::DETECTCOLORORGRAYINFO* lpInfo, ::DETECTCOLORORGRAYINFO* lpInfoLocal, bool bCopy);
RTN ConvertDropoutColorInfo2Local(::DROPOUTCOLORINFO* lpInfoLocal, L::DROPOUTCOLORINFO* lpInfo, bool bCopy);
RTN ConvertLocal2DropoutColorInfo(L::DROPOUTCOLORINFO* lpInfo, ::DROPOUTCOLORINFO* lpInfoLocal, bool bCopy);
RTN ConvertEmphasisColorInfo2Local(::EMPHASISCOLORINFO* lpInfoLocal, L::EMPHASISCOLORINFO* lpInfo, bool bCopy);
RTN ConvertLocal2EmphasisColorInfo(L::EMPHASISCOLORINFO* lpInfo, ::EMPHASISCOLORINFO* lpInfoLocal, bool bCopy);
RTN ConvertEraseBackPageInfo2Local(::ERASEBACKPAGEINFO* lpInfoLocal, L::ERASEBACKPAGEINFO* lpInfo, bool bCopy);
RTN ConvertLocal2EraseBackPageInfo(L::ERASEBACKPAGEINFO* lpInfo, ::ERASEBACKPAGEINFO* lpInfoLocal, bool bCopy);
RTN ConvertGRCInfo2Local(::GRCINFO* lpInfoLocal, L::GRCINFO* lpInfo, bool bCopy);
RTN ConvertLocal2GRCInfo(L::GRCINFO* lpInfo, ::GRCINFO* lpInfoLocal, bool bCopy);
RTN ConvertEmphasisEdgeInfo2Local(::EMPHASISEDGEINFO* lpInfoLocal, L::EMPHASISEDGEINFO* lpInfo, bool bCopy);
RTN ConvertLocal2EmphasisEdgeInfo(L::EMPHASISEDGEINFO* lpInfo, ::EMPHASISEDGEINFO* lpInfoLocal, bool bCopy);
RTN ConvertTextImageDirectionInfo2Local(::TEXTIMAGEDIRECTIONINFO* lpInfoLocal, L::TEXTIMAGEDIRECTIONINFO* lpInfo, bool bCopy);
RTN ConvertLocal2TextImageDirectionInfo(L::TEXTIMAGEDIRECTIONINFO* lpInfo, ::TEXTIMAGEDIRECTIONINFO* lpInfoLocal, bool bCopy);
RTN ConvertRotate90XInfo2Local(::ROTATE90XINFO* lpInfoLocal, L::ROTATE90XINFO* lpInfo, bool bCopy);
RTN ConvertLocal2Rotate90XInfo(L::ROTATE90XINFO* lpInfo, ::ROTATE90XINFO* lpInfoLocal, bool bCopy);
RTN ConvertGrayToBinaryInfo2Local(::GRAYTOBINARYINFO* lpInfoLocal, L::GRAYTOBINARYINFO* lpInfo, bool bCopy);
RTN ConvertLocal2GrayToBinaryInfo(L::GRAYTOBINARYINFO* lpInfo, ::GRAYTOBINARYINFO* lpInfoLocal, bool bCopy);
RTN ConvertBlankPageInfo2Local(::BLANKPAGEINFO* lpInfoLocal, L::BLANKPAGEINFO* lpInfo, bool bCopy);
RTN ConvertLocal2BlankPageInfo(L::BLANKPAGEINFO* lpInfo, ::BLANKPAGEINFO* lpInfoLocal, bool bCopy);

RTN ConvertNormalFilterSimplexInfo2Local(::NORMALFILTERSIMPLEXINFO* lpInfoLocal, L::NORMALFILTERSIMPLEXINFO* lpInfo, bool bCopy);
RTN ConvertLocal2NormalFilterSimplexInfo(L::NORMALFILTERSIMPLEXINFO* lpInfo, ::NORMALFILTERSIMPLEXINFO* lpInfoLocal, bool bCopy);
RTN ConvertNormalFilterDuplexInfo2Local(::NORMALFILTERDUPLEXINFO* lpInfoLocal, L::NORMALFILTERDUPLEXINFO* lpInfo, bool bCopy);
RTN ConvertLocal2NormalFilterDuplexInfo(L::NORMALFILTERDUPLEXINFO* lpInfo, ::NORMALFILTERDUPLEXINFO* lpInfoLocal, bool bCopy);
RTN ConvertSpecialFilterInfo2Local(::SPECIALFILTERINFO* lpInfoLocal, M::SPECIALFILTERINFO* lpInfo, bool bCopy);
RTN ConvertLocal2SpecialFilterInfo(M::SPECIALFILTERINFO* lpInfo, ::SPECIALFILTERINFO* lpInfoLocal, bool bCopy);
RTN ConvertDetect4PointsInfo2Local(::DETECT4POINTSINFO* lpInfoLocal, M::DETECT4POINTSINFO* lpInfo, bool bCopy);
RTN ConvertLocal2Detect4PointsInfo(M::DETECT4POINTSINFO* lpInfo, ::DETECT4POINTSINFO* lpInfoLocal, bool bCopy);
RTN ConvertFilterSimplexInfo2Local(::FILTERSIMPLEXINFO* lpInfoLocal, M::FILTERSIMPLEXINFO* lpInfo, bool bCopy);
RTN ConvertLocal2FilterSimplexInfo(M::FILTERSIMPLEXINFO* lpInfo, ::FILTERSIMPLEXINFO* lpInfoLocal, bool bCopy);
RTN ConvertFilterDuplexInfo2Local(::FILTERDUPLEXINFO* lpInfoLocal, M::FILTERDUPLEXINFO* lpInfo, bool bCopy);
RTN ConvertLocal2FilterDuplexInfo(M::FILTERDUPLEXINFO* lpInfo, ::FILTERDUPLEXINFO* lpInfoLocal, bool bCopy);

}  // namespace PixamConvert

// Stops the process when a programming error is met (always on, also in
// release builds): prints "<function>: Assertion `<expression>' failed."
[[noreturn]] void PixamAssertFail(const char* expr, const char* function);
#define PIXAM_REQUIRE(expr, function) ((expr) ? static_cast<void>(0) : PixamAssertFail(#expr, function))
