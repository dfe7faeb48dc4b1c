/*
 * Filters 8-bit image lines, fed strip by strip, by adding to a sample a tabulated correction
 * looked up from its weighted difference to its neighbours. The entry points at the end choose by
 * cbSize between a filter object kept in the record's handle and the older process-wide filter. A
 * page runs through Start, optional Cont calls and Finish; buffered filters hold one line back
 * until the line below is known, and Finish writes it. CEdgeFuncGray counts the lines and calls
 * the line hooks, CEdgeFuncOn fills those hooks with three rotating buffers, and CEdgeFuncColor
 * runs three gray filters over the planes. The line count lives in both the object and the
 * caller's record, and the two must advance together.
 */
#include "ZelIp/EdgeFunc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ZelIp/CImgInf.h"
#include "ZelIp/EdgeFilterOld.h"

using Zel::BOOL;
using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;

namespace {

// Handle values below this are colour kind codes, never objects: no object
// lives in the first page of the address space.
constexpr std::uintptr_t kKindCodeLimit = 0x10000;

// Null also passes as a code, kind 0, so a true result does not mean that the caller has set
// anything.
bool isKindCode(const CEdgeFunc* h) { return reinterpret_cast<std::uintptr_t>(h) < kKindCodeLimit; }
DWORD kindOf(const CEdgeFunc* h) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(h)); }
// Use this before any call or delete through the handle: it turns both an empty handle and a kind
// code into null.
CEdgeFunc* objectOf(const tagEDGEINFO* info) {
    return info->handle && !isKindCode(info->handle) ? info->handle : nullptr;
}

// clamp(v, 0, 255) for v from -255 to 768, read through a pointer to entry 0.
const BYTE* clampTable() {
    // Built once, on first use. Entry i holds the clamped value of i - 255, so v = -10 reads entry
    // 245 and gives 0, while v = 300 reads entry 555 and gives 255.
    static const struct Table {
        BYTE v[1024];
        Table() {
            for (int i = 0; i < 1024; ++i) v[i] = static_cast<BYTE>(std::min(255, std::max(0, i - 255)));
        }
    } table;
    return table.v + 255;
}

// Bounds a gain so that sample plus gain stays within -255 .. 510, inside the range of clampTable.
// Without it a strong rule could index past the table.
int clampGain(int v) { return std::min(255, std::max(-255, v)); }
int absv(int v) { return v < 0 ? -v : v; }

// The thresholds are exclusive: 192 gives 0, 200 gives 12, 255 gives 15 and 256 jumps to 32.
// Division truncates towards zero, so -200 gives -12 and dark and bright edges are treated alike.
int rule2(int i) { return absv(i) > 255 ? i / 8 : absv(i) > 192 ? i / 16 : 0; }
int rule3(int i) { return absv(i) > 255 ? i / 8 : absv(i) > 128 ? i / 16 : 0; }
int rule4(int i) { return absv(i) > 255 ? i / 2 : absv(i) > 128 ? i / 4 : 0; }
// Small differences are dropped and large ones taken whole: 64 gives 0, 65 gives 32, 192 gives 96
// and 193 gives 193. Results beyond 255 are cut later by makeTable.
int rule5(int i) { return absv(i) <= 64 ? 0 : absv(i) <= 192 ? i / 2 : i; }

// True when the record holds n lines of 'widthBytes' bytes each, stepped by
// 'stride', from its first byte on. Computed without overflow.
bool holdsLines(const ZELIMAGEINFO* r, LONG n, LONG widthBytes, LONG stride) {
    // Asked before the record is looked at, so a null record is fine for an empty strip.
    if (n <= 0) return true;
    if (!r || !r->lpImage || widthBytes <= 0 || stride < widthBytes) return false;
    const DWORD s = static_cast<DWORD>(stride);
    // Dividing the limit instead of multiplying the count proves that the sum below cannot wrap.
    if (static_cast<DWORD>(n - 1) > (std::numeric_limits<DWORD>::max() - static_cast<DWORD>(widthBytes)) / s)
        return false;
    // The last line needs only its own bytes, not a full stride: 3 lines of 90 bytes stepped by
    // 100 need 290 bytes.
    return r->tImageSize >= static_cast<DWORD>(n - 1) * s + static_cast<DWORD>(widthBytes);
}

// Upper bound on widths and strides, so that multiplying them by three samples or planes stays
// within LONG.
constexpr LONG kMaxPixels = LONG(1) << 40;

// ---- kernels ----------------------------------------------------------------
// One output line from the line itself and the lines above and below (null
// when missing). S: bytes per pixel (samples are filtered per channel);
// Smooth: e = sum - k c instead of k c - sum. Template arguments U, D say
// which of the neighbouring lines exist, so the inner loop has no test on
// them.

