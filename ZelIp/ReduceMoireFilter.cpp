#include "ZelIp/ReduceMoireFilter.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>

using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;

namespace {

// Bounds on what a caller's record may ask for, so that no size computed
// from it overflows and no table or window grows beyond reason: 16 M pixels
// a line or lines a page, 4096 taps, 1 GiB of window.
constexpr LONG kMaxEntries = LONG(1) << 24;
constexpr LONG kMaxTaps = 4096;
constexpr LONG kMaxWindowBytes = LONG(1) << 30;

struct BuiltinKernel {
    LONG src;
    LONG dst;
    std::int32_t scale;
    std::int16_t taps[9];
    int count;
};

// One kernel serves both directions; chosen by the horizontal resolutions.
const BuiltinKernel kKernels[] = {
    {600, 100, 131, {8, 11, 15, 18, 21, 18, 15, 11, 8}, 9},
    {600, 150, 128, {8, 17, 25, 28, 25, 17, 8}, 7},
    {600, 200, 129, {15, 30, 37, 30, 15}, 5},
    {600, 240, 129, {15, 30, 37, 30, 15}, 5},
    {600, 300, 128, {32, 64, 32}, 3},
    {300, 100, 64, {-4, 15, 35, 53, 59, 53, 35, 15, -4}, 9},
    {300, 150, 64, {-15, 22, 73, 96, 73, 22, -15}, 7},
    {300, 200, 64, {31, 61, 73, 61, 31}, 5},
    {300, 240, 64, {31, 61, 73, 61, 31}, 5},
};

// s * scale / 16384, truncated toward zero, clamped to 0 .. 255. A tap sum
// beyond limit would overflow the product; its sign alone decides the clamp.
inline BYTE scaleClamp(std::int64_t s, std::int32_t scale, std::int64_t limit) {
    if (s > limit) s = limit;
    else if (s < -limit) s = -limit;
    const std::int64_t v = s * scale / 16384;
    return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

int MakeSpreadCountTable(CZelShortArray& DuplicateTable, long vAxis, long n) {
    CZelShortArray& t = DuplicateTable;
    t.clear();
    if (n < 1 || n > kMaxEntries) return kMoireErrMemory;
    if (vAxis < 1 || vAxis > kMaxEntries) return kMoireErrParam;
    try {
        t.assign(static_cast<std::size_t>(n), 0);
    } catch (const std::bad_alloc&) {
        return kMoireErrMemory;
    }
    // 64-bit steps: the same counts as 32-bit ones wherever those do not
    // overflow.
    const std::int64_t v = vAxis, N = n;
    if (N > v) {
        std::int64_t acc = 0, used = 0;
        for (std::int64_t i = 0; i < N; ++i) {
            acc += v - 1;
            if (acc - used >= N - v) {
                t[static_cast<std::size_t>(i)] += 1;
                used += N - 1;
            }
        }
        if (N >= 2 * v) t[static_cast<std::size_t>(N - 1)] += 1;
    } else if (N < v) {
        std::int64_t acc = 0, used = 0, j = 0;
        for (std::int64_t k = 0; k < v; ++k) {
            used += N - 1;
            // A count that does not fit 16 bits (a page enlarged more than
            // 32767 times) is refused rather than wrapped.
            if (j >= N || t[static_cast<std::size_t>(j)] == std::numeric_limits<std::int16_t>::max()) {
                t.clear();
                return kMoireErrParam;
            }
            t[static_cast<std::size_t>(j)] += 1;
            if (used - acc >= v - N) {
                acc += v - 1;
                ++j;
            }
        }
    } else {
        std::fill(t.begin(), t.end(), std::int16_t(1));
    }
    assert(std::accumulate(DuplicateTable.begin(), DuplicateTable.end(), 0) == vAxis);
    return 0;
}

bool ReduceMoireBuiltinKernel(LONG srcResolution, LONG dstResolution, std::vector<std::int16_t>& taps,
                              std::int32_t& scale) {
    if (srcResolution != 300 && srcResolution != 600) return false;
    for (const BuiltinKernel& k : kKernels) {
        if (k.src == srcResolution && k.dst == dstResolution) {
            taps.assign(k.taps, k.taps + k.count);
            scale = k.scale;
            return true;
        }
    }
    return false;
}

// ---- CZelReduceMoire ---------------------------------------------------------

CZelReduceMoire::CZelReduceMoire()
    : m_VCursor(0),
      m_KeptWidth(0),
      m_DstHeight(0),
      m_DstYResolution(0),
      m_SrcYResolution(0),
      m_SrcHeight(0),
      m_Scale(0),
      m_ScaleLimit(0),
      m_Spp(0),
      m_WorkBufferSync(0),
      m_Oldest(0),
      m_Started(false),
      m_PageOver(false),
      m_WaitingLines(0),
      m_Taken(0),
      m_Shifted(0),
      m_Decided(0),
      m_Out(nullptr),
      m_OutSync(0),
      m_OutCapacity(0),
      m_OutLines(0),
      m_Emitted(0) {}

CZelReduceMoire::~CZelReduceMoire() = default;

int ReduceMoireKernel(const REDUCEMOIREFILTERINFO* info, std::vector<std::int16_t>& taps, std::int32_t& scale) {
    if (info->ulKernelMode == 1) {
        if (info->ulKernelSize == 0) return kMoireErrMemory;
        if (!info->pKernel || info->ulKernelSize > static_cast<DWORD>(kMaxTaps)) return kMoireErrParam;
        taps.assign(info->pKernel, info->pKernel + info->ulKernelSize);
        scale = static_cast<std::int32_t>(static_cast<std::uint32_t>(info->lKernelScale));
    } else if (!ReduceMoireBuiltinKernel(info->lSrcXResolution, info->lDstXResolution, taps, scale)) {
        return kMoireErrParam;
    }
    return taps.empty() ? kMoireErrMemory : 0;
}

namespace {

std::int64_t scaleLimit(std::int32_t scale) {
    const std::int64_t a = scale < 0 ? -static_cast<std::int64_t>(scale) : scale;
    return std::numeric_limits<std::int64_t>::max() / std::max<std::int64_t>(1, a);
}

// A line of w pixels of spp samples into pad with m copies of its first
// pixel before it and m of its last after it: the kernel's window past the
// line's ends.
inline void PadLine(BYTE* pad, const BYTE* line, LONG w, LONG spp, LONG m) {
    for (LONG r = 0; r < m; ++r) std::memcpy(pad + r * spp, line, static_cast<std::size_t>(spp));
    std::memcpy(pad + m * spp, line, static_cast<std::size_t>(w * spp));
    for (LONG r = 0; r < m; ++r)
        std::memcpy(pad + (m + w + r) * spp, line + (w - 1) * spp, static_cast<std::size_t>(spp));
}

// The engine only reduces: the output is no wider and no taller than the
// input.
bool Reduces(const REDUCEMOIREFILTERINFO* info) {
    return info->lDstWidth <= info->lSrcWidth && info->lDstHeight <= info->lSrcHeight;
}

}  // namespace

int CZelReduceMoire::InitVerticalMask(const REDUCEMOIREFILTERINFO* info) {
    m_MaskV.reset(new (std::nothrow) CZelMaskFilterV());
    if (!m_MaskV) return kMoireErrMemory;
    return m_MaskV->Init(info);
}

int CZelReduceMoire::Init(const REDUCEMOIREFILTERINFO* info) {
    int r = ReduceMoireKernel(info, m_Kernel, m_Scale);
    if (r != 0) return r;
    m_ScaleLimit = scaleLimit(m_Scale);
    if (info->lDstWidth < 1 || info->lDstHeight < 1) return kMoireErrParam;
    if (info->lSrcWidth < 1 || info->lSrcHeight < 1) return kMoireErrMemory;
    // The engine only reduces: it keeps each input sample at most once, so
    // an output wider or taller than the input could never be filled.
    if (!Reduces(info)) return kMoireErrParam;
    r = MakeSpreadCountTable(m_HTable, info->lDstWidth, info->lSrcWidth);
    if (r != 0) return r;
    r = MakeSpreadCountTable(m_VTable, info->lDstHeight, info->lSrcHeight);
    if (r != 0) return r;
    m_KeptWidth = static_cast<LONG>(std::count_if(m_HTable.begin(), m_HTable.end(), [](std::int16_t e) { return e != 0; }));
    m_VCursor = 0;
    m_Emitted = 0;
    m_DstHeight = info->lDstHeight;
    m_DstYResolution = info->lDstYResolution;
    m_SrcYResolution = info->lSrcYResolution;
    m_SrcHeight = info->lSrcHeight;
    return 0;
}

int CZelReduceMoire::CheckSource(const ZELIMAGEINFO* src, bool startsPage) const {
    const LONG h = src->lHeight;
    if (h < 0) return kMoireErrState;
    if (h == 0) return 0;
    if (!src->lpImage || src->lBps != 8) return kMoireErrState;
    if (src->lSpp != 1 && src->lSpp != 3) return kMoireErrState;
    if (src->lSpp == 3 && src->dwRGBOrder != 0) return kMoireErrState;
    if (!startsPage && src->lSpp != m_Spp) return kMoireErrState;
    // One horizontal table entry per input pixel.
    if (src->lWidth != static_cast<LONG>(m_HTable.size())) return kMoireErrState;
    if (src->lSync < src->lWidth * src->lSpp) return kMoireErrState;
    if (src->tImageSize / static_cast<DWORD>(src->lSync) < static_cast<DWORD>(h)) return kMoireErrState;
    return 0;
}

int CZelReduceMoire::CheckOutput(const ZELIMAGEINFO* dst, const ZELIMAGEINFO* src, bool startsPage) const {
    const LONG spp = (startsPage || src->lHeight > 0) ? src->lSpp : m_Spp;
    if (spp != 1 && spp != 3) return kMoireErrState;
    if (dst->lHeight < 0) return kMoireErrState;
    // The output line holds the kept pixels; all lines of a page share it.
    if (dst->lSync < m_KeptWidth * spp) return kMoireErrState;
    if (!startsPage && dst->lSync != m_WorkBufferSync) return kMoireErrState;
    // The horizontal pass compacts the band in place: an output line may not
    // be longer than a source line.
    if (src->lHeight > 0 && dst->lSync > src->lSync) return kMoireErrState;
    if (dst->lHeight > 0) {
        if (!dst->lpImage) return kMoireErrState;
        if (dst->tImageSize / static_cast<DWORD>(dst->lSync) < static_cast<DWORD>(dst->lHeight)) return kMoireErrState;
    }
    return 0;
}

int CZelReduceMoire::StartPage(const ZELIMAGEINFO* dst, const ZELIMAGEINFO* src) {
    const LONG K = static_cast<LONG>(m_Kernel.size());
    const LONG S = dst->lSync;
    const LONG spp = src->lSpp;
    if (S > kMaxWindowBytes / K) return kMoireErrMemory;
    const LONG padded = (2 * (K / 2) + static_cast<LONG>(m_HTable.size())) * spp;
    m_LineBuffer.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(padded)]);
    m_Window.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(K * S)]());
    m_Acc.reset(new (std::nothrow) std::int64_t[static_cast<std::size_t>(S)]());
    if (!m_LineBuffer || !m_Window || !m_Acc) {
        m_LineBuffer.reset();
        m_Window.reset();
        m_Acc.reset();
        return kMoireErrMemory;
    }
    m_Spp = spp;
    m_WorkBufferSync = S;
    m_Oldest = 0;
    m_Started = false;
    m_PageOver = false;
    m_Taken = m_Shifted = m_Decided = 0;
    m_Waiting.clear();
    m_WaitingLines = 0;
    m_VCursor = 0;
    m_Emitted = 0;
    return 0;
}

