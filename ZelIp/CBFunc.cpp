#include "ZelIp/CBFunc.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ZelIp/CImgInf.h"

namespace {

using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;

LONG LineBytesOf(const ZELIMAGEINFO* info)
{
    return info->dwRGBOrder == 1 ? info->lSync * info->lSpp : info->lSync;
}

// (first + lines) * lineBytes <= size, without overflow.
bool LinesFit(LONG first, LONG lines, LONG lineBytes, DWORD size)
{
    LONG end = 0;
    LONG need = 0;
    if (__builtin_add_overflow(first, lines, &end) || __builtin_mul_overflow(end, lineBytes, &need))
        return false;
    return static_cast<DWORD>(need) <= size;
}

// Luminance weights as tables: R 0.29, G 0.587, B 0.114, each rounded to the
// nearest integer (exact integer arithmetic, halves up).
struct LumaTables {
    int r[256];
    int g[256];
    int b[256];
    LumaTables()
    {
        for (int v = 0; v < 256; ++v) {
            r[v] = (29 * v + 50) / 100;
            g[v] = (587 * v + 500) / 1000;
            b[v] = (114 * v + 500) / 1000;
        }
    }
};
const LumaTables kLuma;

}  // namespace

// ---------------------------------------------------------------------------
// CBFunc: the base and method 0, fixed threshold.

CBFunc::CBFunc()
    : m_lNeedSpp(1),
      m_pSrcLine(nullptr),
      m_lSrcStep(0),
      m_lSrcLineBytes(0),
      m_pDstLine(nullptr),
      m_lDstStep(0),
      m_nThreshold(128),
      m_nFirstThreshold(128),
      m_nNextThreshold(128),
      m_lWidth(0),
      m_lLines(0),
      m_nLinesDone(0),
      m_dwRGBOrder(0),
      m_lXResolution(300),
      m_lYResolution(300)
{
}

CBFunc::~CBFunc() = default;

bool CBFunc::StripFits(const ZELIMAGEINFO* dst, const ZELIMAGEINFO* src, LONG srcBps, LONG srcSpp)
{
    if (dst == nullptr || src == nullptr || srcSpp == 0)
        return false;
    if (src->lBps != srcBps || src->lSpp != srcSpp || dst->lBps != 1 || dst->lSpp != 1)
        return false;
    if (srcSpp == 3 && src->dwRGBOrder != 0 && src->dwRGBOrder != 1)
        return false;
    if (src->lWidth < 0 || src->lHeight < 0 || src->lYpos < 0 || src->lSync < 0 ||
        dst->lYpos < 0 || dst->lSync < 0)
        return false;
    if (src->lHeight == 0)
        return true;  // nothing will be touched
    if (src->lpImage == nullptr || dst->lpImage == nullptr)
        return false;
    // A source line holds its samples; a destination line its bits.
    LONG lineSamples = 0;
    const LONG perLine = (srcSpp == 3 && src->dwRGBOrder == 0) ? 3 : 1;
    if (__builtin_mul_overflow(src->lWidth, perLine, &lineSamples) || src->lSync < lineSamples)
        return false;
    LONG dstBits = 0;
    if (__builtin_mul_overflow(dst->lSync, 8, &dstBits) || dstBits < src->lWidth)
        return false;
    return LinesFit(src->lYpos, src->lHeight, LineBytesOf(src), src->tImageSize) &&
           LinesFit(dst->lYpos, src->lHeight, LineBytesOf(dst), dst->tImageSize);
}

bool CBFunc::Fits(const ZELIMAGEINFO* dst, const ZELIMAGEINFO* src) const
{
    return StripFits(dst, src, 8, m_lNeedSpp);
}

void CBFunc::SetDst(ZELIMAGEINFO* dst)
{
    m_pDstLine = dst->lpImage + LineBytesOf(dst) * dst->lYpos;
    m_lDstStep = dst->lSync;
}

void CBFunc::SetSrc(ZELIMAGEINFO* src)
{
    m_lSrcLineBytes = LineBytesOf(src);
    m_pSrcLine = src->lpImage + m_lSrcLineBytes * src->lYpos;
    m_lSrcStep = src->lSync;
    m_lWidth = src->lWidth;
    m_lLines = src->lHeight;
    m_dwRGBOrder = src->dwRGBOrder;
    m_lXResolution = src->lXResolution;
    m_lYResolution = src->lYResolution;
}