template <int S, bool Smooth, bool U, bool D>
void kernel4(BYTE* out, const BYTE* up, const BYTE* c, const BYTE* dn, LONG n, const std::int32_t* T) {
    // out must not overlap c, because a column reads c[i - S] after out[i - S] has been written.
    // CEdgeFuncOn meets this by passing its own line buffers.
    const BYTE* clamp = clampTable();
    constexpr int vert = (U ? 1 : 0) + (D ? 1 : 0);
    // k is the number of neighbours that exist, so a flat area gives e = 0 at borders too. With v
    // = 200 and four neighbours of 100, sharpening has e = 800 - 400 = 400; a gain of 200 then
    // makes 400, clamped to 255. e can reach 1020 either way, and T must cover that.
    auto sample = [&](LONG i, int k, int horiz) {
        int sum = horiz;
        if (U) sum += up[i];
        if (D) sum += dn[i];
        const int v = c[i];
        const int e = Smooth ? sum - k * v : k * v - sum;
        out[i] = clamp[v + T[e]];
    };
    // A single pixel has no horizontal neighbour; the general path would read c[ch + S] beyond the
    // line.
    if (n == 1) {
        for (int ch = 0; ch < S; ++ch) sample(ch, vert, 0);
        return;
    }
    for (int ch = 0; ch < S; ++ch) sample(ch, vert + 1, c[ch + S]);
    // Byte offset of the last pixel. For n = 4 and S = 3 it is 9: bytes 3 to 8 are inner samples
    // and 9 to 11 the last pixel. For n = 2 the inner loop is empty.
    const LONG endInner = (n - 1) * S;
    for (LONG i = S; i < endInner; ++i) sample(i, vert + 2, c[i - S] + c[i + S]);
    for (int ch = 0; ch < S; ++ch) sample(endInner + ch, vert + 1, c[endInner + ch - S]);
}

template <int S, bool Smooth>
void kernel4Dispatch(BYTE* out, const BYTE* up, const BYTE* c, const BYTE* dn, LONG n, const std::int32_t* T) {
    // A null pointer selects an instantiation that does not read that line, at the cost of one
    // test per line.
    if (up && dn)
        kernel4<S, Smooth, true, true>(out, up, c, dn, n, T);
    else if (up)
        kernel4<S, Smooth, true, false>(out, up, c, dn, n, T);
    else if (dn)
        kernel4<S, Smooth, false, true>(out, up, c, dn, n, T);
    else
        kernel4<S, Smooth, false, false>(out, up, c, dn, n, T);
}

// Weights of the 5-column kernel at the four border columns (0, 1, n-2,
// n-1), for column offsets -2 .. +2; 0 where the column lies outside.
struct MSWeights {
    // own weighs the line being filtered; other is applied to each existing neighbour line alike.
    int own[5];
    int other[5];
};
// Used when both neighbour lines exist. Each row balances to zero with other counted twice: in the
// first, 8 + 1 - 1 = 8 against 2 x 4. Changing one weight alone would shift the brightness of flat
// areas.
const MSWeights kMSMiddle[4] = {
    {{0, 0, 8, 1, -1}, {0, 0, -1, -1, -2}},
    {{0, 1, 9, 1, -1}, {0, -1, -1, -1, -2}},
    {{-1, 1, 9, 1, 0}, {-2, -1, -1, -1, 0}},
    {{-1, 1, 8, 0, 0}, {-2, -1, -1, 0, 0}},
};
// Used when one neighbour line is missing, so other counts once: in the first row 4 + 1 - 1 = 4
// against 4.
const MSWeights kMSEdge[4] = {
    {{0, 0, 4, 1, -1}, {0, 0, -1, -1, -2}},
    {{0, 1, 4, 1, -1}, {0, -1, -1, -1, -2}},
    {{-1, 1, 4, 1, 0}, {-2, -1, -1, -1, 0}},
    {{-1, 1, 4, 0, 0}, {-2, -1, -1, 0, 0}},
};

template <bool U, bool D>
void kernelMS(BYTE* out, const BYTE* up, const BYTE* c, const BYTE* dn, LONG n, const std::int32_t* T) {
    const BYTE* clamp = clampTable();
    constexpr bool both = U && D;
    const MSWeights* border = both ? kMSMiddle : kMSEdge;
    // Columns outside the line are skipped even though their weight is 0, because the read itself
    // would leave the buffer.
    auto borderSample = [&](LONG x, const MSWeights& w) {
        int e = 0;
        for (int o = -2; o <= 2; ++o) {
            const LONG xx = x + o;
            if (xx < 0 || xx >= n) continue;
            e += w.own[o + 2] * c[xx];
            if (U) e += w.other[o + 2] * up[xx];
            if (D) e += w.other[o + 2] * dn[xx];
        }
        out[x] = clamp[c[x] + T[e]];
    };
    // The four border columns are distinct only for n of at least 4, which CEdgeFuncMS::filterLine
    // ensures. At n = 4 the inner loop does not run.
    borderSample(0, border[0]);
    borderSample(1, border[1]);
    // Centre and side weights balance the neighbour lines, which weigh 7 each. On a flat 100 with
    // both lines, 1200 + 400 - 200 = 1400 is cancelled by 2 x 700; with one line, 700 + 200 - 200
    // = 700 by 700.
    const int centre = both ? 12 : 7;
    const int side = both ? 2 : 1;
    for (LONG x = 2; x < n - 2; ++x) {
        // With both lines present e can run from -4080 to 4080, four times the span of kernel4, so
        // the gain table of this kernel has to be that much wider.
        int e = centre * c[x] + side * (c[x - 1] + c[x + 1]) - c[x - 2] - c[x + 2];
        if (U) e -= 2 * up[x - 2] + up[x - 1] + up[x] + up[x + 1] + 2 * up[x + 2];
        if (D) e -= 2 * dn[x - 2] + dn[x - 1] + dn[x] + dn[x + 1] + 2 * dn[x + 2];
        out[x] = clamp[c[x] + T[e]];
    }
    borderSample(n - 2, border[2]);
    borderSample(n - 1, border[3]);
}