void CZelReduceMoire::HorizontalPass(ZELIMAGEINFO* dst, ZELIMAGEINFO* src) {
    const LONG K = static_cast<LONG>(m_Kernel.size());
    const LONG m = K / 2;
    const LONG w = src->lWidth;
    const LONG spp = m_Spp;
    const LONG S = m_WorkBufferSync;
    const std::int16_t* k = m_Kernel.data();
    const std::int16_t* table = m_HTable.data();
    BYTE* pad = m_LineBuffer.get();
    for (LONG y = 0; y < src->lHeight; ++y) {
        PadLine(pad, src->lpImage + y * src->lSync, w, spp, m);
        // The line is in the padded buffer: its place in the band may now
        // take the result, which never reaches the next source line.
        BYTE* out = src->lpImage + y * S;
        LONG o = 0;
        for (LONG x = 0; x < w; ++x) {
            if (table[x] == 0) continue;
            const BYTE* p = pad + x * spp;
            for (LONG c = 0; c < spp; ++c) {
                std::int64_t s = 0;
                for (LONG i = 0; i < K; ++i) s += static_cast<std::int64_t>(k[i]) * p[i * spp + c];
                out[o++] = scaleClamp(s, m_Scale, m_ScaleLimit);
            }
        }
        std::memset(out + o, 0, static_cast<std::size_t>(S - o));
    }
    src->lSync = S;
    src->lWidth = dst->lWidth;
    src->lXResolution = dst->lXResolution;
}

