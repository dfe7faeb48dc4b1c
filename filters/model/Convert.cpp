// Record conversion between the flat interface and the filter library.
//
// Each record pair is described once: fields() names every field as (flat,
// library) in field order, valid() the value check its source must pass,
// and the table at the end the library size. Both directions run the same
// description through a Move<> that knows which side is written, so a field
// added to a record is added in one place.
#include "filters/model/Convert.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

void PixamAssertFail(const char* expr, const char* function) {
    std::fprintf(stderr, "%s: Assertion `%s' failed.\n", function, expr);
    std::fflush(stderr);
    std::abort();
}

namespace PixamConvert {

namespace {

enum class Dir { ToLocal, ToLib };

// The size word of a record: cbSize in the image records, ulSize elsewhere.
template <class R>
auto& sizeField(R& r) {
    return r.ulSize;
}
auto& sizeField(::IMAGEINFO& r) { return r.cbSize; }
auto& sizeField(Zel::IMAGEINFO& r) { return r.cbSize; }

// Bytes of a colour table that both sides hold.
std::size_t tableBytes(std::int32_t a, std::int32_t b) {
    std::int32_t n = a < b ? a : b;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// One direction of a conversion. Every operation takes the flat side first
// and the library side second, whichever of them is written. The first part
// that fails sets status; the parts after it are skipped.
template <Dir D>
class Move {
public:
    Move(bool copy, const char* function) : bCopy(copy), fn(function) {}

    RTN status = RTN_OK;

    // A field that maps one to one (arrays element by element).
    template <class C, class B>
    void operator()(C& c, B& l) const {
        dst(c, l) = src(c, l);
    }
    template <class C, class B, std::size_t N>
    void operator()(C (&c)[N], B (&l)[N]) const {
        for (std::size_t i = 0; i < N; ++i) dst(c, l)[i] = src(c, l)[i];
    }
    // A boolean: 0 or 1 on the written side.
    template <class C, class B>
    void flag(C& c, B& l) const {
        dst(c, l) = src(c, l) ? 1 : 0;
    }

    // An embedded record, by its own converter.
    template <class C, class B>
    void record(C& c, B& l, RTN (*intoLocal)(C*, B*, bool), RTN (*intoLib)(B*, C*, bool)) {
        if (status != RTN_OK) return;
        if constexpr (D == Dir::ToLocal)
            status = intoLocal(&c, &l, bCopy);
        else
            status = intoLib(&l, &c, bCopy);
    }
    // A sub-record the record points to: converted when the source has one;
    // the written side must then have one too (its converter stops the
    // process otherwise).
    template <class C, class B>
    void part(C* c, B* l, RTN (*intoLocal)(C*, B*, bool), RTN (*intoLib)(B*, C*, bool)) {
        if (status != RTN_OK || !src(c, l)) return;
        if constexpr (D == Dir::ToLocal)
            status = intoLocal(c, l, bCopy);
        else
            status = intoLib(l, c, bCopy);
    }

    // The two image descriptions of a filter record; their lXpos values then
    // change places on the written side, so that there and back restores
    // them.
    template <class C, class B>
    void images(C (&c)[2], B (&l)[2]) {
        record(c[0], l[0], ConvertImageInfo2Local, ConvertLocal2ImageInfo);
        record(c[1], l[1], ConvertImageInfo2Local, ConvertLocal2ImageInfo);
        if (status == RTN_OK) std::swap(dst(c, l)[0].lXpos, dst(c, l)[1].lXpos);
    }

    // The pixels of an image description: copied (never more than both
    // buffers hold) or handed over. A flat image given a buffer must have
    // none.
    void pixels(::IMAGEINFO& c, Zel::IMAGEINFO& l) const {
        auto& d = dst(c, l);
        auto& s = src(c, l);
        if (bCopy) {
            if (c.lpImage && l.lpImage) {
                const Zel::DWORD n = l.tImageSize < c.tImageSize ? l.tImageSize : c.tImageSize;
                std::memcpy(d.lpImage, s.lpImage, n);
            }
            return;
        }
        if constexpr (D == Dir::ToLocal) {
            const ::IMAGEINFO* lpInfoLocal = &c;
            PIXAM_REQUIRE(!lpInfoLocal->lpImage, fn);
        }
        d.lpImage = s.lpImage;
        d.tImageSize = s.tImageSize;
        s.lpImage = nullptr;
        s.tImageSize = 0;
    }

    // The two colour tables of a drop-out or emphasis record: handed over
    // with their count, or copied into the tables the written side has,
    // never more than either holds.
    void colourTables(::DROPOUTCOLORINFO& c, L::DROPOUTCOLORINFO& l) const {
        auto& d = dst(c, l);
        auto& s = src(c, l);
        if (!bCopy) {
            d.lpColor = s.lpColor;
            d.lpNewColors = s.lpNewColors;
            d.nColorCount = s.nColorCount;
            s.lpColor = nullptr;
            s.lpNewColors = nullptr;
            s.nColorCount = 0;
            return;
        }
        const ::DROPOUTCOLORINFO* lpInfoLocal = &c;
        const L::DROPOUTCOLORINFO* lpInfo = &l;
        PIXAM_REQUIRE(lpInfo->lpColor, fn);
        PIXAM_REQUIRE(lpInfoLocal->lpColor, fn);
        PIXAM_REQUIRE(lpInfo->lpNewColors, fn);
        PIXAM_REQUIRE(lpInfoLocal->lpNewColors, fn);
        const std::size_t n = tableBytes(l.nColorCount, c.nColorCount);
        std::memcpy(d.lpColor, s.lpColor, n);
        std::memcpy(d.lpNewColors, s.lpNewColors, n);
    }

private:
    template <class C, class B>
    static auto& dst(C& c, B& l) {
        if constexpr (D == Dir::ToLocal)
            return c;
        else
            return l;
    }
    template <class C, class B>
    static auto& src(C& c, B& l) {
        if constexpr (D == Dir::ToLocal)
            return l;
        else
            return c;
    }

    bool bCopy;
    const char* fn;
};

// ---- the record pairs --------------------------------------------------------------
// fields() names each field of a pair once, as (flat, library), in field
// order; the converters run it in either direction.

template <class Mv>
void fields(Mv& m, ::IMAGEINFO& c, Zel::IMAGEINFO& l) {
    m(c.lXpos, l.lXpos);
    m(c.lYpos, l.lYpos);
    m(c.lWidth, l.lWidth);
    m(c.lHeight, l.lHeight);
    m(c.lSync, l.lSync);
    m(c.lBps, l.lBps);
    m(c.lSpp, l.lSpp);
    m(c.ulRGBOrder, l.dwRGBOrder);
    m(c.lXResolution, l.lXResolution);
    m(c.lYResolution, l.lYResolution);
    m.pixels(c, l);
}

template <class Mv>
void fields(Mv& m, ::DETECTCOLORORGRAYINFO& c, L::DETECTCOLORORGRAYINFO& l) {
    m(c.lSensitivityOfAutoColor, l.lSensitivityOfAutoColor);
    m(c.ulIntensityOfAutoColor, l.ulIntensityOfAutoColor);
}

// Drop-out and emphasis colour records share this layout.
template <class Mv>
void fields(Mv& m, ::DROPOUTCOLORINFO& c, L::DROPOUTCOLORINFO& l) {
    m(c.Color, l.Color);
    m(c.nRange, l.nRange);
    m.colourTables(c, l);
}

template <class Mv>
void fields(Mv& m, ::ERASEBACKPAGEINFO& c, L::ERASEBACKPAGEINFO& l) {
    m(c.ulCoefficient, l.ulCoefficient);
    m(c.ulThreshold, l.ulThreshold);
}

template <class Mv>
void fields(Mv& m, ::GRCINFO& c, L::GRCINFO& l) {
    m(c.ucBrightness, l.ucBrightness);
    m(c.ucContrast, l.ucContrast);
    m(c.ucGrayTable, l.ucGrayTable);
    m(c.ucRedTable, l.ucRedTable);
    m(c.ucGreenTable, l.ucGreenTable);
    m(c.ucBlueTable, l.ucBlueTable);
}

template <class Mv>
void fields(Mv& m, ::EMPHASISEDGEINFO& c, L::EMPHASISEDGEINFO& l) {
    m(c.ulEmphasisLevel, l.ulEmphasisLevel);
}

// The flat record's nReserved is neither read nor written.
template <class Mv>
void fields(Mv& m, ::TEXTIMAGEDIRECTIONINFO& c, L::TEXTIMAGEDIRECTIONINFO& l) {
    m(c.tidlang, l.tidlang);
    m(c.tidcodepage, l.tidcodepage);
    m(c.nDeg, l.nDeg);
    m(c.dRad, l.dRad);
}

template <class Mv>
void fields(Mv& m, ::ROTATE90XINFO& c, L::ROTATE90XINFO& l) {
    m(c.lDegree, l.lDegree);
}

template <class Mv>
void fields(Mv& m, ::GRAYTOBINARYINFO& c, L::GRAYTOBINARYINFO& l) {
    m(c.Method, l.Method);
    m(c.ulBrightness, l.ulBrightness);
    m(c.ulContrast, l.ulContrast);
}

template <class Mv>
void fields(Mv& m, ::BLANKPAGEINFO& c, L::BLANKPAGEINFO& l) {
    m(c.lBlankSkipSlice, l.lBlankSkipSlice);
    m.flag(c.bBlankPage, l.bBlankPage);
}

template <class Mv>
void fields(Mv& m, ::NORMALFILTERINFO& c, L::NORMALFILTERINFO& l) {
    m.flag(c.bReduceMoire, l.bReduceMoire);
    m.flag(c.bAutoSize, l.bAutoSize);
    m.flag(c.bSkewCorrection, l.bSkewCorrection);
    m.flag(c.bInverse, l.bInverse);
    m.part(c.pDetectColorOrGrayInfo, l.pDetectColorOrGrayInfo, ConvertDetectColorGrayInfo2Local,
           ConvertLocal2DetectColorGrayInfo);
    m.part(c.pDropOutColorInfo, l.pDropOutColorInfo, ConvertDropoutColorInfo2Local, ConvertLocal2DropoutColorInfo);
    m.part(c.pEmphasisColorInfo, l.pEmphasisColorInfo, ConvertEmphasisColorInfo2Local, ConvertLocal2EmphasisColorInfo);
    m.part(c.pEraseBackPageInfo, l.pEraseBackPageInfo, ConvertEraseBackPageInfo2Local, ConvertLocal2EraseBackPageInfo);
    m.part(c.pGRCInfo, l.pGRCInfo, ConvertGRCInfo2Local, ConvertLocal2GRCInfo);
    m.part(c.pEmphasisEdgeInfo, l.pEmphasisEdgeInfo, ConvertEmphasisEdgeInfo2Local, ConvertLocal2EmphasisEdgeInfo);
    m.part(c.pTextImageDirectionInfo, l.pTextImageDirectionInfo, ConvertTextImageDirectionInfo2Local,
           ConvertLocal2TextImageDirectionInfo);
    m.part(c.pRotate90xInfo, l.pRotate90xInfo, ConvertRotate90XInfo2Local, ConvertLocal2Rotate90XInfo);
    m.part(c.pGrayToBinaryInfo, l.pGrayToBinaryInfo, ConvertGrayToBinaryInfo2Local, ConvertLocal2GrayToBinaryInfo);
    m.part(c.pBlankPageInfo, l.pBlankPageInfo, ConvertBlankPageInfo2Local, ConvertLocal2BlankPageInfo);
}

// The filter records: the two image descriptions, then the filter sets of
// one side or of both (front, back).
template <class Mv, class C, class B, std::size_t N>
void filterSets(Mv& m, C (&c)[N], B (&l)[N]) {
    for (std::size_t side = 0; side < N; ++side)
        m.record(c[side], l[side], ConvertNormalFilterInfo2Local, ConvertLocal2NormalFilterInfo);
}
template <class Mv, class C, class B>
void filterSets(Mv& m, C& c, B& l) {
    m.record(c, l, ConvertNormalFilterInfo2Local, ConvertLocal2NormalFilterInfo);
}
template <class Mv, class C, class B, std::size_t N>
void specialSets(Mv& m, C (&c)[N], B (&l)[N]) {
    for (std::size_t side = 0; side < N; ++side)
        m.record(c[side], l[side], ConvertSpecialFilterInfo2Local, ConvertLocal2SpecialFilterInfo);
}
template <class Mv, class C, class B>
void specialSets(Mv& m, C& c, B& l) {
    m.record(c, l, ConvertSpecialFilterInfo2Local, ConvertLocal2SpecialFilterInfo);
}

template <class Mv>
void fields(Mv& m, ::NORMALFILTERSIMPLEXINFO& c, L::NORMALFILTERSIMPLEXINFO& l) {
    m.images(c.ImageInfo, l.ImageInfo);
    filterSets(m, c.NormalFilterInfo, l.NormalFilterInfo);
}

template <class Mv>
void fields(Mv& m, ::NORMALFILTERDUPLEXINFO& c, L::NORMALFILTERDUPLEXINFO& l) {
    m.flag(c.bPutImageOnSide, l.bPutImageOnSide);
    m.images(c.ImageInfo, l.ImageInfo);
    filterSets(m, c.NormalFilterInfo, l.NormalFilterInfo);
}

template <class Mv>
void fields(Mv& m, ::FILTERSIMPLEXINFO& c, M::FILTERSIMPLEXINFO& l) {
    m.images(c.ImageInfo, l.ImageInfo);
    filterSets(m, c.NormalFilterInfo, l.NormalFilterInfo);
    specialSets(m, c.SpecialFilterInfo, l.SpecialFilterInfo);
}

template <class Mv>
void fields(Mv& m, ::FILTERDUPLEXINFO& c, M::FILTERDUPLEXINFO& l) {
    m.flag(c.bPutImageOnSide, l.bPutImageOnSide);
    m.images(c.ImageInfo, l.ImageInfo);
    filterSets(m, c.NormalFilterInfo, l.NormalFilterInfo);
    specialSets(m, c.SpecialFilterInfo, l.SpecialFilterInfo);
}

// The 20 words after the size.
template <class Mv>
void fields(Mv& m, ::DETECT4POINTSINFO& c, M::DETECT4POINTSINFO& l) {
    m(c.LeftTop, l.LeftTop);
    m(c.RightTop, l.RightTop);
    m(c.LeftBottom, l.LeftBottom);
    m(c.RightBottom, l.RightBottom);
    m(c.rectDoc, l.rectDoc);
    m(c.vectorSlant, l.vectorSlant);
    m(c.Size, l.Size);
    m(c.lTopMargin, l.lTopMargin);
    m(c.lBottomMargin, l.lBottomMargin);
    m(c.lLeftMargin, l.lLeftMargin);
    m(c.lRightMargin, l.lRightMargin);
}

// ulReserved1 and ulReserved2 are neither read nor written.
template <class Mv>
void fields(Mv& m, ::SPECIALFILTERINFO& c, M::SPECIALFILTERINFO& l) {
    m.part(c.pDetect4PointsInfo, l.pDetect4PointsInfo, ConvertDetect4PointsInfo2Local, ConvertLocal2Detect4PointsInfo);
}

// The value checks a source record must pass: Color 0 to 4 (read as
// unsigned), Method 0, 1 or 8; nothing for the others.
template <class R>
bool valid(const R&) {
    return true;
}
bool colourValid(std::int32_t color) { return static_cast<std::uint32_t>(color) <= 4; }
bool methodValid(std::int32_t m) { return m == 0 || m == 1 || m == 8; }
bool valid(const ::DROPOUTCOLORINFO& r) { return colourValid(r.Color); }
bool valid(const L::DROPOUTCOLORINFO& r) { return colourValid(r.Color); }
bool valid(const ::GRAYTOBINARYINFO& r) { return methodValid(r.Method); }
bool valid(const L::GRAYTOBINARYINFO& r) { return methodValid(r.Method); }

// When library to flat writes the flat size: before the fields, or (the
// model's filter records) once every part is back.
enum class SizeWrite { First, AfterParts };

// Library to flat: the value check on the library record, the flat size,
// then the fields.
template <class C, class B>
RTN toLocal(C* lpInfoLocal, B* lpInfo, bool bCopy, const char* fn, SizeWrite when) {
    PIXAM_REQUIRE(lpInfoLocal, fn);
    PIXAM_REQUIRE(lpInfo, fn);
    if (!valid(*lpInfo)) return RTN_PAR;
    if (when == SizeWrite::First) sizeField(*lpInfoLocal) = sizeof(C);
    Move<Dir::ToLocal> m(bCopy, fn);
    fields(m, *lpInfoLocal, *lpInfo);
    if (when == SizeWrite::AfterParts && m.status == RTN_OK) sizeField(*lpInfoLocal) = sizeof(C);
    return m.status;
}

// Flat to library: the caller's size and the value check on the flat
// record, the library size, then the fields.
template <class B, class C>
RTN toLib(B* lpInfo, C* lpInfoLocal, bool bCopy, const char* fn, Zel::DWORD libSize) {
    using SizeWord = std::remove_reference_t<decltype(sizeField(*lpInfoLocal))>;
    PIXAM_REQUIRE(lpInfo, fn);
    PIXAM_REQUIRE(lpInfoLocal, fn);
    if (sizeField(*lpInfoLocal) != static_cast<SizeWord>(sizeof(C))) return RTN_PAR;
    if (!valid(*lpInfoLocal)) return RTN_PAR;
    sizeField(*lpInfo) = libSize;
    Move<Dir::ToLib> m(bCopy, fn);
    fields(m, *lpInfoLocal, *lpInfo);
    return m.status;
}

}  // namespace

// The converters of the header, both directions of each pair: the name's
// stem, the flat record, the library record, the library size, and when
// library to flat writes the flat size.
#define PIXAM_CONVERTERS(Stem, Local, Lib, libSize, when)                                      \
    RTN Convert##Stem##2Local(Local* lpInfoLocal, Lib* lpInfo, bool bCopy) {                    \
        return toLocal(lpInfoLocal, lpInfo, bCopy, "Convert" #Stem "2Local", SizeWrite::when); \
    }                                                                                          \
    RTN ConvertLocal2##Stem(Lib* lpInfo, Local* lpInfoLocal, bool bCopy) {                      \
        return toLib(lpInfo, lpInfoLocal, bCopy, "ConvertLocal2" #Stem, libSize);               \
    }

PIXAM_CONVERTERS(ImageInfo, ::IMAGEINFO, Zel::IMAGEINFO, L::kImageInfoSize, First)
PIXAM_CONVERTERS(DetectColorGrayInfo, ::DETECTCOLORORGRAYINFO, L::DETECTCOLORORGRAYINFO,
                 L::kDetectColorOrGrayInfoSize, First)
PIXAM_CONVERTERS(DropoutColorInfo, ::DROPOUTCOLORINFO, L::DROPOUTCOLORINFO, L::kDropOutColorInfoSize, First)
PIXAM_CONVERTERS(EmphasisColorInfo, ::EMPHASISCOLORINFO, L::EMPHASISCOLORINFO, L::kEmphasisColorInfoSize, First)
PIXAM_CONVERTERS(EraseBackPageInfo, ::ERASEBACKPAGEINFO, L::ERASEBACKPAGEINFO, L::kEraseBackPageInfoSize, First)
PIXAM_CONVERTERS(GRCInfo, ::GRCINFO, L::GRCINFO, L::kGRCInfoSize, First)
PIXAM_CONVERTERS(EmphasisEdgeInfo, ::EMPHASISEDGEINFO, L::EMPHASISEDGEINFO, L::kEmphasisEdgeInfoSize, First)
PIXAM_CONVERTERS(TextImageDirectionInfo, ::TEXTIMAGEDIRECTIONINFO, L::TEXTIMAGEDIRECTIONINFO,
                 L::kTextImageDirectionInfoSize, First)
PIXAM_CONVERTERS(Rotate90XInfo, ::ROTATE90XINFO, L::ROTATE90XINFO, L::kRotate90xInfoSize, First)
PIXAM_CONVERTERS(GrayToBinaryInfo, ::GRAYTOBINARYINFO, L::GRAYTOBINARYINFO, L::kGrayToBinaryInfoSize, First)
PIXAM_CONVERTERS(BlankPageInfo, ::BLANKPAGEINFO, L::BLANKPAGEINFO, L::kBlankPageInfoSize, First)
PIXAM_CONVERTERS(NormalFilterInfo, ::NORMALFILTERINFO, L::NORMALFILTERINFO, L::kNormalFilterInfoSize, First)
PIXAM_CONVERTERS(NormalFilterSimplexInfo, ::NORMALFILTERSIMPLEXINFO, L::NORMALFILTERSIMPLEXINFO,
                 L::kNormalFilterSimplexInfoSize, First)
PIXAM_CONVERTERS(NormalFilterDuplexInfo, ::NORMALFILTERDUPLEXINFO, L::NORMALFILTERDUPLEXINFO,
                 L::kNormalFilterDuplexInfoSize, First)
PIXAM_CONVERTERS(Detect4PointsInfo, ::DETECT4POINTSINFO, M::DETECT4POINTSINFO, M::kDetect4PointsInfoSize, First)
PIXAM_CONVERTERS(SpecialFilterInfo, ::SPECIALFILTERINFO, M::SPECIALFILTERINFO, M::kSpecialFilterInfoSize, First)
PIXAM_CONVERTERS(FilterSimplexInfo, ::FILTERSIMPLEXINFO, M::FILTERSIMPLEXINFO, M::kFilterSimplexInfoSize, AfterParts)
PIXAM_CONVERTERS(FilterDuplexInfo, ::FILTERDUPLEXINFO, M::FILTERDUPLEXINFO, M::kFilterDuplexInfoSize, AfterParts)

#undef PIXAM_CONVERTERS

}  // namespace PixamConvert