// The three channel filters of the line-sequential colour filter.
std::unique_ptr<CEdgeFuncGray> makeChannel(int channel, LONG level) {
    // The key joins both numbers: channel 1 with level 3 gives 13. It is unique only for levels 1
    // to 5, since channel 0 with level 11 would also give 11; the factory creates the colour
    // object for those five levels only.
    switch (channel * 10 + static_cast<int>(level)) {
        case 1: return std::unique_ptr<CEdgeFuncGray>(new CEdgeFuncR1);
        case 2: return std::unique_ptr<CEdgeFuncGray>(new CEdgeFuncR2);
        case 3: return std::unique_ptr<CEdgeFuncGray>(new CEdgeFuncR3);
        case 4: return std::unique_ptr<CEdgeFuncGray>(new CEdgeFuncR4);
        case 5: return std::unique_ptr<CEdgeFuncGray>(new CEdgeFuncR5);
        case 11: return std::unique_ptr<CEdgeFuncGray>(new CEdgeFuncG1);
        case 12: return std::unique_ptr<CEdgeFuncGray>(new CEdgeFuncG2);
        case 13: return std::unique_ptr<CEdgeFuncGray>(new CEdgeFuncG3);
        case 14: return std::unique_ptr<CEdgeFuncGray>(new CEdgeFuncG4);
        case 15: return std::unique_ptr<CEdgeFuncGray>(new CEdgeFuncG5);
        case 21: return std::unique_ptr<CEdgeFuncGray>(new CEdgeFuncB1);
        case 22: return std::unique_ptr<CEdgeFuncGray>(new CEdgeFuncB2);
        case 23: return std::unique_ptr<CEdgeFuncGray>(new CEdgeFuncB3);
        case 24: return std::unique_ptr<CEdgeFuncGray>(new CEdgeFuncB4);
        case 25: return std::unique_ptr<CEdgeFuncGray>(new CEdgeFuncB5);
        default: return nullptr;
    }
}

// One colour plane of a line-sequential record as a gray record whose line
// stride skips the other two planes. A null record gives a plane of no lines.
void planeRecord(ZELIMAGEINFO* plane, const ZELIMAGEINFO* rec, int k) {
    // The zeroed height makes linesOf return 0, so a channel filter finds nothing to read.
    if (!rec) {
        std::memset(plane, 0, sizeof *plane);
        plane->cbSize = sizeof(ZELIMAGEINFO);
        return;
    }
    *plane = *rec;
    // With lSync = 100, plane 2 starts 200 bytes in and steps by 300.
    const LONG offset = k * rec->lSync;
    plane->lSync = rec->lSync * 3;
    // Needed for the stride: the copied dwRGBOrder may still be 1, and ImageInfoLineBytes would
    // then multiply the already tripled lSync by three again.
    plane->lSpp = 1;
    if (plane->lpImage) plane->lpImage += offset;
    // Bytes left from the plane's own start, or 0 rather than a wrapped difference. Ten lines of
    // 300 bytes leave plane 2 with 2800, just enough for 9 x 300 + 100.
    plane->tImageSize = rec->tImageSize > static_cast<DWORD>(offset) ? rec->tImageSize - offset : 0;
}

// The gray and interleaved colour objects of the factory table.
CEdgeFunc* makeGrayOrInterleaved(DWORD kind, LONG level) {
    // Both gray codes share one table. An unlisted level gives null, which EdgeFuncCreate passes
    // on with the handle cleared.
    if (kind == kEdgeKindGray0 || kind == kEdgeKindGray) {
        switch (level) {
            case 1: return new CEdgeFunc1;
            case 2: return new CEdgeFunc2;
            case 3: return new CEdgeFunc3;
            case 4: return new CEdgeFunc4;
            case 5: return new CEdgeFunc5;
            case 6: return new CEdgeFunc6;
            case 7: return new CEdgeFunc7;
            case 8: return new CEdgeFunc8;
            case 9: return new CEdgeFunc9;
            case 10: return new CEdgeFuncA;
            case 0x401: return new CEdgeFuncMS1;
            case 0x402: return new CEdgeFuncMS2;
            case 0x403: return new CEdgeFuncMS3;
            case 0x404: return new CEdgeFuncMS4;
            case 0x405: return new CEdgeFuncMS5;
            case 0xC01: return new CEdgeFuncMSforGray1;
            case 0xC02: return new CEdgeFuncMSforGray2;
            case 0xC03: return new CEdgeFuncMSforGray3;
            case 0xC04: return new CEdgeFuncMSforGray4;
            case 0xC05: return new CEdgeFuncMSforGray5;
            default: return nullptr;
        }
    }
    if (kind == kEdgeKindInterleaved) {
        switch (level) {
            case 1: return new CEdgeFuncColorRGB1;
            case 2: return new CEdgeFuncColorRGB2;
            case 3: return new CEdgeFuncColorRGB3;
            case 4: return new CEdgeFuncColorRGB4;
            case 5: return new CEdgeFuncColorRGB5;
            case 0x201: return new CEdgeFuncColorV2RGB1;
            case 0x202: return new CEdgeFuncColorV2RGB2;
            case 0x203: return new CEdgeFuncColorV2RGB3;
            case 0x204: return new CEdgeFuncColorV2RGB4;
            case 0x205: return new CEdgeFuncColorV2RGB5;
            default: return nullptr;
        }
    }
    // One class serves all five levels here; the level takes effect later, when
    // CEdgeFuncColor::first makes its channel filters.
    if (kind == kEdgeKindLineSequential && level >= 1 && level <= 5) return new CEdgeFuncColor;
    return nullptr;
}

// Folds null, empty and negative heights into 0, so loops and size checks need no separate null
// test.
LONG linesOf(const ZELIMAGEINFO* r) { return r && r->lHeight > 0 ? r->lHeight : 0; }

}  // namespace