const BYTE* CZelReduceMoire::Slot(LONG j) const {
    const LONG K = static_cast<LONG>(m_Kernel.size());
    return m_Window.get() + ((m_Oldest + j) % K) * m_WorkBufferSync;
}

void CZelReduceMoire::TakeLine(const BYTE* line) {
    const LONG K = static_cast<LONG>(m_Kernel.size());
    const std::size_t S = static_cast<std::size_t>(m_WorkBufferSync);
    if (!m_Started) {
        // The page's first line fills every slot: the lines above the page
        // repeat it.
        for (LONG j = 0; j < K; ++j) std::memcpy(m_Window.get() + j * m_WorkBufferSync, line, S);
        m_Oldest = 0;
        m_Started = true;
    } else {
        std::memcpy(m_Window.get() + m_Oldest * m_WorkBufferSync, line, S);
        m_Oldest = (m_Oldest + 1) % K;
    }
    ++m_Taken;
    ++m_Shifted;
}

void CZelReduceMoire::RepeatLine() {
    const LONG K = static_cast<LONG>(m_Kernel.size());
    std::memmove(m_Window.get() + m_Oldest * m_WorkBufferSync, Slot(K - 1),
                 static_cast<std::size_t>(m_WorkBufferSync));
    m_Oldest = (m_Oldest + 1) % K;
    ++m_Shifted;
}

void CZelReduceMoire::FilterInto(BYTE* out) {
    const LONG K = static_cast<LONG>(m_Kernel.size());
    const LONG S = m_WorkBufferSync;
    std::int64_t* acc = m_Acc.get();
    std::fill(acc, acc + S, 0);
    for (LONG j = 0; j < K; ++j) {
        const std::int64_t kj = m_Kernel[static_cast<std::size_t>(j)];
        if (kj == 0) continue;
        const BYTE* p = Slot(j);
        for (LONG b = 0; b < S; ++b) acc[b] += kj * p[b];
    }
    for (LONG b = 0; b < S; ++b) out[b] = scaleClamp(acc[b], m_Scale, m_ScaleLimit);
}

