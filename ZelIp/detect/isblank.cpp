// The blank measure. The page's content is measured either as black pixels
// or as edges, the ends of black runs along the rows and down the columns,
// which tell text and lines from flat shading. Gray and colour pages are
// binarized into a 1-bit working image first when edges are wanted.
#include "ZelIp/detect/isblank.h"

#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#include "ZelIp/BFunc.h"
#include "ZelIp/detect/CHist.h"
#include "ZelIp/detect/bitcount.h"
#include "ZelIp/detect/waku.h"

using Zel::BOOL;
using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;

namespace {

constexpr int kErrNoMemory = 8;
constexpr int kErrBadArgument = 87;
constexpr int kErrNotSupported = 50;
constexpr DWORD kFullSize = sizeof(tagISBLANKINFO);

// With dwRGBOrder 1 one image row takes lSpp runs of lSync bytes, so the step to the next row is
// their product.
LONG lineBytesOf(const ZELIMAGEINFO& in) { return in.dwRGBOrder == 1 ? in.lSync * in.lSpp : in.lSync; }

// The part of rc = {left, top, right, bottom} that lies in the image and in
// its lines' bytes: first row, first bit, rows and columns.
struct Span {
    LONG top;
    LONG firstBit;
    LONG rows;
    LONG cols;
};
// The right and bottom limits are measured from the clamped left and top, so the part of a
// rectangle outside the image is cut off and not shifted inside: left -10 and right 50 give at
// most 50 columns.
Span clipSpan(const ZELIMAGEINFO& in, const Zel::tagRECT& rc) {
    Span s{0, 0, 0, 0};
    const LONG left = rc.left < 0 ? 0 : rc.left;
    const LONG top = rc.top < 0 ? 0 : rc.top;
    // The x origin comes from the caller: keep it and the sum inside the line.
    if (in.lXpos < 0 || in.lXpos > in.lSync * 8 || left > in.lSync * 8) return s;
    const LONG first = in.lXpos + left;
    LONG rows = in.lHeight - top;
    if (rc.bottom - top < rows) rows = rc.bottom - top;
    LONG cols = in.lWidth - first;
    if (rc.right - left < cols) cols = rc.right - left;
    // The record's x origin may point beyond the pixels; stay in the line.
    if (in.lSync * 8 - first < cols) cols = in.lSync * 8 - first;
    s.top = top;
    s.firstBit = first;
    s.rows = rows > 0 ? rows : 0;
    s.cols = cols > 0 ? cols : 0;
    // An empty span has both sizes 0, so the callers visit no row and add no area.
    if (s.rows == 0 || s.cols == 0) s.rows = s.cols = 0;
    return s;
}

// One pass serves both directions: run lives for this row, while openRun carries each column's
// black length from row to row. An edge is counted at the white pixel that ends a run, so a run
// reaching the end of the row counts nothing. The row 0 1 1 0 1 gives one edge along the row.
void CountEdgesInRow(const BYTE* row, LONG first, LONG cols, LONG* openRun, DWORD& edgeH, DWORD& edgeV) {
    LONG run = 0;
    for (LONG i = 0; i < cols; ++i) {
        if (BitAt(row, first + i)) {
            ++run;
            ++openRun[i];
        } else {
            if (run > 0) {
                ++edgeH;
                run = 0;
            }
            if (openRun[i] > 0) {
                ++edgeV;
                // Resetting the length keeps the white pixels further down from counting the same
                // run again.
                openRun[i] = 0;
            }
        }
    }
}

// Runs that touch the rectangle's border are neither edges nor area. Along the row they are the
// run from the first pixel and the one still open at the end. Down the columns, topRun and openRun
// gather the lengths, and the caller adds them after the last row, when it is known which runs
// reached the bottom. The row 1 1 0 1 0 1 gives one edge and a border of 2 + 1 = 3.
void CountEdgesInRowExcludeBorder(const BYTE* row, LONG first, LONG cols, BYTE* lead, LONG* topRun, LONG* openRun,
                                  DWORD& edgeH, DWORD& edgeV, LONG& border) {
    bool inLead = true;
    LONG leadRun = 0;
    LONG run = 0;
    for (LONG i = 0; i < cols; ++i) {
        if (BitAt(row, first + i)) {
            if (inLead)
                ++leadRun;
            else
                ++run;
            // lead[i] stays 1 until the column shows its first white pixel, so black seen before
            // that touches the top border.
            if (lead[i])
                ++topRun[i];
            else
                ++openRun[i];
        } else {
            if (inLead) {
                // The white pixel after the leading run ends it without counting an edge.
                inLead = false;
            } else if (run > 0) {
                ++edgeH;
                run = 0;
            }
            if (lead[i]) {
                lead[i] = 0;
            } else if (openRun[i] > 0) {
                ++edgeV;
                openRun[i] = 0;
            }
        }
    }
    // In a row that is black throughout, leadRun is the full width and run is 0, so the whole row
    // becomes border.
    border += leadRun + run;
}

// Keeps the low 32 bits and extends their sign, so whatever a caller has in the upper half of a
// level field has no effect.
Zel::LONG low32(Zel::LONG v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

}  // namespace

// ---- fractions -------------------------------------------------------------

namespace {
inline tagRATIO wide(const tagRATIO& r) { return r; }
inline tagRATIO wide(const tagRATIO16& r) { return ToRatio(r); }
// Cross-multiplying avoids division and rounding, but the order holds only for denominators that
// are not negative. Packed fractions have 16-bit parts, so their products cannot overflow 64 bits.
inline bool gt(const tagRATIO& a, const tagRATIO& b) { return a.num * b.den > b.num * a.den; }
inline bool eq(const tagRATIO& a, const tagRATIO& b) { return a.num * b.den == b.num * a.den; }
}  // namespace

// All six operators rest on gt and eq with operands swapped or the result negated, so wide and
// packed fractions compare by the same rule in every pairing.
#define ZEL_RATIO_DEFS(A, B)                                                                      \
    bool operator>(const A& a, const B& b) { return gt(wide(a), wide(b)); }                      \
    bool operator<(const A& a, const B& b) { return gt(wide(b), wide(a)); }                      \
    bool operator==(const A& a, const B& b) { return eq(wide(a), wide(b)); }                     \
    bool operator!=(const A& a, const B& b) { return !eq(wide(a), wide(b)); }                    \
    bool operator>=(const A& a, const B& b) { return !gt(wide(b), wide(a)); }                    \
    bool operator<=(const A& a, const B& b) { return !gt(wide(a), wide(b)); }
ZEL_RATIO_DEFS(tagRATIO, tagRATIO)
ZEL_RATIO_DEFS(tagRATIO16, tagRATIO16)
ZEL_RATIO_DEFS(tagRATIO, tagRATIO16)
ZEL_RATIO_DEFS(tagRATIO16, tagRATIO)
#undef ZEL_RATIO_DEFS

tagRATIO16 ToRatio16(DWORD numerator, DWORD denominator) {
    // Both parts are halved together, which roughly keeps the quotient: 100000 / 200000 becomes
    // 12500 / 25000 after three steps. A small numerator can vanish: 10 / 8000000 takes eight
    // steps and ends as 0 / 31250.
    while (numerator > 0x7FFF || denominator > 0x7FFF) {
        numerator >>= 1;
        denominator >>= 1;
    }
    tagRATIO16 r;
    // Neither part exceeds 0x7FFF here, so the sign bits stay clear and Num and Den read back the
    // same values.
    r.packed = static_cast<std::uint32_t>(numerator) | (static_cast<std::uint32_t>(denominator) << 16);
    return r;
}

tagRATIO ToRatio(tagRATIO16 r) { return tagRATIO{r.Num(), r.Den()}; }

// Adding half the divisor rounds to the nearest whole number: 7 / 2 gives (7 + 1) / 2 = 4. A
// divisor of 0 gives 0.
DWORD RoundDiv(DWORD a, DWORD b) { return b == 0 ? 0 : (a + b / 2) / b; }

DWORD SumHistogram(const DWORD* bins, LONG n) {
    if (n <= 0) return 0;
    // The histogram has 256 bins; a larger level must not read past them.
    if (n > 256) n = 256;
    DWORD s = 0;
    for (LONG i = 0; i < n; ++i) s += bins[i];
    return s;
}

// ---- measures --------------------------------------------------------------

long GetEdgeNum(CImageInfo* image, tagISBLANKINFO* info, Zel::tagRECT* rc, BOOL, bool bExcludeBorder, DWORD) {
    if (image == nullptr || image->GetInfo() == nullptr || image->GetImagePtr() == nullptr || info == nullptr ||
        rc == nullptr)
        return 0;
    const ZELIMAGEINFO& in = *image->GetInfo();
    const LONG lineBytes = lineBytesOf(in);
    const Span s = clipSpan(in, *rc);
    const BYTE* row = in.lpImage + s.top * lineBytes;

    // These arrays hold the per-column state that survives from row to row. The non-throwing new
    // lets a shortage be reported through the last error, which IsBlankBinary checks.
    std::unique_ptr<BYTE[]> lead(new (std::nothrow) BYTE[static_cast<std::size_t>(s.cols) + 1]);
    std::unique_ptr<LONG[]> topRun(new (std::nothrow) LONG[static_cast<std::size_t>(s.cols) + 1]);
    std::unique_ptr<LONG[]> openRun(new (std::nothrow) LONG[static_cast<std::size_t>(s.cols) + 1]);
    if (!lead || !topRun || !openRun) {
        IpSetLastError(kErrNoMemory);
        return 0;
    }
    // Every column starts out touching the top border, and new[] leaves these values unset.
    for (LONG i = 0; i < s.cols; ++i) {
        lead[i] = 1;
        topRun[i] = 0;
        openRun[i] = 0;
    }

    DWORD edgeH = 0;
    DWORD edgeV = 0;
    LONG border = 0;
    for (LONG y = 0; y < s.rows; ++y, row += lineBytes) {
        if (bExcludeBorder)
            CountEdgesInRowExcludeBorder(row, s.firstBit, s.cols, lead.get(), topRun.get(), openRun.get(), edgeH,
                                         edgeV, border);
        else
            CountEdgesInRow(row, s.firstBit, s.cols, openRun.get(), edgeH, edgeV);
    }
    // After the last row, openRun holds the runs that reach the bottom and topRun those that
    // started at the top. Both are left out of the area just like the row borders.
    if (bExcludeBorder)
        for (LONG i = 0; i < s.cols; ++i) border += topRun[i] + openRun[i];

    // Each pixel counts twice, once for its row and once for its column, because edges are sought
    // both ways and border lengths are gathered both ways. A 10 x 10 square all black has 100 +
    // 100 border, which leaves an area of 0.
    LONG area = 2 * s.rows * s.cols - border;
    assert(area >= 0 && "area >= 0");
    if (area < 0) area = 0;
    info->nEdgeH = edgeH;
    info->nEdgeV = edgeV;
    info->nArea += static_cast<DWORD>(area);
    info->nCount += edgeH + edgeV;
    return static_cast<long>(edgeH + edgeV);
}

// Counts set bits row by row. Exclusion works along the rows only: a black run touching the top or
// bottom of the rectangle still counts, unlike in GetEdgeNum.
DWORD CountBlackPixels(CImageInfo* image, tagISBLANKINFO* info, const Zel::tagRECT* rc, BOOL bInvert,
                       bool bExcludeBorder, DWORD) {
    if (image == nullptr || image->GetImagePtr() == nullptr || info == nullptr || rc == nullptr) return 0;
    const ZELIMAGEINFO& in = *image->GetInfo();
    const LONG lineBytes = lineBytesOf(in);
    const Span s = clipSpan(in, *rc);
    const BYTE* row = in.lpImage + s.top * lineBytes;
    DWORD count = 0;
    LONG border = 0;
    for (LONG y = 0; y < s.rows; ++y, row += lineBytes) {
        if (bExcludeBorder) {
            LONG b = 0;
            // The callee overwrites its border argument, so each row gets its own and the sum is
            // kept here.
            count += CountBitsExcludeEnds(row, s.firstBit, s.cols, bInvert, &b);
            border += b;
        } else {
            count += CountBitsInRange(row, s.firstBit, s.cols);
        }
    }
    // Excluded pixels leave the area as well as the count, so the ratio describes only what was
    // measured.
    info->nArea += static_cast<DWORD>(s.rows * s.cols - border);
    info->nCount += count;
    return count;
}

// A nonzero result means the measured share lies above the threshold, so without bInvert it stands
// for a page with content, not an empty one. The counts are sums, so a record carried over from an
// earlier call is judged on the total.
BOOL JudgeBlank(tagISBLANKINFO* info) {
    // A packed fraction with a denominator of 1 or more is at least 65536, so it cannot be taken
    // for a percent: 1 / 200 is stored as 200 * 65536 + 1 = 13107201.
    if (info->nThreshold > 100) {
        const tagRATIO16 r = ToRatio16(info->nCount, info->nArea);
        const tagRATIO16 t{static_cast<std::uint32_t>(info->nThreshold)};
        // Only the low 32 bits carry the fraction; the high ones are kept.
        info->nRatio = static_cast<LONG>((static_cast<DWORD>(info->nRatio) & 0xFFFFFFFF00000000ull) | r.packed);
        return info->bInvert ? (r < t) : (r > t);
    }
    // A count of 37 in an area of 1000 gives (3700 + 500) / 1000 = 4 percent. That is above a
    // threshold of 3 but not above 4, as the comparison is strict. An empty area gives 0 percent.
    info->nRatio = info->nArea == 0 ? 0 : static_cast<LONG>(RoundDiv(info->nCount * 100, info->nArea));
    const LONG threshold = static_cast<LONG>(info->nThreshold);
    return info->bInvert ? (100 - info->nRatio > threshold) : (info->nRatio > threshold);
}

// Sets up the binarizer for the source's sample count, runs it over the whole page and releases
// its setup again. A level outside 1 to 255, so also 0, falls back to the default of the format.
bool BinarizeForBlank(CImageInfo* dst, CImageInfo* src, BOOL bAuto, int level) {
    ZELIMAGEINFO* d = dst->GetInfo();
    // A copy, so that resetting the line position leaves the source's own record alone.
    ZELIMAGEINFO s = *src->GetInfo();
    s.lYpos = 0;  // the whole page, whatever line the caller's record names
    BFUNCINFO bf{};
    bf.ulSize = kBFuncInfoSize;
    if (s.lSpp == 1) {
        if (level < 1 || level > 255) level = 90;
        if (bAuto) {
            CHist hist;
            hist.AddImage(&s);
            // The threshold is set midway between the dark and the light peak, replacing the given
            // level: peaks at 40 and 200 give 120.
            level = static_cast<int>((hist.GetLowPeak() + hist.GetHighPeak()) / 2);
        }
        bf.Method = 0;
        bf.nFirstThreshold = level;
        bf.nNextThreshold = 0;
    } else if (s.lSpp == 3) {
        if (level < 1 || level > 255) level = 75;
        bf.Method = 4;
        bf.nFirstThreshold = level;
        bf.nNextThreshold = level;
    } else {
        return false;
    }
    d->lYpos = 0;
    // The result is kept until DeleteBFunc has run, so the setup is released after a failure too.
    const int rc = Binarize(d, &s, &bf);
    dst->m_bInverted = 1;
    DeleteBFunc(&bf);
    return rc == 0;
}

namespace {

// Picks the rectangle, shrinks it for edge counting, measures it and judges the sums. Multi-level
// pages arrive here too, once they are binarized.
BOOL IsBlankBinary(CImageInfo* image, tagISBLANKINFO* info) {
    const ZELIMAGEINFO& in = *image->GetInfo();
    Zel::tagRECT rc{0, 0, static_cast<std::int32_t>(in.lWidth), static_cast<std::int32_t>(in.lHeight)};
    const Zel::tagRECT& a = info->rcArea;
    // The field ends at byte 87, hence the size test. A rectangle left at zero fails the first
    // comparison and the whole page is used; a right or bottom beyond the image is cut later by
    // clipSpan.
    if (info->cbSize > 87 && a.right > a.left && a.bottom > a.top && a.left >= 0 && a.top >= 0 &&
        a.left <= in.lWidth && a.top <= in.lHeight)
        rc = a;
    const bool exclude = info->bExcludeBorder == 1;
    if (info->bEdge == 1) {
        // 50 / 254 of an inch is 5 mm: a resolution of 300 gives 15000 / 254 = 59 pixels. The
        // resolution is taken as dots per inch.
        const std::int32_t mx = static_cast<std::int32_t>(in.lXResolution * 50 / 254);
        const std::int32_t my = static_cast<std::int32_t>(in.lYResolution * 50 / 254);
        // Without a usable resolution in both directions no margin is cut.
        if (mx > 0 && my > 0) {
            // A side is trimmed only when something remains between its two margins.
            if (rc.right - rc.left > 2 * mx) {
                rc.left += mx;
                rc.right -= mx;
            }
            if (rc.bottom - rc.top > 2 * my) {
                rc.top += my;
                rc.bottom -= my;
            }
        }
        GetEdgeNum(image, info, &rc, info->bInvert, exclude, static_cast<DWORD>(info->nNoiseY));
        // IsBlank cleared the last error before measuring, so an old value cannot stop the call
        // here.
        if (IpGetLastError() == kErrNoMemory) return 0;
    } else {
        CountBlackPixels(image, info, &rc, info->bInvert, exclude, static_cast<DWORD>(info->nNoiseY));
    }
    return JudgeBlank(info);
}

// Edges and border runs need single black pixels, so those modes binarize first and go on as a
// 1-bit page. Otherwise the histogram is enough: samples darker than the level count as black.
BOOL IsBlankMultiLevel(CImageInfo* image, tagISBLANKINFO* info) {
    const ZELIMAGEINFO& in = *image->GetInfo();
    if (info->bEdge == 1 || info->bExcludeBorder == 1) {
        std::unique_ptr<CImageInfo> bits(new (std::nothrow) CImageInfo(in.lWidth, in.lHeight, 1, 1, 0));
        if (!bits || bits->GetImagePtr() == nullptr) {
            IpSetLastError(kErrNoMemory);
            return 0;
        }
        // IsBlankBinary takes its 5 mm margins from the image's resolution, so the working image
        // needs that of the page.
        bits->SetResolution(in.lXResolution, in.lYResolution);
        // Set bits count as black, so the working image starts white and a pixel the binarizer
        // leaves alone adds nothing.
        std::memset(bits->GetImagePtr(), 0, bits->GetImageSize());
        if (!BinarizeForBlank(bits.get(), image, 0, static_cast<int>(low32(info->nLevel)))) {
            IpSetLastError(kErrBadArgument);
            return 0;
        }
        return IsBlankBinary(bits.get(), info);
    }
    tagHISTINFO hist;
    std::memset(&hist, 0, sizeof hist);
    hist.cbSize = sizeof hist;
    GetImageHistogram(&in, &hist);
    // The bin of the level itself is not included: level 128 adds bins 0 to 127, and a level of 0
    // or less adds nothing.
    info->nCount += SumHistogram(hist.bins, low32(info->nLevel));
    info->nArea += hist.nTotal;
    return JudgeBlank(info);
}

// A colour page is measured like a gray one; every sample counts.
BOOL IsBlankColor(CImageInfo* image, tagISBLANKINFO* info) { return IsBlankMultiLevel(image, info); }

// The measured rectangle of a detected paper area, less ten percent on each
// side unless border runs are excluded anyway. Stored as {left, top, right,
// bottom}, the reading of every user of rcArea.
bool detectArea(ZELIMAGEINFO* image, tagISBLANKINFO* local) {
    tagDETECTAREAINFO da{};
    da.cbSize = sizeof da;
    da.nNoiseX = local->nNoiseX;
    da.nNoiseY = local->nNoiseY;
    // The field ends at byte 115; for a shorter record the detection keeps the 0 from the
    // initialization.
    if (local->cbSize > 115) da.nLevel = local->nAreaLevel;
    const LONG* found = DetectPaperArea(image, &da);
    // The error is read and then cleared, because IsBlank gives up on any last error after
    // measuring. Only a lack of memory fails the call; when no area is found for another reason,
    // the whole image is used.
    const int err = IpGetLastError();
    IpSetLastError(0);
    if (found == nullptr && err == kErrNoMemory) return false;
    std::int32_t x = 0, y = 0, w = static_cast<std::int32_t>(image->lWidth), h = static_cast<std::int32_t>(image->lHeight);
    if (found != nullptr) {
        x = static_cast<std::int32_t>(da.x);
        y = static_cast<std::int32_t>(da.y);
        w = static_cast<std::int32_t>(da.w);
        h = static_cast<std::int32_t>(da.h);
    }
    if (local->bExcludeBorder == 0) {
        // A width of 2000 loses 200 on each side: x moves by 200 and w becomes 1600.
        const std::int32_t fx = 10 * w / 100;
        const std::int32_t fy = 10 * h / 100;
        x += fx;
        w -= 2 * fx;
        y += fy;
        h -= 2 * fy;
        // A negative size from the detection falls back to the whole image.
        if (w < 0 || h < 0) {
            x = 0;
            y = 0;
            w = static_cast<std::int32_t>(image->lWidth);
            h = static_cast<std::int32_t>(image->lHeight);
        }
    }
    // The sums are widened first so that x + w cannot overflow 32 bits.
    local->rcArea = Zel::tagRECT{x, y, static_cast<LONG>(x) + w, static_cast<LONG>(y) + h};
    return true;
}

}  // namespace

// Checks the arguments, works on a zeroed private copy of the record, picks the measure by pixel
// format and copies results back on success. Failure and a negative verdict both return 0, so a
// caller has to look at the last error to tell them apart.
BOOL IsBlank(ZELIMAGEINFO* image, tagISBLANKINFO* info) {
    IpSetLastError(0);
    // A record below 8 bytes cannot even hold its own size field.
    if (info == nullptr || info->cbSize < 8) {
        IpSetLastError(kErrBadArgument);
        return 0;
    }
    if (image == nullptr || image->lpImage == nullptr) {
        IpSetLastError(kErrNoMemory);
        return 0;
    }
    try {
        std::unique_ptr<CImageInfo> img;
        // The constructor reports an image record it refuses by throwing a long, which is turned
        // into an error code here.
        try {
            img.reset(new CImageInfo(image));
        } catch (long) {
            IpSetLastError(kErrBadArgument);
            return 0;
        }

        const DWORD size = info->cbSize < kFullSize ? info->cbSize : kFullSize;
        tagISBLANKINFO local;
        // Fields beyond the caller's size then read as 0, which means no area detection, no edges
        // and the whole page.
        std::memset(&local, 0, sizeof local);
        std::memcpy(&local, info, static_cast<std::size_t>(size));
        // The option bytes at 120 to 127 count only as a complete group: a record of 121 bytes
        // holds bEdge, yet it is cleared here.
        if (size < 128) std::memset(&local.bEdge, 0, 8);

        if (local.bDetectArea && !detectArea(image, &local)) {
            IpSetLastError(kErrNoMemory);
            return 0;
        }

        BOOL verdict = 0;
        const LONG bps = image->lBps;
        const LONG spp = image->lSpp;
        if (bps == 1 && spp == 1)
            verdict = IsBlankBinary(img.get(), &local);
        else if (bps == 8 && spp == 1)
            verdict = IsBlankMultiLevel(img.get(), &local);
        else if (bps == 8 && spp == 3)
            verdict = IsBlankColor(img.get(), &local);
        else {
            // Nothing was measured: a count of 0 would read as a blank page
            // (or, inverted, a full one), so the call fails instead.
            IpSetLastError(kErrNotSupported);
            return 0;
        }
        // Leaves before the copy below, so a failed measurement does not change the caller's sums.
        if (IpGetLastError() != 0) return 0;

        // Copy back only the fields the caller's record holds.
        if (size >= 16) info->nCount = local.nCount;
        // Each limit is the offset just past the field: nArea fills bytes 16 to 23 and so needs
        // 24. The two edge counts are written together or not at all.
        if (size >= 24) info->nArea = local.nArea;
        if (size >= 40) info->nRatio = local.nRatio;
        if (size > 87) info->rcArea = local.rcArea;
        if (size > 143) {
            info->nEdgeH = local.nEdgeH;
            info->nEdgeV = local.nEdgeV;
        }
        return verdict;
    } catch (const std::bad_alloc&) {
        // Catches allocations that throw anywhere in the measurement, so no memory exception
        // leaves the entry point.
        IpSetLastError(kErrNoMemory);
        return 0;
    }
}