void EdgeInfoSetKind(tagEDGEINFO* info, DWORD kind) {
    // Overwrites the handle without deleting anything, so an object held there must be released
    // first.
    info->handle = reinterpret_cast<CEdgeFunc*>(static_cast<std::uintptr_t>(kind));
}

// ---- strip helpers --------------------------------------------------------------

LONG ImageInfoLineBytes(const ZELIMAGEINFO* info) {
    // In a line-sequential record lSync spans one plane, so a line of three planes with lSync =
    // 100 takes 300 bytes. Otherwise lSync already spans the whole line.
    return info->dwRGBOrder == 1 ? info->lSync * info->lSpp : info->lSync;
}

void ImageInfoSubStrip(ZELIMAGEINFO* dst, const ZELIMAGEINFO* src, LONG first, LONG count) {
    *dst = *src;
    const LONG lb = ImageInfoLineBytes(src);
    count = std::max<LONG>(0, std::min(count, src->lHeight - first));
    dst->lHeight = count;
    // The strip is addressed from its own first byte, so an inherited start line must not be
    // applied on top.
    dst->lYpos = 0;
    if (dst->lpImage) dst->lpImage += first * lb;
    dst->tImageSize = static_cast<DWORD>(count * lb);
}

// ---- CEdgeFunc --------------------------------------------------------------------

CEdgeFunc::CEdgeFunc() : tagEDGEINFO() {}
CEdgeFunc::~CEdgeFunc() = default;
BOOL CEdgeFunc::first(ZELIMAGEINFO*, ZELIMAGEINFO*, tagEDGEINFO*) { return 0; }
void CEdgeFunc::last(ZELIMAGEINFO*, ZELIMAGEINFO*, tagEDGEINFO*) {}
void CEdgeFunc::middle(ZELIMAGEINFO*, ZELIMAGEINFO*, tagEDGEINFO*) {}
// A class that does not override this is refused by the entry points before any of its filter
// methods run.
bool CEdgeFunc::canFilter(const ZELIMAGEINFO*, LONG, const ZELIMAGEINFO*, LONG) const { return false; }
// EdgeFuncFinish adds this to the strip's lines when it checks the room in the destination.
LONG CEdgeFunc::pendingLines() const { return 0; }

// ---- CEdgeFuncGray: the strip driver ----------------------------------------------

CEdgeFuncGray::CEdgeFuncGray()
    : m_pLineNew(nullptr), m_pLineMid(nullptr), m_pLineOld(nullptr), m_pTable(nullptr), m_lPixels(0) {}

CEdgeFuncGray::~CEdgeFuncGray() = default;

void CEdgeFuncGray::initLineBuffers(ZELIMAGEINFO*, ZELIMAGEINFO*, tagEDGEINFO*) {}
long CEdgeFuncGray::getBufferLines() { return 0; }
// The floor gives an unbuffered filter 0 instead of -1.
long CEdgeFuncGray::getDelayLines() { return std::max<long>(getBufferLines() - 1, 0); }

void CEdgeFuncGray::setInfo(const tagEDGEINFO* info) {
    // Runs on every call of first, so the caller's record decides where the page stands, not the
    // count left in the object.
    cbSize = info->cbSize;
    level = info->level;
    // A negative count from the caller starts the page over; taken as it is,
    // middle and first would hand the strip to each other for ever.
    lines = info->lines < 0 ? 0 : info->lines;
    handle = info->handle;
}

// A 0 from an override makes first stop before it handles any line.
BOOL CEdgeFuncGray::makeTable() { return 1; }

BOOL CEdgeFuncGray::firstLine(BYTE* dst, const BYTE* src, LONG pixels) {
    // memmove, because the destination may be the source line itself. The returned 1 tells the
    // driver that a line was written; a 0 makes it report one line less.
    std::memmove(dst, src, static_cast<std::size_t>(pixels * pixelBytes()));
    return 1;
}
BOOL CEdgeFuncGray::secondLine(BYTE* dst, const BYTE* src, LONG pixels) {
    // The qualified call bypasses overrides, so this stays a plain copy even in a class whose
    // firstLine holds its line back.
    return CEdgeFuncGray::firstLine(dst, src, pixels);
}
BOOL CEdgeFuncGray::middleLine(BYTE* dst, const BYTE* src, LONG pixels) {
    return CEdgeFuncGray::firstLine(dst, src, pixels);
}
// Copied lines are written at once, so there is nothing left to write at the end.
BOOL CEdgeFuncGray::lastLine(BYTE*, const BYTE*, LONG) { return 0; }

bool CEdgeFuncGray::canFilter(const ZELIMAGEINFO* dst, LONG dstLines, const ZELIMAGEINFO* src, LONG srcLines) const {
    auto holds = [&](const ZELIMAGEINFO* r, LONG n) {
        if (n <= 0) return true;
        if (!r || r->lWidth <= 0 || r->lWidth > kMaxPixels) return false;
        // Once a page has begun its width is fixed, because the line buffers were sized for it.
        if (m_lPixels && r->lWidth != m_lPixels) return false;
        return holdsLines(r, n, r->lWidth * pixelBytes(), ImageInfoLineBytes(r));
    };
    if (!holds(src, srcLines) || !holds(dst, dstLines)) return false;
    // The driver uses the source width for both records, so they must agree whenever both carry
    // lines.
    return srcLines <= 0 || dstLines <= 0 || src->lWidth == dst->lWidth;
}

// A line is held back only if buffers exist and at least one line has gone in.
LONG CEdgeFuncGray::pendingLines() const { return m_pLineBuffer && lines >= 1 ? 1 : 0; }