bool CZelReduceMoire::Decide() {
    if (m_VCursor < m_VTable.size()) {
        if (m_VTable[m_VCursor] != 0) {
            if (m_OutLines >= m_OutCapacity) return false;
            FilterInto(m_Out + m_OutLines * m_OutSync);
            ++m_OutLines;
        }
        ++m_VCursor;
    }
    ++m_Decided;
    return true;
}

bool CZelReduceMoire::Advance(bool flush) {
    const LONG K = static_cast<LONG>(m_Kernel.size());
    const LONG below = K - 1 - K / 2;  // lines the filter needs below its centre
    while (m_Decided < m_Taken) {
        // The source line at the window's middle slot; before the page's
        // first lines below it have arrived it lies above the page (the
        // first line fills the window).
        const LONG middle = m_Shifted - 1 - below;
        assert(middle <= m_Decided);
        if (middle < m_Decided) {
            if (!flush) return true;
            RepeatLine();
            continue;
        }
        if (!Decide()) return false;
    }
    return true;
}

int CZelReduceMoire::RunLines(ZELIMAGEINFO* dst, const ZELIMAGEINFO* band, bool flush) {
    const std::size_t S = static_cast<std::size_t>(m_WorkBufferSync);
    m_Out = dst->lpImage;
    m_OutSync = dst->lSync;
    m_OutCapacity = dst->lHeight;
    m_OutLines = 0;
    // A line whose output did not fit the last call's buffer comes first,
    // then the lines that waited behind it, then the band's own.
    bool ok = Advance(false);
    LONG fromWaiting = 0;
    for (; ok && fromWaiting < m_WaitingLines; ++fromWaiting) {
        TakeLine(m_Waiting.data() + static_cast<std::size_t>(fromWaiting) * S);
        ok = Advance(false);
    }
    LONG fromBand = 0;
    for (; ok && fromBand < band->lHeight; ++fromBand) {
        TakeLine(band->lpImage + static_cast<std::size_t>(fromBand) * S);
        ok = Advance(false);
    }
    // A full output stops the call: the lines not yet taken wait inside the
    // engine for the next call, in order, since the caller's band is gone.
    const LONG waitingLeft = m_WaitingLines - fromWaiting;
    const LONG bandLeft = band->lHeight - fromBand;
    if (waitingLeft > 0 && fromWaiting > 0)
        std::memmove(m_Waiting.data(), m_Waiting.data() + static_cast<std::size_t>(fromWaiting) * S,
                     static_cast<std::size_t>(waitingLeft) * S);
    m_Waiting.resize(static_cast<std::size_t>(waitingLeft + bandLeft) * S);
    if (bandLeft > 0)
        std::memcpy(m_Waiting.data() + static_cast<std::size_t>(waitingLeft) * S,
                    band->lpImage + static_cast<std::size_t>(fromBand) * S, static_cast<std::size_t>(bandLeft) * S);
    m_WaitingLines = waitingLeft + bandLeft;
    // At the page's end the lines still undecided are decided with the last
    // line repeated below. No later call could give out what does not fit:
    // an output too small for the rest of the page is refused rather than
    // the lines dropped.
    if (flush && ok) ok = Advance(true);
    dst->lHeight = m_OutLines;
    m_Emitted += m_OutLines;
    m_Out = nullptr;
    return flush && !ok ? kMoireErrState : 0;
}

int CZelReduceMoire::FirstBand(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, REDUCEMOIREFILTERINFO* info) {
    int r = CheckSource(src, true);
    if (r == 0) r = CheckOutput(dst, src, true);
    if (r == 0) r = StartPage(dst, src);
    if (r != 0) return r;
    if (src->lHeight > 0) HorizontalPass(dst, src);
    r = RunLines(dst, src, false);
    info->lHoldLines = static_cast<LONG>(m_Kernel.size()) - 1;
    return r;
}

int CZelReduceMoire::NextBand(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, REDUCEMOIREFILTERINFO*) {
    // A next band belongs to a page begun by a first band and not ended.
    if (!m_Window || m_PageOver) return kMoireErrState;
    int r = CheckSource(src, false);
    if (r == 0) r = CheckOutput(dst, src, false);
    if (r != 0) return r;
    if (src->lHeight > 0) HorizontalPass(dst, src);
    return RunLines(dst, src, false);
}

int CZelReduceMoire::LastBand(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, REDUCEMOIREFILTERINFO*) {
    if (!m_Window || m_PageOver) {
        // No page in progress: nothing to give out; lines here have no page.
        if (src->lHeight != 0) return kMoireErrState;
        dst->lHeight = 0;
        return 0;
    }
    int r = CheckSource(src, false);
    if (r == 0) r = CheckOutput(dst, src, false);
    if (r != 0) return r;
    if (src->lHeight > 0) HorizontalPass(dst, src);
    m_PageOver = true;
    return RunLines(dst, src, true);
}