void CBFunc::SelectThreshold(BFUNCINFO* info)
{
    m_nThreshold = m_nLinesDone != 0 ? info->nNextThreshold : info->nFirstThreshold;
}

void CBFunc::SetParam(BFUNCINFO* info)
{
    m_nLinesDone = info->nLines;
    SelectThreshold(info);
    m_nFirstThreshold = info->nFirstThreshold;
    m_nNextThreshold = info->nNextThreshold;
}

Zel::BOOL CBFunc::Prepare(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info)
{
    if (!Fits(dst, src))
        return 0;
    SetDst(dst);
    SetSrc(src);
    SetParam(info);
    return 1;
}

void CBFunc::NextLine()
{
    m_pDstLine += m_lDstStep;
    m_pSrcLine += m_lSrcLineBytes;
    ++m_nLinesDone;
}

void CBFunc::ThresholdLine(const BYTE* src, BYTE* dst, int t) const
{
    const LONG w = m_lWidth;
    const LONG full = w / 8;
    for (LONG i = 0; i < full; ++i) {
        const BYTE* s = src + 8 * i;
        unsigned byte = 0;
        for (int k = 0; k < 8; ++k)
            byte = (byte << 1) | (s[k] < t ? 1u : 0u);
        dst[i] = static_cast<BYTE>(byte);
    }
    const int rest = static_cast<int>(w % 8);
    if (rest) {
        // Only the bits of real pixels are written; the padding bits of the
        // last byte stay as they were.
        const BYTE* s = src + 8 * full;
        unsigned byte = 0;
        for (int k = 0; k < rest; ++k)
            byte |= (s[k] < t ? 0x80u : 0u) >> k;
        const unsigned keep = 0xFFu >> rest;
        dst[full] = static_cast<BYTE>((dst[full] & keep) | byte);
    }
}

void CBFunc::ProcessLine()
{
    ThresholdLine(m_pSrcLine, m_pDstLine, m_nThreshold);
    NextLine();
}

void CBFunc::ProcessAll()
{
    for (; m_lLines > 0; --m_lLines)
        ProcessLine();
}

int CBFunc::Run(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info)
{
    if (!Prepare(dst, src, info))
        return -1;
    ProcessAll();
    info->nNextThreshold = m_nThreshold;
    info->nLines = m_nLinesDone;
    return m_nLinesDone;
}

int CBFunc::RunOneLine(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info)
{
    if (!Fits(dst, src) || src->lHeight < 1)
        return -1;
    SetDst(dst);
    SetSrc(src);
    ProcessLine();
    info->nNextThreshold = m_nThreshold;
    info->nLines = m_nLinesDone;
    return m_nLinesDone;
}

// ---------------------------------------------------------------------------
// Method 1: two-dimensional error diffusion.

CBFuncED::CBFuncED() : m_table(static_cast<size_t>(kDiffusionSpan)), m_nTableThreshold(0), m_lCapacity(0)
{
    FillTable(0);
    Grow(200, false);
}

CBFuncED::~CBFuncED() = default;

void CBFuncED::Grow(LONG width, bool keep)
{
    // Carried row: indices -2 .. width + 1.
    std::vector<std::int32_t> carry(static_cast<size_t>(width) + 4, 0);
    if (keep)
        std::copy(m_carry.begin(), m_carry.end(), carry.begin());
    m_carry.swap(carry);
    m_lCapacity = width;
}

Zel::BOOL CBFuncED::Prepare(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info)
{
    if (!Fits(dst, src))
        return 0;
    if (info->nLines == 0) {
        // Page start: rows for the page's width, cleared. An empty strip
        // has had its geometry checked only as far as it is used.
        if (src->lHeight > 0) {
            const LONG dstWidth = std::min(dst->lWidth, dst->lSync * 8);
            const LONG width = std::max(src->lWidth, dstWidth);
            if (width > m_lCapacity)
                Grow(width, false);
        }
        std::fill(m_carry.begin(), m_carry.end(), 0);
    }
    return CBFunc::Prepare(dst, src, info);
}