BOOL CEdgeFuncGray::first(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) {
    setInfo(info);
    LONG n = linesOf(src);
    // Starts at the full count and drops by one for a hook that writes nothing, so the caller
    // learns how many lines came out.
    dst->lHeight = n;
    LONG i = 0, o = 0;
    const LONG srcBytes = ImageInfoLineBytes(src);
    const LONG dstBytes = ImageInfoLineBytes(dst);
    if (lines == 0 && n > 0) {
        if (getBufferLines() != 0) {
            m_lPixels = src->lWidth;
            // Three buffered lines of 100 pixels with 3 bytes each take 900 bytes. initLineBuffers
            // must follow, since it points into this new block.
            m_pLineBuffer.reset(new BYTE[static_cast<std::size_t>(getBufferLines() * m_lPixels * pixelBytes())]);
            initLineBuffers(dst, src, info);
        }
        if (!makeTable()) return 0;
        lines = 1;
        if (firstLine(dst->lpImage, src->lpImage, src->lWidth))
            o = 1;
        else
            dst->lHeight -= 1;
        i = 1;
        --n;
    }
    // Also reached at the start of a later strip when the first one had a single line; i and o are
    // then still 0.
    if (lines == 1 && n > 0) {
        lines = 2;
        if (secondLine(dst->lpImage + o * dstBytes, src->lpImage + i * srcBytes, src->lWidth))
            ++o;
        else
            dst->lHeight -= 1;
        ++i;
        --n;
    }
    // Must precede the call of middle, which adds its lines to info->lines and copies the sum back
    // into the object.
    info->lines = lines;
    if (n > 0) {
        ZELIMAGEINFO d, s;
        ImageInfoSubStrip(&d, dst, o, n);
        ImageInfoSubStrip(&s, src, i, n);
        middle(&d, &s, info);
    }
    return 1;
}

void CEdgeFuncGray::middle(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) {
    // The page has not yet seen two lines, so its start is continued in first, which comes back
    // here with whatever remains.
    if (lines < 2) {
        first(dst, src, info);
        return;
    }
    const LONG n = linesOf(src);
    const LONG srcBytes = ImageInfoLineBytes(src);
    const LONG dstBytes = ImageInfoLineBytes(dst);
    // Each line taken brings out one line, the held one in a buffered filter, so the height below
    // equals n.
    for (LONG j = 0; j < n; ++j) middleLine(dst->lpImage + j * dstBytes, src->lpImage + j * srcBytes, src->lWidth);
    dst->lHeight = n;
    info->lines = static_cast<std::int32_t>(info->lines + n);
    lines = info->lines;
}

void CEdgeFuncGray::last(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) {
    LONG w = 0;
    if (linesOf(src) > 0) {
        // Works on a copy because middle changes the height. Its result tells where the held line
        // belongs: a strip of 4 lines gives 4, or 3 when it is also the start of a buffered page.
        ZELIMAGEINFO d = *dst;
        middle(&d, src, info);
        w = d.lHeight;
    }
    // The buffer's own width: the line written comes from the line buffer.
    lastLine(dst->lpImage + w * ImageInfoLineBytes(dst), nullptr, m_lPixels ? m_lPixels : dst->lWidth);
}

// ---- CEdgeFuncOn: filtering through three rotating line buffers ---------------------

long CEdgeFuncOn::getBufferLines() { return 3; }

// Splits the block into three equal slices. They are views into m_pLineBuffer, valid until it is
// next replaced.
void CEdgeFuncOn::initLineBuffers(ZELIMAGEINFO*, ZELIMAGEINFO*, tagEDGEINFO*) {
    const LONG lb = m_lPixels * pixelBytes();
    m_pLineNew = m_pLineBuffer.get();
    m_pLineMid = m_pLineNew + lb;
    m_pLineOld = m_pLineMid + lb;
}

BOOL CEdgeFuncOn::makeTable() {
    const int range = tableRange();
    // The table covers e from -range to range - 1, and m_pTable points at its middle so that
    // negative e can index it directly. The range must enclose the largest e of the kernel in use,
    // as the kernels do not check it.
    m_pTableBlock.reset(new std::int32_t[static_cast<std::size_t>(2 * range)]);
    for (int e = -range; e < range; ++e) m_pTableBlock[e + range] = clampGain(gain(e));
    m_pTable = m_pTableBlock.get() + range;
    return 1;
}

void CEdgeFuncOn::pushLine(const BYTE* src, LONG pixels) {
    // Copying first, before any output, lets the destination be the source's own line. After that
    // only pointers move: slices A, B, C as new, mid, old become C, A, B, and the oldest line is
    // the one overwritten.
    std::memcpy(m_pLineOld, src, static_cast<std::size_t>(pixels * pixelBytes()));
    BYTE* newest = m_pLineOld;
    m_pLineOld = m_pLineMid;
    m_pLineMid = m_pLineNew;
    m_pLineNew = newest;
}

BOOL CEdgeFuncOn::firstLine(BYTE*, const BYTE* src, LONG pixels) {
    // Stored without rotating, as no earlier line exists. The 0 reports that no output line was
    // written.
    std::memcpy(m_pLineNew, src, static_cast<std::size_t>(pixels * pixelBytes()));
    return 0;
}

BOOL CEdgeFuncOn::secondLine(BYTE* dst, const BYTE* src, LONG pixels) {
    // first allocates only when the count is 0, so a fresh object started with a higher count has
    // no buffers.
    if (!m_pLineBuffer) return 0;
    pushLine(src, pixels);
    // The arriving line completes the page's first line, which has nothing above it.
    filterLine(dst, nullptr, m_pLineMid, m_pLineNew, pixels);
    return 1;
}