int CZelReduceMoire::WholePage(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, REDUCEMOIREFILTERINFO* info) {
    int r = CheckSource(src, true);
    if (r == 0) r = CheckOutput(dst, src, true);
    if (r == 0) r = StartPage(dst, src);
    if (r != 0) return r;
    if (src->lHeight > 0) HorizontalPass(dst, src);
    m_PageOver = true;
    r = RunLines(dst, src, true);
    if (r != 0) return r;
    info->lHoldLines = 0;
    if (dst->lHeight > m_DstHeight) dst->lHeight = m_DstHeight;
    return 0;
}

// ---- entry point ---------------------------------------------------------------

namespace {

// The frame of the entry points that hold the engine: record checks, create
// (init sets the new engine up) and destroy, and the failure rule. bands runs
// every other command on the engine in the record (null when there is none).
template <class Init, class Bands>
int engineCommand(REDUCEMOIREFILTERINFO* info, Init init, Bands bands) {
    if (!info) return kMoireErrParam;
    if (info->ulSize != kReduceMoireInfoSize || info->ulCommand > kMoireWhole) return kMoireErrState;
    int r = 0;
    try {
        switch (info->ulCommand) {
            case kMoireCreate: {
                info->hReduceMoire = nullptr;
                CZelReduceMoire* e = new (std::nothrow) CZelReduceMoire();
                if (!e) return kMoireErrMemory;
                // Held in the record at once, so that a failure below frees it.
                info->hReduceMoire = e;
                r = init(e);
                break;
            }
            case kMoireDestroy:
                delete info->hReduceMoire;
                info->hReduceMoire = nullptr;
                return 0;
            default:
                r = bands(info->hReduceMoire);
                break;
        }
    } catch (const std::bad_alloc&) {
        r = kMoireErrMemory;
    }
    if (r != 0) {
        // A failed command leaves no engine behind: the handle cannot be
        // used again.
        delete info->hReduceMoire;
        info->hReduceMoire = nullptr;
    }
    return r;
}

}  // namespace

int ReduceMoire(ZELIMAGEINFO* lpVDst, ZELIMAGEINFO* lpVSrc, REDUCEMOIREFILTERINFO* info) {
    return engineCommand(
        info, [&](CZelReduceMoire* e) { return e->Init(info); },
        [&](CZelReduceMoire* e) {
            if (info->ulCommand == kMoireLast)
                return !lpVDst || !lpVSrc || !e || e->VerticalMask() ? kMoireErrState
                                                                     : e->LastBand(lpVDst, lpVSrc, info);
            if (!lpVDst || !lpVSrc || !lpVDst->lpImage || !lpVSrc->lpImage || !e || e->VerticalMask())
                return kMoireErrState;
            if (info->ulCommand == kMoireFirst) return e->FirstBand(lpVDst, lpVSrc, info);
            if (info->ulCommand == kMoireNext) return e->NextBand(lpVDst, lpVSrc, info);
            return e->WholePage(lpVDst, lpVSrc, info);
        });
}

// ---- the separate stages ---------------------------------------------------------

namespace {

// An 8-bit band of one sample or three interleaved whose buffer holds its
// lines.
bool bandOk(const ZELIMAGEINFO* b) {
    if (!b || !b->lpImage || b->lHeight < 0 || b->lWidth < 1 || b->lWidth > kMaxEntries || b->lBps != 8) return false;
    if (b->lSpp != 1 && b->lSpp != 3) return false;
    if (b->lSpp == 3 && b->dwRGBOrder != 0) return false;
    if (b->lSync < b->lWidth * b->lSpp) return false;
    return b->tImageSize / static_cast<DWORD>(b->lSync) >= static_cast<DWORD>(b->lHeight);
}

// An output that takes lines of at least lineBytes bytes.
bool outputOk(const ZELIMAGEINFO* d, LONG lineBytes) {
    if (!d || !d->lpImage || d->lHeight < 0 || d->lSync < lineBytes || d->lSync < 1) return false;
    return d->tImageSize / static_cast<DWORD>(d->lSync) >= static_cast<DWORD>(d->lHeight);
}

// The output size a resolution stage cannot make: below 1, or above the
// input's (each input pixel or line is copied at most once: no enlarging).
int refusesSize(LONG dst, LONG src) { return dst < 1 || (src >= 1 && dst > src) ? kMoireErrParam : 0; }

// Each stage below gives the frame in runStage: Refuses (the create
// parameters it cannot take, checked before anything is made), Create (set
// up from the record), Band (one band, the stage made) and whether the last
// command is a band too.

struct CZelMaskFilterH {
    std::vector<std::int16_t> taps;
    std::int32_t scale = 0;

