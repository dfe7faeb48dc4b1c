// Record conversion between the flat interface and the filter library.
#include "filters/model/Convert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

void PixamAssertFail(const char* expr, const char* function) {
    std::fprintf(stderr, "%s: Assertion `%s' failed.\n", function, expr);
    std::fflush(stderr);
    std::abort();
}

namespace PixamConvert {

namespace {

Zel::BYTE toByte(std::int32_t b) { return b ? 1 : 0; }
std::int32_t toInt(Zel::BYTE b) { return b ? 1 : 0; }

// Bytes of a colour table that both sides hold.
std::size_t tableBytes(std::int32_t a, std::int32_t b) {
    std::int32_t n = a < b ? a : b;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Colour records (drop-out and emphasis share the layout). Flat to library.
RTN colorToLib(L::DROPOUTCOLORINFO* lpInfo, ::DROPOUTCOLORINFO* lpInfoLocal, bool bCopy, const char* fn) {
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != sizeof(::DROPOUTCOLORINFO)) return RTN_PAR;
    if (static_cast<std::uint32_t>(lpInfoLocal->Color) > 4) return RTN_PAR;
    lpInfo->ulSize = L::kDropOutColorInfoSize;
    lpInfo->Color = lpInfoLocal->Color;
    lpInfo->nRange = lpInfoLocal->nRange;
    if (!bCopy) {
        lpInfo->lpColor = lpInfoLocal->lpColor;
        lpInfo->lpNewColors = lpInfoLocal->lpNewColors;
        lpInfo->nColorCount = lpInfoLocal->nColorCount;
        lpInfoLocal->lpColor = nullptr;
        lpInfoLocal->lpNewColors = nullptr;
        lpInfoLocal->nColorCount = 0;
    } else {
        PIXAM_REQUIRE(lpInfo->lpColor, fn);
        PIXAM_REQUIRE(lpInfoLocal->lpColor, fn);
        PIXAM_REQUIRE(lpInfo->lpNewColors, fn);
        PIXAM_REQUIRE(lpInfoLocal->lpNewColors, fn);
        // Never more than either table holds.
        const std::size_t n = tableBytes(lpInfo->nColorCount, lpInfoLocal->nColorCount);
        std::memcpy(lpInfo->lpColor, lpInfoLocal->lpColor, n);
        std::memcpy(lpInfo->lpNewColors, lpInfoLocal->lpNewColors, n);
    }
    return RTN_OK;
}

RTN colorToLocal(::DROPOUTCOLORINFO* lpInfoLocal, L::DROPOUTCOLORINFO* lpInfo, bool bCopy, const char* fn) {
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    if (static_cast<std::uint32_t>(lpInfo->Color) > 4) return RTN_PAR;
    lpInfoLocal->ulSize = sizeof(::DROPOUTCOLORINFO);
    lpInfoLocal->Color = lpInfo->Color;
    lpInfoLocal->nRange = lpInfo->nRange;
    if (!bCopy) {
        lpInfoLocal->lpColor = lpInfo->lpColor;
        lpInfoLocal->lpNewColors = lpInfo->lpNewColors;
        lpInfoLocal->nColorCount = lpInfo->nColorCount;
        lpInfo->lpColor = nullptr;
        lpInfo->lpNewColors = nullptr;
        lpInfo->nColorCount = 0;
    } else {
        PIXAM_REQUIRE(lpInfo->lpColor, fn);
        PIXAM_REQUIRE(lpInfoLocal->lpColor, fn);
        PIXAM_REQUIRE(lpInfo->lpNewColors, fn);
        PIXAM_REQUIRE(lpInfoLocal->lpNewColors, fn);
        const std::size_t n = tableBytes(lpInfo->nColorCount, lpInfoLocal->nColorCount);
        std::memcpy(lpInfoLocal->lpColor, lpInfo->lpColor, n);
        std::memcpy(lpInfoLocal->lpNewColors, lpInfo->lpNewColors, n);
    }
    return RTN_OK;
}

}  // namespace

// ---- IMAGEINFO ----------------------------------------------------------------

RTN ConvertImageInfo2Local(::IMAGEINFO* lpInfoLocal, Zel::IMAGEINFO* lpInfo, bool bCopy) {
    static const char fn[] = "ConvertImageInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    lpInfoLocal->cbSize = sizeof(::IMAGEINFO);
    lpInfoLocal->lXpos = lpInfo->lXpos;
    lpInfoLocal->lYpos = lpInfo->lYpos;
    lpInfoLocal->lWidth = lpInfo->lWidth;
    lpInfoLocal->lHeight = lpInfo->lHeight;
    lpInfoLocal->lSync = lpInfo->lSync;
    lpInfoLocal->lBps = lpInfo->lBps;
    lpInfoLocal->lSpp = lpInfo->lSpp;
    lpInfoLocal->ulRGBOrder = lpInfo->dwRGBOrder;
    lpInfoLocal->lXResolution = lpInfo->lXResolution;
    lpInfoLocal->lYResolution = lpInfo->lYResolution;
    if (bCopy) {
        if (lpInfoLocal->lpImage && lpInfo->lpImage) {
            const Zel::DWORD n = lpInfo->tImageSize < lpInfoLocal->tImageSize ? lpInfo->tImageSize : lpInfoLocal->tImageSize;
            std::memcpy(lpInfoLocal->lpImage, lpInfo->lpImage, n);
        }
    } else {
        PIXAM_REQUIRE(!lpInfoLocal->lpImage, fn);
        lpInfoLocal->lpImage = lpInfo->lpImage;
        lpInfoLocal->tImageSize = lpInfo->tImageSize;
        lpInfo->lpImage = nullptr;
        lpInfo->tImageSize = 0;
    }
    return RTN_OK;
}

RTN ConvertLocal2ImageInfo(Zel::IMAGEINFO* lpInfo, ::IMAGEINFO* lpInfoLocal, bool bCopy) {
    static const char fn[] = "ConvertLocal2ImageInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->cbSize != sizeof(::IMAGEINFO)) return RTN_PAR;
    lpInfo->cbSize = L::kImageInfoSize;
    lpInfo->lXpos = lpInfoLocal->lXpos;
    lpInfo->lYpos = lpInfoLocal->lYpos;
    lpInfo->lWidth = lpInfoLocal->lWidth;
    lpInfo->lHeight = lpInfoLocal->lHeight;
    lpInfo->lSync = lpInfoLocal->lSync;
    lpInfo->lBps = lpInfoLocal->lBps;
    lpInfo->lSpp = lpInfoLocal->lSpp;
    lpInfo->dwRGBOrder = lpInfoLocal->ulRGBOrder;
    lpInfo->lXResolution = lpInfoLocal->lXResolution;
    lpInfo->lYResolution = lpInfoLocal->lYResolution;
    if (bCopy) {
        if (lpInfoLocal->lpImage && lpInfo->lpImage) {
            const Zel::DWORD n = lpInfo->tImageSize < lpInfoLocal->tImageSize ? lpInfo->tImageSize : lpInfoLocal->tImageSize;
            std::memcpy(lpInfo->lpImage, lpInfoLocal->lpImage, n);
        }
    } else {
        lpInfo->lpImage = lpInfoLocal->lpImage;
        lpInfo->tImageSize = lpInfoLocal->tImageSize;
        lpInfoLocal->lpImage = nullptr;
        lpInfoLocal->tImageSize = 0;
    }
    return RTN_OK;
}

// ---- small sub-records ----------------------------------------------------------

RTN ConvertDetectColorGrayInfo2Local(::DETECTCOLORORGRAYINFO* lpInfoLocal, L::DETECTCOLORORGRAYINFO* lpInfo, bool) {
    static const char fn[] = "ConvertDetectColorGrayInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    lpInfoLocal->ulSize = sizeof(::DETECTCOLORORGRAYINFO);
    lpInfoLocal->lSensitivityOfAutoColor = lpInfo->lSensitivityOfAutoColor;
    lpInfoLocal->ulIntensityOfAutoColor = lpInfo->ulIntensityOfAutoColor;
    return RTN_OK;
}
RTN ConvertLocal2DetectColorGrayInfo(L::DETECTCOLORORGRAYINFO* lpInfo, ::DETECTCOLORORGRAYINFO* lpInfoLocal, bool) {
    static const char fn[] = "ConvertLocal2DetectColorGrayInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != sizeof(::DETECTCOLORORGRAYINFO)) return RTN_PAR;
    lpInfo->ulSize = L::kDetectColorOrGrayInfoSize;
    lpInfo->lSensitivityOfAutoColor = lpInfoLocal->lSensitivityOfAutoColor;
    lpInfo->ulIntensityOfAutoColor = lpInfoLocal->ulIntensityOfAutoColor;
    return RTN_OK;
}

RTN ConvertDropoutColorInfo2Local(::DROPOUTCOLORINFO* lpInfoLocal, L::DROPOUTCOLORINFO* lpInfo, bool bCopy) {
    static const char fn[] = "ConvertDropoutColorInfo2Local";
    return colorToLocal(lpInfoLocal, lpInfo, bCopy, fn);
}
RTN ConvertLocal2DropoutColorInfo(L::DROPOUTCOLORINFO* lpInfo, ::DROPOUTCOLORINFO* lpInfoLocal, bool bCopy) {
    static const char fn[] = "ConvertLocal2DropoutColorInfo";
    return colorToLib(lpInfo, lpInfoLocal, bCopy, fn);
}
RTN ConvertEmphasisColorInfo2Local(::EMPHASISCOLORINFO* lpInfoLocal, L::EMPHASISCOLORINFO* lpInfo, bool bCopy) {
    static const char fn[] = "ConvertEmphasisColorInfo2Local";
    return colorToLocal(lpInfoLocal, lpInfo, bCopy, fn);
}
RTN ConvertLocal2EmphasisColorInfo(L::EMPHASISCOLORINFO* lpInfo, ::EMPHASISCOLORINFO* lpInfoLocal, bool bCopy) {
    static const char fn[] = "ConvertLocal2EmphasisColorInfo";
    return colorToLib(lpInfo, lpInfoLocal, bCopy, fn);
}

RTN ConvertEraseBackPageInfo2Local(::ERASEBACKPAGEINFO* lpInfoLocal, L::ERASEBACKPAGEINFO* lpInfo, bool) {
    static const char fn[] = "ConvertEraseBackPageInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    lpInfoLocal->ulSize = sizeof(::ERASEBACKPAGEINFO);
    lpInfoLocal->ulCoefficient = lpInfo->ulCoefficient;
    lpInfoLocal->ulThreshold = lpInfo->ulThreshold;
    return RTN_OK;
}
RTN ConvertLocal2EraseBackPageInfo(L::ERASEBACKPAGEINFO* lpInfo, ::ERASEBACKPAGEINFO* lpInfoLocal, bool) {
    static const char fn[] = "ConvertLocal2EraseBackPageInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != sizeof(::ERASEBACKPAGEINFO)) return RTN_PAR;
    lpInfo->ulSize = L::kEraseBackPageInfoSize;
    lpInfo->ulCoefficient = lpInfoLocal->ulCoefficient;
    lpInfo->ulThreshold = lpInfoLocal->ulThreshold;
    return RTN_OK;
}

RTN ConvertGRCInfo2Local(::GRCINFO* lpInfoLocal, L::GRCINFO* lpInfo, bool) {
    static const char fn[] = "ConvertGRCInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    lpInfoLocal->ulSize = sizeof(::GRCINFO);
    lpInfoLocal->ucBrightness = lpInfo->ucBrightness;
    lpInfoLocal->ucContrast = lpInfo->ucContrast;
    std::memcpy(lpInfoLocal->ucGrayTable, lpInfo->ucGrayTable, 256);
    std::memcpy(lpInfoLocal->ucRedTable, lpInfo->ucRedTable, 256);
    std::memcpy(lpInfoLocal->ucGreenTable, lpInfo->ucGreenTable, 256);
    std::memcpy(lpInfoLocal->ucBlueTable, lpInfo->ucBlueTable, 256);
    return RTN_OK;
}
RTN ConvertLocal2GRCInfo(L::GRCINFO* lpInfo, ::GRCINFO* lpInfoLocal, bool) {
    static const char fn[] = "ConvertLocal2GRCInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != sizeof(::GRCINFO)) return RTN_PAR;
    lpInfo->ulSize = L::kGRCInfoSize;
    lpInfo->ucBrightness = lpInfoLocal->ucBrightness;
    lpInfo->ucContrast = lpInfoLocal->ucContrast;
    std::memcpy(lpInfo->ucGrayTable, lpInfoLocal->ucGrayTable, 256);
    std::memcpy(lpInfo->ucRedTable, lpInfoLocal->ucRedTable, 256);
    std::memcpy(lpInfo->ucGreenTable, lpInfoLocal->ucGreenTable, 256);
    std::memcpy(lpInfo->ucBlueTable, lpInfoLocal->ucBlueTable, 256);
    return RTN_OK;
}

RTN ConvertEmphasisEdgeInfo2Local(::EMPHASISEDGEINFO* lpInfoLocal, L::EMPHASISEDGEINFO* lpInfo, bool) {
    static const char fn[] = "ConvertEmphasisEdgeInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    lpInfoLocal->ulSize = sizeof(::EMPHASISEDGEINFO);
    lpInfoLocal->ulEmphasisLevel = lpInfo->ulEmphasisLevel;
    return RTN_OK;
}
RTN ConvertLocal2EmphasisEdgeInfo(L::EMPHASISEDGEINFO* lpInfo, ::EMPHASISEDGEINFO* lpInfoLocal, bool) {
    static const char fn[] = "ConvertLocal2EmphasisEdgeInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != sizeof(::EMPHASISEDGEINFO)) return RTN_PAR;
    lpInfo->ulSize = L::kEmphasisEdgeInfoSize;
    lpInfo->ulEmphasisLevel = lpInfoLocal->ulEmphasisLevel;
    return RTN_OK;
}

RTN ConvertTextImageDirectionInfo2Local(::TEXTIMAGEDIRECTIONINFO* lpInfoLocal, L::TEXTIMAGEDIRECTIONINFO* lpInfo, bool) {
    static const char fn[] = "ConvertTextImageDirectionInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    lpInfoLocal->ulSize = sizeof(::TEXTIMAGEDIRECTIONINFO);
    lpInfoLocal->tidlang = lpInfo->tidlang;
    lpInfoLocal->tidcodepage = lpInfo->tidcodepage;
    lpInfoLocal->nDeg = lpInfo->nDeg;
    lpInfoLocal->dRad = lpInfo->dRad;
    return RTN_OK;
}
RTN ConvertLocal2TextImageDirectionInfo(L::TEXTIMAGEDIRECTIONINFO* lpInfo, ::TEXTIMAGEDIRECTIONINFO* lpInfoLocal, bool) {
    static const char fn[] = "ConvertLocal2TextImageDirectionInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != sizeof(::TEXTIMAGEDIRECTIONINFO)) return RTN_PAR;
    lpInfo->ulSize = L::kTextImageDirectionInfoSize;
    lpInfo->tidlang = lpInfoLocal->tidlang;
    lpInfo->tidcodepage = lpInfoLocal->tidcodepage;
    lpInfo->nDeg = lpInfoLocal->nDeg;
    lpInfo->dRad = lpInfoLocal->dRad;
    return RTN_OK;
}

RTN ConvertRotate90XInfo2Local(::ROTATE90XINFO* lpInfoLocal, L::ROTATE90XINFO* lpInfo, bool) {
    static const char fn[] = "ConvertRotate90XInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    lpInfoLocal->ulSize = sizeof(::ROTATE90XINFO);
    lpInfoLocal->lDegree = lpInfo->lDegree;
    return RTN_OK;
}
RTN ConvertLocal2Rotate90XInfo(L::ROTATE90XINFO* lpInfo, ::ROTATE90XINFO* lpInfoLocal, bool) {
    static const char fn[] = "ConvertLocal2Rotate90XInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != sizeof(::ROTATE90XINFO)) return RTN_PAR;
    lpInfo->ulSize = L::kRotate90xInfoSize;
    lpInfo->lDegree = lpInfoLocal->lDegree;
    return RTN_OK;
}

namespace {
bool methodValid(std::int32_t m) { return m == 0 || m == 1 || m == 8; }
}  // namespace

RTN ConvertGrayToBinaryInfo2Local(::GRAYTOBINARYINFO* lpInfoLocal, L::GRAYTOBINARYINFO* lpInfo, bool) {
    static const char fn[] = "ConvertGrayToBinaryInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    if (!methodValid(lpInfo->Method)) return RTN_PAR;
    lpInfoLocal->ulSize = sizeof(::GRAYTOBINARYINFO);
    lpInfoLocal->Method = lpInfo->Method;
    lpInfoLocal->ulBrightness = lpInfo->ulBrightness;
    lpInfoLocal->ulContrast = lpInfo->ulContrast;
    return RTN_OK;
}
RTN ConvertLocal2GrayToBinaryInfo(L::GRAYTOBINARYINFO* lpInfo, ::GRAYTOBINARYINFO* lpInfoLocal, bool) {
    static const char fn[] = "ConvertLocal2GrayToBinaryInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != sizeof(::GRAYTOBINARYINFO)) return RTN_PAR;
    if (!methodValid(lpInfoLocal->Method)) return RTN_PAR;
    lpInfo->ulSize = L::kGrayToBinaryInfoSize;
    lpInfo->Method = lpInfoLocal->Method;
    lpInfo->ulBrightness = lpInfoLocal->ulBrightness;
    lpInfo->ulContrast = lpInfoLocal->ulContrast;
    return RTN_OK;
}

RTN ConvertBlankPageInfo2Local(::BLANKPAGEINFO* lpInfoLocal, L::BLANKPAGEINFO* lpInfo, bool) {
    static const char fn[] = "ConvertBlankPageInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    lpInfoLocal->ulSize = sizeof(::BLANKPAGEINFO);
    lpInfoLocal->lBlankSkipSlice = lpInfo->lBlankSkipSlice;
    lpInfoLocal->bBlankPage = toInt(lpInfo->bBlankPage);
    return RTN_OK;
}
RTN ConvertLocal2BlankPageInfo(L::BLANKPAGEINFO* lpInfo, ::BLANKPAGEINFO* lpInfoLocal, bool) {
    static const char fn[] = "ConvertLocal2BlankPageInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != sizeof(::BLANKPAGEINFO)) return RTN_PAR;
    lpInfo->ulSize = L::kBlankPageInfoSize;
    lpInfo->lBlankSkipSlice = lpInfoLocal->lBlankSkipSlice;
    lpInfo->bBlankPage = toByte(lpInfoLocal->bBlankPage);
    return RTN_OK;
}

// ---- NORMALFILTERINFO ---------------------------------------------------------

#define PIXAM_SUB(field, conv, name)                                        \
    if (src->field) {                                                       \
        PIXAM_REQUIRE(dst->field, name);                                    \
        RTN r = conv(dst->field, src->field, bCopy);                        \
        if (r != RTN_OK) return r;                                          \
    }

RTN ConvertNormalFilterInfo2Local(::NORMALFILTERINFO* lpInfoLocal, L::NORMALFILTERINFO* lpInfo, bool bCopy) {
    static const char fn[] = "ConvertNormalFilterInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    ::NORMALFILTERINFO* dst = lpInfoLocal;
    L::NORMALFILTERINFO* src = lpInfo;
    dst->ulSize = sizeof(::NORMALFILTERINFO);
    dst->bReduceMoire = toInt(src->bReduceMoire);
    dst->bAutoSize = toInt(src->bAutoSize);
    dst->bSkewCorrection = toInt(src->bSkewCorrection);
    dst->bInverse = toInt(src->bInverse);
    PIXAM_SUB(pDetectColorOrGrayInfo, ConvertDetectColorGrayInfo2Local, "ConvertDetectColorGrayInfo2Local")
    PIXAM_SUB(pDropOutColorInfo, ConvertDropoutColorInfo2Local, "ConvertDropoutColorInfo2Local")
    PIXAM_SUB(pEmphasisColorInfo, ConvertEmphasisColorInfo2Local, "ConvertEmphasisColorInfo2Local")
    PIXAM_SUB(pEraseBackPageInfo, ConvertEraseBackPageInfo2Local, "ConvertEraseBackPageInfo2Local")
    PIXAM_SUB(pGRCInfo, ConvertGRCInfo2Local, "ConvertGRCInfo2Local")
    PIXAM_SUB(pEmphasisEdgeInfo, ConvertEmphasisEdgeInfo2Local, "ConvertEmphasisEdgeInfo2Local")
    PIXAM_SUB(pTextImageDirectionInfo, ConvertTextImageDirectionInfo2Local, "ConvertTextImageDirectionInfo2Local")
    PIXAM_SUB(pRotate90xInfo, ConvertRotate90XInfo2Local, "ConvertRotate90XInfo2Local")
    PIXAM_SUB(pGrayToBinaryInfo, ConvertGrayToBinaryInfo2Local, "ConvertGrayToBinaryInfo2Local")
    PIXAM_SUB(pBlankPageInfo, ConvertBlankPageInfo2Local, "ConvertBlankPageInfo2Local")
    return RTN_OK;
}

RTN ConvertLocal2NormalFilterInfo(L::NORMALFILTERINFO* lpInfo, ::NORMALFILTERINFO* lpInfoLocal, bool bCopy) {
    static const char fn[] = "ConvertLocal2NormalFilterInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != sizeof(::NORMALFILTERINFO)) return RTN_PAR;
    L::NORMALFILTERINFO* dst = lpInfo;
    ::NORMALFILTERINFO* src = lpInfoLocal;
    dst->ulSize = L::kNormalFilterInfoSize;
    dst->bReduceMoire = toByte(src->bReduceMoire);
    dst->bAutoSize = toByte(src->bAutoSize);
    dst->bSkewCorrection = toByte(src->bSkewCorrection);
    dst->bInverse = toByte(src->bInverse);
    PIXAM_SUB(pDetectColorOrGrayInfo, ConvertLocal2DetectColorGrayInfo, "ConvertLocal2DetectColorGrayInfo")
    PIXAM_SUB(pDropOutColorInfo, ConvertLocal2DropoutColorInfo, "ConvertLocal2DropoutColorInfo")
    PIXAM_SUB(pEmphasisColorInfo, ConvertLocal2EmphasisColorInfo, "ConvertLocal2EmphasisColorInfo")
    PIXAM_SUB(pEraseBackPageInfo, ConvertLocal2EraseBackPageInfo, "ConvertLocal2EraseBackPageInfo")
    PIXAM_SUB(pGRCInfo, ConvertLocal2GRCInfo, "ConvertLocal2GRCInfo")
    PIXAM_SUB(pEmphasisEdgeInfo, ConvertLocal2EmphasisEdgeInfo, "ConvertLocal2EmphasisEdgeInfo")
    PIXAM_SUB(pTextImageDirectionInfo, ConvertLocal2TextImageDirectionInfo, "ConvertLocal2TextImageDirectionInfo")
    PIXAM_SUB(pRotate90xInfo, ConvertLocal2Rotate90XInfo, "ConvertLocal2Rotate90XInfo")
    PIXAM_SUB(pGrayToBinaryInfo, ConvertLocal2GrayToBinaryInfo, "ConvertLocal2GrayToBinaryInfo")
    PIXAM_SUB(pBlankPageInfo, ConvertLocal2BlankPageInfo, "ConvertLocal2BlankPageInfo")
    return RTN_OK;
}

#undef PIXAM_SUB

// ---- descriptions pairs ---------------------------------------------------------

namespace {


// Both descriptions, then the exchange of their lXpos values.
template <class Lib, class Loc>
RTN imagesToLib(Lib* lib, Loc* loc, bool bCopy) {
    RTN r = ConvertLocal2ImageInfo(&lib->ImageInfo[0], &loc->ImageInfo[0], bCopy);
    if (r != RTN_OK) return r;
    r = ConvertLocal2ImageInfo(&lib->ImageInfo[1], &loc->ImageInfo[1], bCopy);
    if (r != RTN_OK) return r;
    std::swap(lib->ImageInfo[0].lXpos, lib->ImageInfo[1].lXpos);
    return RTN_OK;
}

template <class Loc, class Lib>
RTN imagesToLocal(Loc* loc, Lib* lib, bool bCopy) {
    RTN r = ConvertImageInfo2Local(&loc->ImageInfo[0], &lib->ImageInfo[0], bCopy);
    if (r != RTN_OK) return r;
    r = ConvertImageInfo2Local(&loc->ImageInfo[1], &lib->ImageInfo[1], bCopy);
    if (r != RTN_OK) return r;
    std::swap(loc->ImageInfo[0].lXpos, loc->ImageInfo[1].lXpos);
    return RTN_OK;
}

}  // namespace

RTN ConvertNormalFilterSimplexInfo2Local(::NORMALFILTERSIMPLEXINFO* lpInfoLocal, L::NORMALFILTERSIMPLEXINFO* lpInfo,
                                         bool bCopy) {
    static const char fn[] = "ConvertNormalFilterSimplexInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    lpInfoLocal->ulSize = sizeof(::NORMALFILTERSIMPLEXINFO);
    RTN r = imagesToLocal(lpInfoLocal, lpInfo, bCopy);
    if (r != RTN_OK) return r;
    return ConvertNormalFilterInfo2Local(&lpInfoLocal->NormalFilterInfo, &lpInfo->NormalFilterInfo, bCopy);
}

RTN ConvertLocal2NormalFilterSimplexInfo(L::NORMALFILTERSIMPLEXINFO* lpInfo, ::NORMALFILTERSIMPLEXINFO* lpInfoLocal,
                                         bool bCopy) {
    static const char fn[] = "ConvertLocal2NormalFilterSimplexInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != sizeof(::NORMALFILTERSIMPLEXINFO)) return RTN_PAR;
    lpInfo->ulSize = L::kNormalFilterSimplexInfoSize;
    RTN r = imagesToLib(lpInfo, lpInfoLocal, bCopy);
    if (r != RTN_OK) return r;
    return ConvertLocal2NormalFilterInfo(&lpInfo->NormalFilterInfo, &lpInfoLocal->NormalFilterInfo, bCopy);
}

RTN ConvertNormalFilterDuplexInfo2Local(::NORMALFILTERDUPLEXINFO* lpInfoLocal, L::NORMALFILTERDUPLEXINFO* lpInfo,
                                        bool bCopy) {
    static const char fn[] = "ConvertNormalFilterDuplexInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    lpInfoLocal->ulSize = sizeof(::NORMALFILTERDUPLEXINFO);
    lpInfoLocal->bPutImageOnSide = toInt(lpInfo->bPutImageOnSide);
    RTN r = imagesToLocal(lpInfoLocal, lpInfo, bCopy);
    if (r != RTN_OK) return r;
    r = ConvertNormalFilterInfo2Local(&lpInfoLocal->NormalFilterInfo[0], &lpInfo->NormalFilterInfo[0], bCopy);
    if (r != RTN_OK) return r;
    return ConvertNormalFilterInfo2Local(&lpInfoLocal->NormalFilterInfo[1], &lpInfo->NormalFilterInfo[1], bCopy);
}

RTN ConvertLocal2NormalFilterDuplexInfo(L::NORMALFILTERDUPLEXINFO* lpInfo, ::NORMALFILTERDUPLEXINFO* lpInfoLocal,
                                        bool bCopy) {
    static const char fn[] = "ConvertLocal2NormalFilterDuplexInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != sizeof(::NORMALFILTERDUPLEXINFO)) return RTN_PAR;
    lpInfo->ulSize = L::kNormalFilterDuplexInfoSize;
    lpInfo->bPutImageOnSide = toByte(lpInfoLocal->bPutImageOnSide);
    RTN r = imagesToLib(lpInfo, lpInfoLocal, bCopy);
    if (r != RTN_OK) return r;
    r = ConvertLocal2NormalFilterInfo(&lpInfo->NormalFilterInfo[0], &lpInfoLocal->NormalFilterInfo[0], bCopy);
    if (r != RTN_OK) return r;
    return ConvertLocal2NormalFilterInfo(&lpInfo->NormalFilterInfo[1], &lpInfoLocal->NormalFilterInfo[1], bCopy);
}

// ---- model records --------------------------------------------------------------

RTN ConvertDetect4PointsInfo2Local(::DETECT4POINTSINFO* lpInfoLocal, M::DETECT4POINTSINFO* lpInfo, bool) {
    static const char fn[] = "ConvertDetect4PointsInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    std::memcpy(lpInfoLocal, lpInfo, sizeof *lpInfoLocal);
    lpInfoLocal->ulSize = sizeof(::DETECT4POINTSINFO);
    return RTN_OK;
}
RTN ConvertLocal2Detect4PointsInfo(M::DETECT4POINTSINFO* lpInfo, ::DETECT4POINTSINFO* lpInfoLocal, bool) {
    static const char fn[] = "ConvertLocal2Detect4PointsInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != static_cast<std::int64_t>(sizeof(::DETECT4POINTSINFO))) return RTN_PAR;
    std::memcpy(lpInfo, lpInfoLocal, sizeof *lpInfo);
    lpInfo->ulSize = M::kDetect4PointsInfoSize;
    return RTN_OK;
}

RTN ConvertSpecialFilterInfo2Local(::SPECIALFILTERINFO* lpInfoLocal, M::SPECIALFILTERINFO* lpInfo, bool bCopy) {
    static const char fn[] = "ConvertSpecialFilterInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    lpInfoLocal->ulSize = sizeof(::SPECIALFILTERINFO);
    if (lpInfo->pDetect4PointsInfo) {
        PIXAM_REQUIRE(lpInfoLocal->pDetect4PointsInfo, "ConvertDetect4PointsInfo2Local");
        return ConvertDetect4PointsInfo2Local(lpInfoLocal->pDetect4PointsInfo, lpInfo->pDetect4PointsInfo, bCopy);
    }
    return RTN_OK;
}
RTN ConvertLocal2SpecialFilterInfo(M::SPECIALFILTERINFO* lpInfo, ::SPECIALFILTERINFO* lpInfoLocal, bool bCopy) {
    static const char fn[] = "ConvertLocal2SpecialFilterInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != sizeof(::SPECIALFILTERINFO)) return RTN_PAR;
    lpInfo->ulSize = M::kSpecialFilterInfoSize;
    if (lpInfoLocal->pDetect4PointsInfo) {
        PIXAM_REQUIRE(lpInfo->pDetect4PointsInfo, "ConvertLocal2Detect4PointsInfo");
        return ConvertLocal2Detect4PointsInfo(lpInfo->pDetect4PointsInfo, lpInfoLocal->pDetect4PointsInfo, bCopy);
    }
    return RTN_OK;
}

RTN ConvertFilterSimplexInfo2Local(::FILTERSIMPLEXINFO* lpInfoLocal, M::FILTERSIMPLEXINFO* lpInfo, bool bCopy) {
    static const char fn[] = "ConvertFilterSimplexInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    RTN r = imagesToLocal(lpInfoLocal, lpInfo, bCopy);
    if (r != RTN_OK) return r;
    r = ConvertNormalFilterInfo2Local(&lpInfoLocal->NormalFilterInfo, &lpInfo->NormalFilterInfo, bCopy);
    if (r != RTN_OK) return r;
    r = ConvertSpecialFilterInfo2Local(&lpInfoLocal->SpecialFilterInfo, &lpInfo->SpecialFilterInfo, bCopy);
    lpInfoLocal->ulSize = sizeof(::FILTERSIMPLEXINFO);
    return r;
}

RTN ConvertLocal2FilterSimplexInfo(M::FILTERSIMPLEXINFO* lpInfo, ::FILTERSIMPLEXINFO* lpInfoLocal, bool bCopy) {
    static const char fn[] = "ConvertLocal2FilterSimplexInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != sizeof(::FILTERSIMPLEXINFO)) return RTN_PAR;
    lpInfo->ulSize = M::kFilterSimplexInfoSize;
    RTN r = imagesToLib(lpInfo, lpInfoLocal, bCopy);
    if (r != RTN_OK) return r;
    r = ConvertLocal2NormalFilterInfo(&lpInfo->NormalFilterInfo, &lpInfoLocal->NormalFilterInfo, bCopy);
    if (r != RTN_OK) return r;
    return ConvertLocal2SpecialFilterInfo(&lpInfo->SpecialFilterInfo, &lpInfoLocal->SpecialFilterInfo, bCopy);
}

RTN ConvertFilterDuplexInfo2Local(::FILTERDUPLEXINFO* lpInfoLocal, M::FILTERDUPLEXINFO* lpInfo, bool bCopy) {
    static const char fn[] = "ConvertFilterDuplexInfo2Local";
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    lpInfoLocal->bPutImageOnSide = toInt(lpInfo->bPutImageOnSide);
    RTN r = imagesToLocal(lpInfoLocal, lpInfo, bCopy);
    if (r != RTN_OK) return r;
    r = ConvertNormalFilterInfo2Local(&lpInfoLocal->NormalFilterInfo[0], &lpInfo->NormalFilterInfo[0], bCopy);
    if (r != RTN_OK) return r;
    r = ConvertNormalFilterInfo2Local(&lpInfoLocal->NormalFilterInfo[1], &lpInfo->NormalFilterInfo[1], bCopy);
    if (r != RTN_OK) return r;
    r = ConvertSpecialFilterInfo2Local(&lpInfoLocal->SpecialFilterInfo[0], &lpInfo->SpecialFilterInfo[0], bCopy);
    if (r != RTN_OK) return r;
    r = ConvertSpecialFilterInfo2Local(&lpInfoLocal->SpecialFilterInfo[1], &lpInfo->SpecialFilterInfo[1], bCopy);
    lpInfoLocal->ulSize = sizeof(::FILTERDUPLEXINFO);
    return r;
}

RTN ConvertLocal2FilterDuplexInfo(M::FILTERDUPLEXINFO* lpInfo, ::FILTERDUPLEXINFO* lpInfoLocal, bool bCopy) {
    static const char fn[] = "ConvertLocal2FilterDuplexInfo";
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (lpInfoLocal->ulSize != sizeof(::FILTERDUPLEXINFO)) return RTN_PAR;
    lpInfo->ulSize = M::kFilterDuplexInfoSize;
    lpInfo->bPutImageOnSide = toByte(lpInfoLocal->bPutImageOnSide);
    RTN r = imagesToLib(lpInfo, lpInfoLocal, bCopy);
    if (r != RTN_OK) return r;
    r = ConvertLocal2NormalFilterInfo(&lpInfo->NormalFilterInfo[0], &lpInfoLocal->NormalFilterInfo[0], bCopy);
    if (r != RTN_OK) return r;
    r = ConvertLocal2NormalFilterInfo(&lpInfo->NormalFilterInfo[1], &lpInfoLocal->NormalFilterInfo[1], bCopy);
    if (r != RTN_OK) return r;
    r = ConvertLocal2SpecialFilterInfo(&lpInfo->SpecialFilterInfo[0], &lpInfoLocal->SpecialFilterInfo[0], bCopy);
    if (r != RTN_OK) return r;
    return ConvertLocal2SpecialFilterInfo(&lpInfo->SpecialFilterInfo[1], &lpInfoLocal->SpecialFilterInfo[1], bCopy);
}

}  // namespace PixamConvert