BOOL CEdgeFuncOn::middleLine(BYTE* dst, const BYTE* src, LONG pixels) {
    if (!m_pLineBuffer) return 0;
    pushLine(src, pixels);
    filterLine(dst, m_pLineOld, m_pLineMid, m_pLineNew, pixels);
    return 1;
}

BOOL CEdgeFuncOn::lastLine(BYTE* dst, const BYTE*, LONG pixels) {
    // With a line held, the newest buffer is the page's last line and the middle one the line
    // above it; no further push happens.
    if (!m_pLineBuffer || lines < 1) return 0;
    // A page of one line has no line above its last line: it is filtered
    // along the line alone.
    filterLine(dst, lines >= 2 ? m_pLineMid : nullptr, m_pLineNew, nullptr, pixels);
    return 1;
}

void CEdgeFuncOn::filterLine(BYTE* dst, const BYTE* above, const BYTE* line, const BYTE* below, LONG pixels) const {
    // One byte per pixel, sharpening form: a sample brighter than its neighbours is pushed further
    // up.
    kernel4Dispatch<1, false>(dst, above, line, below, pixels, m_pTable);
}

int CEdgeFunc2::gain(int e) const { return rule2(e); }
int CEdgeFunc3::gain(int e) const { return rule3(e); }
int CEdgeFunc4::gain(int e) const { return rule4(e); }
int CEdgeFunc5::gain(int e) const { return rule5(e); }
// The limit applies before the division, so e = 1020 gives 255 / 16 = 15 and not 63. The next
// three work alike, with peaks of 31, 63 and 127.
int CEdgeFunc6::gain(int e) const { return clampGain(e) / 16; }
int CEdgeFunc7::gain(int e) const { return clampGain(e) / 8; }
int CEdgeFunc8::gain(int e) const { return clampGain(e) / 4; }
int CEdgeFunc9::gain(int e) const { return clampGain(e) / 2; }

int CEdgeFuncMS::gain(int e) const {
    // Scales first, then drops small results: with m_M = 4, e = 60 gives 30 and becomes 0, while e
    // = 62 gives 31 and is kept.
    const int a = e * m_M / 8;
    return absv(a) <= 30 ? 0 : a;
}

void CEdgeFuncMS::filterLine(BYTE* dst, const BYTE* above, const BYTE* line, const BYTE* below, LONG pixels) const {
    // The 5-column weights need four columns; narrower lines and a line
    // with neither neighbour line pass unchanged.
    if (pixels < 4 || (!above && !below)) {
        std::memmove(dst, line, static_cast<std::size_t>(pixels));
        return;
    }
    if (above && below)
        kernelMS<true, true>(dst, above, line, below, pixels, m_pTable);
    else if (above)
        kernelMS<true, false>(dst, above, line, below, pixels, m_pTable);
    else
        kernelMS<false, true>(dst, above, line, below, pixels, m_pTable);
}

void CEdgeFuncColorRGB::filterLine(BYTE* dst, const BYTE* above, const BYTE* line, const BYTE* below,
                                   LONG pixels) const {
    // A step of 3 compares each sample with the same channel of the neighbouring pixels. It relies
    // on pixelBytes() being 3, so that the line buffers are wide enough.
    kernel4Dispatch<3, false>(dst, above, line, below, pixels, m_pTable);
}
// Samples come out unchanged, yet still pass through the line buffers and so keep the one-line
// delay.
int CEdgeFuncColorRGB1::gain(int) const { return 0; }
int CEdgeFuncColorRGB2::gain(int e) const { return rule2(e); }
int CEdgeFuncColorRGB3::gain(int e) const { return rule3(e); }
int CEdgeFuncColorRGB4::gain(int e) const { return rule4(e); }
int CEdgeFuncColorRGB5::gain(int e) const { return rule5(e); }

void CEdgeFuncColorRGBAve::filterLine(BYTE* dst, const BYTE* above, const BYTE* line, const BYTE* below,
                                      LONG pixels) const {
    // The smoothing form turns e round, so the gain pulls a sample towards its neighbours: 100
    // among four of 180 has e = 320, and a gain of 320 / 8 = 40 makes it 140.
    kernel4Dispatch<3, true>(dst, above, line, below, pixels, m_pTable);
}
int CEdgeFuncColorRGBAve::gain(int e) const { return absv(e) > 192 ? e / 8 : 0; }
// Integer division widens the dead zone: values up to 7 in size still give 0.
int CEdgeFuncColorRGBAvg_Th1Div8::gain(int e) const { return absv(e) > 1 ? e / 8 : 0; }
int CEdgeFuncColorRGBAvg_Th192Div8_Th1Div16::gain(int e) const {
    // The divisor changes at the threshold: 192 gives 12 and 193 gives 24.
    return absv(e) > 192 ? e / 8 : absv(e) > 1 ? e / 16 : 0;
}
int CEdgeFuncColorRGBAvg_Th1Div16::gain(int e) const { return absv(e) > 1 ? e / 16 : 0; }

// No threshold, but anything below 16 in size divides to 0; the kernel's largest e, 1020, gives
// 63.
int CEdgeFuncR1::gain(int e) const { return e / 16; }
int CEdgeFuncR3::gain(int e) const { return rule3(e); }
int CEdgeFuncR4::gain(int e) const { return rule4(e); }
int CEdgeFuncR5::gain(int e) const { return rule5(e); }

// ---- CEdgeFuncColor: three planes, three gray filters --------------------------------