    static constexpr bool kLastIsBand = false;
    static int Refuses(const REDUCEMOIREFILTERINFO*) { return 0; }
    int Create(const REDUCEMOIREFILTERINFO* info) { return ReduceMoireKernel(info, taps, scale); }
    int Band(ZELIMAGEINFO* lpVDst, ZELIMAGEINFO* lpVSrc, const REDUCEMOIREFILTERINFO*) {
        if (!bandOk(lpVSrc) || !outputOk(lpVDst, lpVSrc->lWidth * lpVSrc->lSpp) || lpVDst->lHeight < lpVSrc->lHeight)
            return kMoireErrState;
        const LONG K = static_cast<LONG>(taps.size()), m = K / 2;
        const LONG w = lpVSrc->lWidth, spp = lpVSrc->lSpp;
        const std::int64_t limit = scaleLimit(scale);
        std::vector<BYTE> pad(static_cast<std::size_t>((2 * m + w) * spp));
        for (LONG y = 0; y < lpVSrc->lHeight; ++y) {
            PadLine(pad.data(), lpVSrc->lpImage + y * lpVSrc->lSync, w, spp, m);
            BYTE* out = lpVDst->lpImage + y * lpVDst->lSync;
            for (LONG x = 0; x < w * spp; ++x) {
                std::int64_t s = 0;
                for (LONG i = 0; i < K; ++i) s += static_cast<std::int64_t>(taps[i]) * pad[x + i * spp];
                out[x] = scaleClamp(s, scale, limit);
            }
        }
        lpVDst->lHeight = lpVSrc->lHeight;
        return 0;
    }
};

struct CZelResolutionConvertH {
    CZelShortArray table;
    LONG kept = 0;

    static constexpr bool kLastIsBand = false;
    static int Refuses(const REDUCEMOIREFILTERINFO* info) { return refusesSize(info->lDstWidth, info->lSrcWidth); }
    int Create(const REDUCEMOIREFILTERINFO* info) {
        const int r = MakeSpreadCountTable(table, info->lDstWidth, info->lSrcWidth);
        kept = static_cast<LONG>(std::count_if(table.begin(), table.end(), [](std::int16_t e) { return e != 0; }));
        return r;
    }
    int Band(ZELIMAGEINFO* lpVDst, ZELIMAGEINFO* lpVSrc, const REDUCEMOIREFILTERINFO*) {
        if (!bandOk(lpVSrc) || lpVSrc->lWidth != static_cast<LONG>(table.size())) return kMoireErrState;
        const LONG spp = lpVSrc->lSpp;
        // The kept pixels must make the output's line.
        if (!outputOk(lpVDst, kept * spp) || kept != lpVDst->lWidth || lpVDst->lHeight < lpVSrc->lHeight)
            return kMoireErrState;
        for (LONG y = 0; y < lpVSrc->lHeight; ++y) {
            const BYTE* in = lpVSrc->lpImage + y * lpVSrc->lSync;
            BYTE* out = lpVDst->lpImage + y * lpVDst->lSync;
            for (LONG x = 0; x < lpVSrc->lWidth; ++x)
                if (table[static_cast<std::size_t>(x)] != 0) {
                    std::memmove(out, in + x * spp, static_cast<std::size_t>(spp));
                    out += spp;
                }
        }
        lpVDst->lHeight = lpVSrc->lHeight;
        return 0;
    }
};

struct CZelResolutionConvertV {
    CZelShortArray table;
    std::size_t cursor = 0;
    LONG copied = 0;