// One line of error diffusion. Each pixel's error e (v for black, v - 255 for
// white) gives q = e / 4 to the next pixel and, as the carried value, to the
// pixel below; h = q / 2 goes to the pixel after next and to the carried
// entries below-left (two), below-right. A carried entry is replaced by q,
// not added to; where q is 0 it keeps what it held from the line before plus
// what its neighbours added. The carried row is deliberately never cleared
// between lines.
//
// The rule runs in one pass with the pending additions in registers: what
// the next pixel gets from the row, and the new carried values of x - 2 and
// x - 1 still waiting for their last additions; entry x - 2 is final once
// pixel x is done, so it is stored then. Black, q and h come from one table
// of the threshold indexed by v, so no step branches on the data. Two lines
// run interleaved, the second eight pixels behind the first, so that it only
// reads carried entries the first has finished (x while the first is past
// x + 2) and the two chains of one add and one load per pixel overlap.
// tests/ZelIp/bfunc_ed.cpp keeps the rule as written and compares.
namespace {

constexpr int kDiffusionOffset = CBFuncED::kDiffusionOffset;
constexpr int kDiffusionSpan = CBFuncED::kDiffusionSpan;

// Everything a pixel's value v decides, packed for one threshold t: bit 0
// black (v <= t), bits 1-16 q = e / 4, bits 17-31 h = q / 2, e being v for
// black and v - 255 for white, divided toward zero.
inline std::int32_t DiffusionEntry(std::int32_t v, std::int32_t t)
{
    const bool black = v <= t;
    const std::int32_t e = black ? v : v - 255;
    const std::int32_t q = e / 4;
    const std::int32_t h = q / 2;
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(h) << 17) |
                                     ((static_cast<std::uint32_t>(q) & 0xFFFFu) << 1) |
                                     (black ? 1u : 0u));
}

struct DiffusionState {
    std::int32_t pending;   // what v of x gets from the row: q of x - 1 plus h of x - 2
    std::int32_t hPrev;     // h of x - 1
    std::int32_t selPrev;   // new carried value of x - 1 without the h of x, x + 1
    std::int32_t selPrev2;  // that of x - 2 with the h of x - 1, without the h of x

    explicit DiffusionState(const std::int32_t* c)
        : pending(0), hPrev(0), selPrev(c[-1]), selPrev2(c[-2])
    {
    }

    // Pixel x of the line at s; returns 1 for black. The new carried value
    // of x is q, or where q is 0 the old one plus h of x - 1; h of x + 1 and
    // x + 2 join it later, when x - 2 is stored. table holds DiffusionEntry
    // for v = -kDiffusionOffset .. kDiffusionSpan - kDiffusionOffset - 1.
    __attribute__((always_inline)) inline unsigned Step(const BYTE* s, std::int32_t* c, LONG x,
                                                        const std::int32_t* table, std::int32_t t)
    {
        const std::int32_t old = c[x];
        const std::int32_t index = (static_cast<std::int32_t>(s[x]) + old + kDiffusionOffset) + pending;
        std::int32_t entry;
        if (__builtin_expect(static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(kDiffusionSpan), 1))
            entry = table[index];
        else
            entry = DiffusionEntry(index - kDiffusionOffset, t);  // far beyond real pages
        const std::int32_t q = static_cast<std::int16_t>(static_cast<std::uint32_t>(entry) >> 1);
        const std::int32_t h = entry >> 17;
        const std::int32_t sel = __builtin_expect_with_probability(q != 0, 1, 0.5) ? q : old + hPrev;
        c[x - 2] = selPrev2 + h;
        selPrev2 = selPrev + h;
        selPrev = sel;
        pending = hPrev + q;
        hPrev = h;
        return static_cast<unsigned>(entry) & 1u;
    }

    // Stores the carried values still held after the last pixel: w - 2 and
    // w - 1, which get nothing more, and w, which only gets the h of the
    // last pixel.
    void Finish(std::int32_t* c, LONG w) const
    {
        if (w > 0) {
            c[w - 2] = selPrev2;
            c[w - 1] = selPrev;
            c[w] += hPrev;
        }
    }
};

void DiffuseBytes(DiffusionState& st, const BYTE* s, BYTE* out, std::int32_t* c, LONG from, LONG to,
                  const std::int32_t* table, std::int32_t t)
{
    for (LONG g = from; g < to; ++g) {
        unsigned acc = 0;
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            acc = acc * 2 + st.Step(s, c, 8 * g + k, table, t);
        out[g] = static_cast<BYTE>(acc);
    }
}