namespace {

// Runs step on each colour plane (the plane's records and its own copy of
// the parameter record); the record, lines and the destination then take
// the last plane's progress. A step that fails ends the run there, with
// nothing taken.
template <class Step>
bool eachPlane(CEdgeFuncGray* const (&channels)[3], ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info,
               std::int32_t& lines, Step step) {
    ZELIMAGEINFO d, s;
    tagEDGEINFO copy = *info;
    for (int k = 0; k < 3; ++k) {
        planeRecord(&d, dst, k);
        planeRecord(&s, src, k);
        // Taken afresh for each plane, so all three start from the same count. Otherwise the
        // second plane would see the first one's progress and skip its own page start.
        copy = *info;
        if (!step(*channels[k], &d, &s, &copy)) return false;
    }
    // The planes have the same number of lines and advance alike, so the last one's count stands
    // for all.
    info->lines = copy.lines;
    lines = copy.lines;
    // The steps change only the plane records, so the height has to be carried back here.
    dst->lHeight = d.lHeight;
    return true;
}

}  // namespace

CEdgeFuncColor::CEdgeFuncColor() = default;
CEdgeFuncColor::~CEdgeFuncColor() = default;

BOOL CEdgeFuncColor::first(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) {
    cbSize = info->cbSize;
    level = info->level;
    lines = info->lines;
    handle = info->handle;
    // The channel filters are made once; a start spread over several strips
    // keeps them.
    if (!m_pEdgeR) m_pEdgeR = makeChannel(0, level);
    if (!m_pEdgeG) m_pEdgeG = makeChannel(1, level);
    if (!m_pEdgeB) m_pEdgeB = makeChannel(2, level);
    if (!m_pEdgeR || !m_pEdgeG || !m_pEdgeB) return 0;
    CEdgeFuncGray* channels[3] = {m_pEdgeR.get(), m_pEdgeG.get(), m_pEdgeB.get()};
    return eachPlane(channels, dst, src, info, lines,
                     [](CEdgeFuncGray& c, ZELIMAGEINFO* d, ZELIMAGEINFO* s, tagEDGEINFO* i) {
                         return c.first(d, s, i) != 0;
                     })
               ? 1
               : 0;
}

void CEdgeFuncColor::middle(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) {
    // Without a successful first there are no channels; the strip is then left alone and the
    // counts stay as they are.
    if (!m_pEdgeR || !m_pEdgeG || !m_pEdgeB) return;
    CEdgeFuncGray* channels[3] = {m_pEdgeR.get(), m_pEdgeG.get(), m_pEdgeB.get()};
    eachPlane(channels, dst, src, info, lines, [](CEdgeFuncGray& c, ZELIMAGEINFO* d, ZELIMAGEINFO* s, tagEDGEINFO* i) {
        c.middle(d, s, i);
        return true;
    });
}

void CEdgeFuncColor::last(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) {
    if (!m_pEdgeR || !m_pEdgeG || !m_pEdgeB) return;
    CEdgeFuncGray* channels[3] = {m_pEdgeR.get(), m_pEdgeG.get(), m_pEdgeB.get()};
    eachPlane(channels, dst, src, info, lines,
              [src](CEdgeFuncGray& c, ZELIMAGEINFO* d, ZELIMAGEINFO* s, tagEDGEINFO* i) {
                  // planeRecord has turned a null source into an empty record; the channel is
                  // given null again, as the caller passed it.
                  c.last(d, src ? s : nullptr, i);
                  return true;
              });
}

bool CEdgeFuncColor::canFilter(const ZELIMAGEINFO* dst, LONG dstLines, const ZELIMAGEINFO* src, LONG srcLines) const {
    auto holds = [](const ZELIMAGEINFO* r, LONG n) {
        if (n <= 0) return true;
        // lSync is bounded before it is multiplied by three below, so the products cannot
        // overflow.
        if (!r || r->lWidth <= 0 || r->lWidth > kMaxPixels || r->lSync < r->lWidth || r->lSync > kMaxPixels)
            return false;
        // Three planes a line, each of lSync bytes.
        return holdsLines(r, n, 2 * r->lSync + r->lWidth, 3 * r->lSync);
    };
    if (!holds(src, srcLines) || !holds(dst, dstLines)) return false;
    // Before the start there is no page width to compare with, so the two records need only match
    // each other.
    if (!m_pEdgeR) return srcLines <= 0 || dstLines <= 0 || src->lWidth == dst->lWidth;
    ZELIMAGEINFO d, s;
    planeRecord(&d, dstLines > 0 ? dst : nullptr, 0);
    planeRecord(&s, srcLines > 0 ? src : nullptr, 0);
    // All channels are fed the same width, so the first one can check the page width for the
    // three.
    return m_pEdgeR->canFilter(&d, dstLines, &s, srcLines);
}

// The channels hold and release lines together, so one answer is valid for all.
LONG CEdgeFuncColor::pendingLines() const { return m_pEdgeR ? m_pEdgeR->pendingLines() : 0; }

// ---- entry points ---------------------------------------------------------------------

CEdgeFunc* EdgeFuncCreate(tagEDGEINFO* info) {
    // A shorter record has no handle field to write.
    if (!info || info->cbSize < kEdgeInfoSize) return nullptr;
    // An existing object is returned as it is; a changed level in the record does not replace it.
    if (CEdgeFunc* made = objectOf(info)) return made;
    const DWORD kind = kindOf(info->handle);
    // Cleared first: when the object cannot be made the record must not be
    // left holding the kind code as if it were an object.
    info->handle = nullptr;
    CEdgeFunc* f = makeGrayOrInterleaved(kind, info->level);
    if (f) {
        f->cbSize = info->cbSize;
        f->level = info->level;
        f->lines = info->lines;
        f->handle = f;
    }
    // From here on the record owns the object, until EdgeFuncRelease deletes it.
    info->handle = f;
    return f;
}