    static constexpr bool kLastIsBand = true;
    static int Refuses(const REDUCEMOIREFILTERINFO* info) { return refusesSize(info->lDstHeight, info->lSrcHeight); }
    int Create(const REDUCEMOIREFILTERINFO* info) {
        return MakeSpreadCountTable(table, info->lDstHeight, info->lSrcHeight);
    }
    int Band(ZELIMAGEINFO* lpVDst, ZELIMAGEINFO* lpVSrc, const REDUCEMOIREFILTERINFO*) {
        if (!lpVDst || !lpVSrc) return kMoireErrState;
        const bool lines = lpVSrc->lHeight > 0;
        if (lines && !bandOk(lpVSrc)) return kMoireErrState;
        if (!outputOk(lpVDst, 1)) {
            if (lines || lpVDst->lHeight != 0) return kMoireErrState;
        }
        // The band's kept lines must all fit: a band cut short would lose
        // its later lines, which the caller no longer holds.
        const LONG capacity = lpVDst->lHeight;
        const std::size_t end =
            std::min(table.size(), cursor + static_cast<std::size_t>(lines ? lpVSrc->lHeight : 0));
        const LONG kept = static_cast<LONG>(std::count_if(table.begin() + static_cast<long>(cursor),
                                                          table.begin() + static_cast<long>(end),
                                                          [](std::int16_t e) { return e != 0; }));
        if (kept > capacity) return kMoireErrState;
        const LONG n = lines ? std::min(lpVDst->lSync, lpVSrc->lSync) : 0;
        LONG outLines = 0;
        for (LONG y = 0; cursor < end; ++y, ++cursor) {
            if (table[cursor] == 0) continue;
            std::memmove(lpVDst->lpImage + outLines * lpVDst->lSync, lpVSrc->lpImage + y * lpVSrc->lSync,
                         static_cast<std::size_t>(n));
            ++outLines;
        }
        lpVDst->lHeight = outLines;
        copied += outLines;
        return 0;
    }
};

template <class T>
void destroyHandle(void*& handle) {
    delete static_cast<T*>(handle);
    handle = nullptr;
}

// The commands of a stage: create makes it (the handle is cleared first),
// first and next run a band, last runs a band where the stage takes one and
// then frees the stage, destroy frees it.
template <class T>
int stageCommand(ZELIMAGEINFO* lpVDst, ZELIMAGEINFO* lpVSrc, REDUCEMOIREFILTERINFO* info,
                 void* REDUCEMOIREFILTERINFO::*handle) {
    auto* f = static_cast<T*>(info->*handle);
    switch (info->ulCommand) {
        case kMoireCreate: {
            info->*handle = nullptr;
            if (const int r = T::Refuses(info)) return r;
            f = new (std::nothrow) T();
            if (!f) return kMoireErrMemory;
            info->*handle = f;
            return f->Create(info);
        }
        case kMoireFirst:
        case kMoireNext:
            return f ? f->Band(lpVDst, lpVSrc, info) : kMoireErrState;
        case kMoireLast: {
            const int r = !T::kLastIsBand ? 0 : f ? f->Band(lpVDst, lpVSrc, info) : kMoireErrState;
            destroyHandle<T>(info->*handle);
            return r;
        }
        case kMoireDestroy:
            destroyHandle<T>(info->*handle);
            return 0;
        default:
            return kMoireErrState;
    }
}

// The common frame of the stage entry points: record checks, the commands,
// the failure rule (a failing command frees the stage and clears its handle).
template <class T>
int runStage(ZELIMAGEINFO* lpVDst, ZELIMAGEINFO* lpVSrc, REDUCEMOIREFILTERINFO* info,
             void* REDUCEMOIREFILTERINFO::*handle) {
    if (!info) return kMoireErrParam;
    if (info->ulSize != kReduceMoireInfoSize || info->ulCommand > kMoireWhole) return kMoireErrState;
    int r;
    try {
        r = stageCommand<T>(lpVDst, lpVSrc, info, handle);
    } catch (const std::bad_alloc&) {
        r = kMoireErrMemory;
    }
    if (r != 0) destroyHandle<T>(info->*handle);
    return r;
}

}  // namespace

int MaskFilterH(ZELIMAGEINFO* lpVDst, ZELIMAGEINFO* lpVSrc, REDUCEMOIREFILTERINFO* info) {
    return runStage<CZelMaskFilterH>(lpVDst, lpVSrc, info, &REDUCEMOIREFILTERINFO::hMaskFilterH);
}

int ResolutionConvertH(ZELIMAGEINFO* lpVDst, ZELIMAGEINFO* lpVSrc, REDUCEMOIREFILTERINFO* info) {
    return runStage<CZelResolutionConvertH>(lpVDst, lpVSrc, info, &REDUCEMOIREFILTERINFO::hResolutionConvertH);
}

int ResolutionConvertV(ZELIMAGEINFO* lpVDst, ZELIMAGEINFO* lpVSrc, REDUCEMOIREFILTERINFO* info) {
    return runStage<CZelResolutionConvertV>(lpVDst, lpVSrc, info, &REDUCEMOIREFILTERINFO::hResolutionConvertV);
}

// ---- CZelMaskFilterV -------------------------------------------------------------

CZelMaskFilterV::CZelMaskFilterV()
    : m_Scale(0),
      m_ScaleLimit(0),
      m_PageLines(-1),
      m_Width(0),
      m_Sync(0),
      m_RingLines(0),
      m_Started(false),
      m_Taken(0),
      m_Emitted(0) {}

int CZelMaskFilterV::Init(const REDUCEMOIREFILTERINFO* info) {
    const int r = ReduceMoireKernel(info, m_Kernel, m_Scale);
    if (r != 0) return r;
    m_ScaleLimit = scaleLimit(m_Scale);
    if (info->lSrcWidth < 1 || info->lSrcWidth > kMaxEntries) return kMoireErrMemory;
    m_Width = info->lSrcWidth;
    m_PageLines = info->lSrcHeight >= 1 ? info->lSrcHeight : -1;
    const LONG K = KernelLength();
    m_RingLines = K + K / 2;
    m_Rows.assign(static_cast<std::size_t>(K), nullptr);
    return 0;
}

int CZelMaskFilterV::CheckBand(const ZELIMAGEINFO* dst, const ZELIMAGEINFO* src) const {
    if (src->lHeight < 0 || dst->lHeight < 0) return kMoireErrState;
    if (src->lHeight > 0) {
        if (!bandOk(src) || src->lWidth != m_Width) return kMoireErrState;
        if (m_Started && src->lSync != m_Sync) return kMoireErrState;
    }
    if (dst->lHeight > 0 && !outputOk(dst, m_Started ? m_Sync : src->lSync)) return kMoireErrState;
    return 0;
}