void DiffuseTail(DiffusionState& st, const BYTE* s, BYTE* out, std::int32_t* c, LONG w,
                 const std::int32_t* table, std::int32_t t)
{
    const LONG full = w / 8;
    const int rest = static_cast<int>(w % 8);
    if (rest) {
        unsigned acc = 0;
        for (int k = 0; k < rest; ++k)
            acc = acc * 2 + st.Step(s, c, 8 * full + k, table, t);
        out[full] = static_cast<BYTE>(acc << (8 - rest));
    }
    st.Finish(c, w);
}

void ClearLineRest(BYTE* out, LONG w, LONG step)
{
    const LONG bytes = (w + 7) / 8;
    if (step > bytes)
        std::memset(out + bytes, 0, static_cast<size_t>(step - bytes));
}

}  // namespace

void CBFuncED::FillTable(std::int32_t t)
{
    for (int i = 0; i < kDiffusionSpan; ++i)
        m_table[static_cast<size_t>(i)] = DiffusionEntry(i - kDiffusionOffset, t);
    m_nTableThreshold = t;
}

void CBFuncED::DiffuseLine()
{
    const std::int32_t t = m_nThreshold;
    if (m_nTableThreshold != t)
        FillTable(t);
    const std::int32_t* table = m_table.data();
    std::int32_t* c = m_carry.data() + 2;  // c[-2] .. c[capacity + 1]
    DiffusionState st(c);
    DiffuseBytes(st, m_pSrcLine, m_pDstLine, c, 0, m_lWidth / 8, table, t);
    DiffuseTail(st, m_pSrcLine, m_pDstLine, c, m_lWidth, table, t);
    ClearLineRest(m_pDstLine, m_lWidth, m_lDstStep);
}

void CBFuncED::DiffusePair()
{
    const LONG w = m_lWidth;
    const std::int32_t t = m_nThreshold;
    if (m_nTableThreshold != t)
        FillTable(t);
    const std::int32_t* table = m_table.data();
    std::int32_t* c = m_carry.data() + 2;
    const BYTE* sA = m_pSrcLine;
    const BYTE* sB = m_pSrcLine + m_lSrcLineBytes;
    BYTE* outA = m_pDstLine;
    BYTE* outB = m_pDstLine + m_lDstStep;
    const LONG full = w / 8;
    DiffusionState a(c);
    if (full >= 1) {
        DiffuseBytes(a, sA, outA, c, 0, 1, table, t);
        // The second line starts once the first has finished entries -2 .. 5.
        DiffusionState b(c);
        for (LONG g = 1; g < full; ++g) {
            unsigned accA = 0;
            unsigned accB = 0;
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) {
                accA = accA * 2 + a.Step(sA, c, 8 * g + k, table, t);
                accB = accB * 2 + b.Step(sB, c, 8 * (g - 1) + k, table, t);
            }
            outA[g] = static_cast<BYTE>(accA);
            outB[g - 1] = static_cast<BYTE>(accB);
        }
        DiffuseTail(a, sA, outA, c, w, table, t);
        DiffuseBytes(b, sB, outB, c, full - 1, full, table, t);
        DiffuseTail(b, sB, outB, c, w, table, t);
    } else {
        DiffuseTail(a, sA, outA, c, w, table, t);
        DiffusionState b(c);
        DiffuseTail(b, sB, outB, c, w, table, t);
    }
    ClearLineRest(outA, w, m_lDstStep);
    ClearLineRest(outB, w, m_lDstStep);
}

void CBFuncED::ProcessLine()
{
    // Rows sized at the page's first strip may be too short for a wider
    // later strip or a single line: grow them, keeping the carried errors.
    if (m_lWidth > m_lCapacity)
        Grow(m_lWidth, true);
    DiffuseLine();
    NextLine();
}

void CBFuncED::ProcessAll()
{
    if (m_lLines > 0 && m_lWidth > m_lCapacity)
        Grow(m_lWidth, true);
    for (; m_lLines >= 2; m_lLines -= 2) {
        DiffusePair();
        NextLine();
        NextLine();
    }
    for (; m_lLines > 0; --m_lLines) {
        DiffuseLine();
        NextLine();
    }
}

// ---------------------------------------------------------------------------
// One-dimensional error diffusion (no method number).

CBFuncEDOld::~CBFuncEDOld() = default;