void EdgeFuncRelease(tagEDGEINFO* info) {
    IpSetLastError(0);
    if (!info || info->cbSize < kEdgeInfoSize) return;
    // A kind code or an empty handle arrives here as null, for which delete does nothing. The line
    // count is left alone, and it must be 0 again before the record starts a new page.
    delete objectOf(info);
    info->handle = nullptr;
}

int EdgeFuncStart(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) {
    IpSetLastError(0);
    if (!info) return -1;
    if (info->cbSize >= kEdgeInfoSize) {
        if (!src || !dst || src->lHeight < 0) return -1;
        CEdgeFunc* f = objectOf(info);
        // A kind code left by the caller is tried first; without an object
        // for it, the source's samples per pixel name the kind.
        if (!f && info->handle) f = EdgeFuncCreate(info);
        if (!f) {
            // Overwrites no object: the handle is empty here, or was cleared by the failed attempt
            // above.
            EdgeInfoSetKind(info, static_cast<DWORD>(src->lSpp));
            f = EdgeFuncCreate(info);
        }
        if (!f) return -1;
        const LONG n = linesOf(src);
        // Asks for room for all n lines, although a buffered filter writes one less at the start.
        // A refusal leaves the object in the handle, for another try or for EdgeFuncRelease.
        if (!f->canFilter(dst, n, src, n)) return -1;
        f->first(dst, src, info);
        return 0;
    }
    if (info->cbSize == kEdgeInfoOldSize) {
        // A strip the older filter refuses (too few lines, another format,
        // no memory) starts no page: the caller must not take it as written.
        if (EdgeFilterOldFirst(dst, src, info->level) != 0) return -1;
        // Read before writing: dst may be the very record src points to.
        const LONG written = src->lHeight - 1;
        dst->lHeight = written;
        // In this branch the count is of lines written, not taken: strips of 10, 10 and 5 lines
        // bring it to 9, 19 and 25.
        info->lines = static_cast<std::int32_t>(written);
        return 0;
    }
    return -1;
}

int EdgeFuncCont(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) {
    IpSetLastError(0);
    if (!info) return -1;
    if (info->cbSize >= kEdgeInfoSize) {
        CEdgeFunc* f = objectOf(info);
        // Only an object will do here; a kind code left in the handle means that no page was
        // started.
        if (!f || !src || !dst || src->lHeight < 0) return -1;
        const LONG n = linesOf(src);
        if (!f->canFilter(dst, n, src, n)) return -1;
        f->middle(dst, src, info);
        return 0;
    }
    if (info->cbSize == kEdgeInfoOldSize) {
        // Refused when no page is in progress (its first strip was refused)
        // or the strip does not match it: nothing was written.
        if (EdgeFilterOldMiddle(dst, src, info->level) != 0) return -1;
        info->lines = static_cast<std::int32_t>(info->lines + src->lHeight);
        dst->lHeight = src->lHeight;
        return 0;
    }
    return -1;
}

int EdgeFuncFinish(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) {
    IpSetLastError(0);
    if (!info) return -1;
    if (info->cbSize >= kEdgeInfoSize) {
        CEdgeFunc* f = objectOf(info);
        if (!f || !dst || (src && src->lHeight < 0)) return -1;
        const LONG n = linesOf(src);
        // The held line needs room too: a last strip of 5 lines with one pending must find 6 in
        // the destination. src may be null when only the held line remains.
        if (!f->canFilter(dst, n + f->pendingLines(), src, n)) return -1;
        f->last(dst, src, info);
        // Ends the page for good: the handle is now empty, so another Cont or Finish answers -1. A
        // refusal above keeps the object.
        EdgeFuncRelease(info);
        return 0;
    }
    if (info->cbSize == kEdgeInfoOldSize) {
        if (EdgeFilterOldLast(dst, src) != 0) return -1;
        const LONG h = linesOf(src);
        info->lines = static_cast<std::int32_t>(info->lines + h + 1);
        // The strip's own lines plus the one held since the strip before; a null source gives 1.
        dst->lHeight = h + 1;
        return 0;
    }
    return -1;
}

int EdgeFuncImage(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, tagEDGEINFO* info) {
    IpSetLastError(0);
    if (!info) return -1;
    if (info->cbSize >= kEdgeInfoSize) {
        if (!dst || !src) return -1;
        // Start reports its line count in the record it is given; a copy leaves dst intact for
        // locating the remaining lines.
        ZELIMAGEINFO d = *dst;
        const int r = EdgeFuncStart(&d, src, info);
        if (r != 0) return r;
        const LONG n = linesOf(src);
        const LONG w = d.lHeight;
        if (w < n) {
            ZELIMAGEINFO whole = *dst, rest;
            whole.lHeight = n;
            ImageInfoSubStrip(&rest, &whole, w, n - w);
            EdgeFuncFinish(&rest, nullptr, info);
        } else {
            // Nothing held: the object's page is done all the same.
            EdgeFuncRelease(info);
        }
        dst->lHeight = src->lHeight;
        return 0;
    }
    if (info->cbSize == kEdgeInfoOldSize) {
        // With both images null the call only prepares the record's defaults and filters nothing.
        if (!dst && !src)
            InitEdgeInfo(info);
        else if (EdgeFilterOldImage(dst, src, info->level) != 0)
            return -1;
        return 0;
    }
    return -1;
}