LONG CZelMaskFilterV::LinesOut(LONG n, bool flush) const {
    // A line comes out once the K - 1 lines after it are in, or at the
    // page's end; never a line after the page's own.
    LONG ready = flush ? m_Taken + n : m_Taken + n - (KernelLength() - 1);
    if (m_PageLines >= 0) ready = std::min(ready, m_PageLines);
    return std::max<LONG>(0, ready - m_Emitted);
}

void CZelMaskFilterV::Append(const BYTE* line) {
    std::memcpy(m_Ring.get() + (m_Taken % m_RingLines) * m_Sync, line, static_cast<std::size_t>(m_Sync));
    ++m_Taken;
}

const BYTE* CZelMaskFilterV::Line(LONG n) const {
    // Above the page its first line, below the last line taken that one.
    n = std::max<LONG>(0, std::min(n, m_Taken - 1));
    assert(n >= m_Taken - m_RingLines);
    return m_Ring.get() + (n % m_RingLines) * m_Sync;
}

void CZelMaskFilterV::FilterInto(BYTE* out, LONG centre) {
    const LONG K = KernelLength();
    const BYTE** rows = m_Rows.data();
    for (LONG j = 0; j < K; ++j) rows[j] = Line(centre - K / 2 + j);
    for (LONG b = 0; b < m_Sync; ++b) {
        std::int64_t acc = 0;
        for (LONG j = 0; j < K; ++j) acc += static_cast<std::int64_t>(m_Kernel[static_cast<std::size_t>(j)]) * rows[j][b];
        out[b] = scaleClamp(acc, m_Scale, m_ScaleLimit);
    }
}

int CZelMaskFilterV::Run(ZELIMAGEINFO* dst, const ZELIMAGEINFO* src, bool flush) {
    const LONG n = src->lHeight;
    // Everything the call gives out must fit: a call cut short would lose
    // lines the caller no longer holds.
    if (LinesOut(n, flush) > dst->lHeight) return kMoireErrState;
    LONG o = 0;
    for (LONG i = 0; i < n; ++i) {
        // The source line is copied before any output line is written, and
        // output line o never lies past source line i: dst may be src.
        Append(src->lpImage + i * src->lSync);
        if (LinesOut(0, false) > 0) FilterInto(dst->lpImage + (o++) * dst->lSync, m_Emitted++);
    }
    while (flush && LinesOut(0, true) > 0) FilterInto(dst->lpImage + (o++) * dst->lSync, m_Emitted++);
    dst->lHeight = o;
    return 0;
}

int CZelMaskFilterV::First(ZELIMAGEINFO* dst, const ZELIMAGEINFO* src, REDUCEMOIREFILTERINFO* info) {
    m_Started = false;
    int r = CheckBand(dst, src);
    if (r != 0) return r;
    const LONG S = src->lSync;
    if (S < 1 || S > kMaxWindowBytes / m_RingLines) return kMoireErrMemory;
    m_Ring.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(m_RingLines * S)]);
    if (!m_Ring) return kMoireErrMemory;
    m_Sync = S;
    m_Started = true;
    m_Taken = m_Emitted = 0;
    r = Run(dst, src, false);
    info->lHoldLines = KernelLength() - 1;
    return r;
}

int CZelMaskFilterV::Next(ZELIMAGEINFO* dst, const ZELIMAGEINFO* src) {
    if (!m_Started) return kMoireErrState;
    const int r = CheckBand(dst, src);
    return r != 0 ? r : Run(dst, src, false);
}

int CZelMaskFilterV::Last(ZELIMAGEINFO* dst, const ZELIMAGEINFO* src) {
    if (!m_Started) return kMoireErrState;
    const int r = CheckBand(dst, src);
    return r != 0 ? r : Run(dst, src, true);
}

int MaskFilterV(ZELIMAGEINFO* lpVDst, ZELIMAGEINFO* lpVSrc, REDUCEMOIREFILTERINFO* info) {
    return engineCommand(
        info, [&](CZelReduceMoire* e) { return e->InitVerticalMask(info); },
        [&](CZelReduceMoire* e) {
            CZelMaskFilterV* f = e ? e->VerticalMask() : nullptr;
            const DWORD command = info->ulCommand;
            if (command != kMoireFirst && command != kMoireNext && command != kMoireLast) return kMoireErrState;
            // Both bands of one geometry: lines are filtered, not reduced.
            if (!f || !lpVDst || !lpVSrc || lpVDst->lSync != lpVSrc->lSync || lpVDst->lWidth != lpVSrc->lWidth ||
                (command != kMoireLast && (!lpVDst->lpImage || !lpVSrc->lpImage)))
                return kMoireErrState;
            if (command == kMoireFirst) return f->First(lpVDst, lpVSrc, info);
            if (command == kMoireNext) return f->Next(lpVDst, lpVSrc);
            const int r = f->Last(lpVDst, lpVSrc);
            if (r == 0) {
                delete info->hReduceMoire;
                info->hReduceMoire = nullptr;
            }
            return r;
        });
}

int ReduceMoireReserved1() { return -1; }
int ReduceMoireReserved2() { return -1; }
int ReduceMoireReserved3() { return -1; }