void CBFuncEDOld::ProcessLine()
{
    int error = 0;
    for (LONG x = 0; x < m_lWidth; ++x) {
        const int v = m_pSrcLine[x] + error;
        if (v > m_nThreshold) {
            error = v - 255;
        } else {
            m_pDstLine[x >> 3] = static_cast<BYTE>(m_pDstLine[x >> 3] | (0x80 >> (x & 7)));
            error = v;
        }
    }
    NextLine();
}

// ---------------------------------------------------------------------------
// Methods 2 and 3: no rule.

CBFuncASC::CBFuncASC() { m_lNeedSpp = 0; }

CBFuncASC::~CBFuncASC() = default;

Zel::BOOL CBFuncASC::Prepare(ZELIMAGEINFO*, ZELIMAGEINFO*, BFUNCINFO*) { return 0; }

CBFuncLineAE::CBFuncLineAE() { m_lNeedSpp = 0; }

CBFuncLineAE::~CBFuncLineAE() = default;

Zel::BOOL CBFuncLineAE::Prepare(ZELIMAGEINFO*, ZELIMAGEINFO*, BFUNCINFO*) { return 0; }

// ---------------------------------------------------------------------------
// Method 4: luminance of 24-bit colour.

CBFuncToMonoChrome::CBFuncToMonoChrome() { m_lNeedSpp = 3; }

CBFuncToMonoChrome::~CBFuncToMonoChrome() = default;

Zel::BOOL CBFuncToMonoChrome::Prepare(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info)
{
    // 8-bit three-sample source, 1-bit one-sample destination.
    return CBFunc::Prepare(dst, src, info);
}

void CBFuncToMonoChrome::ProcessLine()
{
    const LONG w = m_lWidth;
    BYTE* out = m_pDstLine;
    std::memset(out, 0, static_cast<size_t>((w + 7) / 8));
    const BYTE* s = m_pSrcLine;
    const int t = m_nThreshold;
    if (m_dwRGBOrder == 0) {
        for (LONG x = 0; x < w; ++x)
            if (kLuma.r[s[3 * x]] + kLuma.g[s[3 * x + 1]] + kLuma.b[s[3 * x + 2]] < t)
                out[x >> 3] = static_cast<BYTE>(out[x >> 3] | (0x80 >> (x & 7)));
    } else if (m_dwRGBOrder == 1) {
        const BYTE* g = s + m_lSrcStep;
        const BYTE* b = s + 2 * m_lSrcStep;
        for (LONG x = 0; x < w; ++x)
            if (kLuma.r[s[x]] + kLuma.g[g[x]] + kLuma.b[b[x]] < t)
                out[x >> 3] = static_cast<BYTE>(out[x >> 3] | (0x80 >> (x & 7)));
    }
    NextLine();
}

// ---------------------------------------------------------------------------
// Method 6: black only when all three samples are below the threshold.

CBFuncTervan::CBFuncTervan() { m_lNeedSpp = 3; }

CBFuncTervan::~CBFuncTervan() = default;

Zel::BOOL CBFuncTervan::Prepare(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info)
{
    return CBFunc::Prepare(dst, src, info);
}

void CBFuncTervan::ProcessLine()
{
    const LONG w = m_lWidth;
    BYTE* out = m_pDstLine;
    std::memset(out, 0, static_cast<size_t>((w + 7) / 8));
    const BYTE* s = m_pSrcLine;
    const int t = m_nThreshold;
    if (m_dwRGBOrder == 0) {
        for (LONG x = 0; x < w; ++x)
            if (s[3 * x] < t && s[3 * x + 1] < t && s[3 * x + 2] < t)
                out[x >> 3] = static_cast<BYTE>(out[x >> 3] | (0x80 >> (x & 7)));
    } else if (m_dwRGBOrder == 1) {
        const BYTE* g = s + m_lSrcStep;
        const BYTE* b = s + 2 * m_lSrcStep;
        for (LONG x = 0; x < w; ++x)
            if (s[x] < t && g[x] < t && b[x] < t)
                out[x >> 3] = static_cast<BYTE>(out[x >> 3] | (0x80 >> (x & 7)));
    }
    NextLine();
}

// ---------------------------------------------------------------------------
// Method 5: median of a 9 x 9 neighbourhood.

CBFuncMedian::CBFuncMedian() : m_lWindowSize(0), m_lWindowStride(0)
{
    m_window.reset(new BYTE[400]());
    m_lWindowSize = 400;
    m_lWindowStride = 400 / 8;
}

CBFuncMedian::~CBFuncMedian() = default;

bool CBFuncMedian::Renew(LONG stride)
{
    LONG size = 0;
    if (stride < 0 || __builtin_mul_overflow(stride, 8, &size))
        return false;
    BYTE* p = new (std::nothrow) BYTE[static_cast<size_t>(size)]();
    if (p == nullptr)
        return false;
    m_window.reset(p);
    m_lWindowSize = size;
    m_lWindowStride = stride;
    return true;
}

bool CBFuncMedian::Grow(LONG stride)
{
    // A wider strip later in the page: the stored lines keep their bytes,
    // the new columns start at 0.
    std::unique_ptr<BYTE[]> old(m_window.release());
    const LONG oldStride = m_lWindowStride;
    if (!Renew(stride)) {
        m_window.reset(old.release());
        return false;
    }
    for (int r = 0; r < 8; ++r)
        std::memcpy(m_window.get() + r * stride, old.get() + r * oldStride,
                    static_cast<size_t>(oldStride));
    return true;
}

Zel::BOOL CBFuncMedian::Prepare(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info)
{
    if (!Fits(dst, src))
        return 0;
    if (info->nLines == 0) {
        if (!Renew(src->lSync))
            return 0;
    } else if (m_lWindowStride < src->lWidth) {
        if (!Grow(src->lWidth))
            return 0;
    }
    return CBFunc::Prepare(dst, src, info);
}

// Black where the pixel is below the median of its window: the columns
// c - 4 .. c + 4 around c = x clamped to 4 .. w - 5, of the eight stored lines
// and the current one. A line narrower than 9 pixels has no such centre; its
// window is every column of the nine lines, and the median the middle value
// (the lower one of an even count).
void CBFuncMedian::MedianLine(const BYTE* src, BYTE* dst) const
{
    const LONG w = m_lWidth;
    std::memset(dst, 0, static_cast<size_t>((w + 7) / 8));
    if (w <= 0)
        return;
    const BYTE* rows[9];
    for (int r = 0; r < 8; ++r)
        rows[r] = m_window.get() + r * m_lWindowStride;
    rows[8] = src;

    int hist[256] = {0};
    LONG lo = 0;
    LONG hi = 0;  // window columns lo .. hi - 1
    auto addColumn = [&](LONG col, int d) {
        for (int r = 0; r < 9; ++r)
            hist[rows[r][col]] += d;
    };
    LONG wantLo;
    LONG wantHi;
    int rank;
    if (w >= 9) {
        rank = 41;
    } else {
        rank = static_cast<int>((9 * w + 1) / 2);
    }
    for (LONG x = 0; x < w; ++x) {
        if (w >= 9) {
            const LONG c = std::min(std::max<LONG>(x, 4), w - 5);
            wantLo = c - 4;
            wantHi = c + 5;
        } else {
            wantLo = 0;
            wantHi = w;
        }
        if (x == 0) {
            for (LONG col = wantLo; col < wantHi; ++col)
                addColumn(col, 1);
            lo = wantLo;
            hi = wantHi;
        } else {
            while (hi < wantHi) {
                addColumn(hi++, 1);
            }
            while (lo < wantLo) {
                addColumn(lo++, -1);
            }
        }
        // Below the rank-th smallest value exactly when fewer than rank
        // values are at or below the pixel.
        const int v = src[x];
        int count = 0;
        for (int i = 0; i <= v; ++i)
            count += hist[i];
        if (count < rank)
            dst[x >> 3] = static_cast<BYTE>(dst[x >> 3] | (0x80 >> (x & 7)));
    }
}

void CBFuncMedian::ProcessLine()
{
    if (m_lWindowStride < m_lWidth && !Grow(m_lWidth)) {
        // No window for this line: leave it white rather than read past it.
        std::memset(m_pDstLine, 0, static_cast<size_t>((m_lWidth + 7) / 8));
        NextLine();
        return;
    }
    const LONG L = m_nLinesDone;
    BYTE* row = m_window.get() + (L % 8) * m_lWindowStride;
    if (L <= 7) {
        ThresholdLine(m_pSrcLine, m_pDstLine, m_nThreshold);
    } else {
        MedianLine(m_pSrcLine, m_pDstLine);
    }
    std::memcpy(row, m_pSrcLine, static_cast<size_t>(m_lWidth));
    NextLine();
}
