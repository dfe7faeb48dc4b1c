/*
 * Shrinks a page that arrives in bands, after an optional pass that repaints coloured pixels near
 * dark ones. A caller runs init, then setLineFilter if it filters, then piece for each band from
 * top to bottom, then getResult. feedLine adds a line to running sums and writes an output line
 * when the line table closes a block. With the filter, CStoreLine holds lines back by half a
 * window and carries them from band to band. RemoveColorFringe runs the whole chain on one image
 * at its own resolution.
 */
#include "ZelIp/detect/ResCon2.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "ZelIp/ReduceMoireFilter.h"
#include "ZelIp/detect/ColorPresets.h"

using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;


// ---- CZelResCon ------------------------------------------------------------

namespace {
constexpr LONG kMaxSide = LONG(1) << 20;
constexpr LONG kMaxReduced = LONG(1) << 28;
}  // namespace

CZelResCon::CZelResCon()
    : m_LineCursor(0), m_Output(), m_OutLine(0), m_OutEnd(0), m_InWidth(0), m_InHeight(0), m_LinesFed(0) {}

CZelResCon::~CZelResCon() = default;

void CZelResCon::init(LONG width, LONG height, LONG xres, LONG yres, LONG outXres, LONG outYres) {
    if (width <= 0 || height <= 0) throw -2;
    // A resolution of 0 would divide by zero; a negative one makes no page.
    if (xres <= 0 || yres <= 0 || outXres <= 0 || outYres <= 0) throw -1;
    // The product is formed in 128 bits and narrowed only after the limits below have passed. The
    // division drops the fraction: 2483 pixels from 300 to 75 give 620, not 620.75.
    const __int128 w128 = static_cast<__int128>(width) * outXres / xres;
    const __int128 h128 = static_cast<__int128>(height) * outYres / yres;
    if (w128 == 0 || h128 == 0) throw -1;
    // Sizes come from the caller's record: refuse pages and reduced copies
    // that no scanner makes (over a million pixels or lines, a reduced copy
    // over 256 MiB) as out of memory instead of trying to allocate them.
    if (width > kMaxSide || height > kMaxSide || w128 > kMaxSide || h128 > kMaxSide || w128 * 3 * h128 > kMaxReduced)
        throw -2;
    const LONG W = static_cast<LONG>(w128), H = static_cast<LONG>(h128);

    if (MakeSpreadCountTable(m_ColumnTable, W, width) != 0 || m_ColumnTable.empty()) throw -2;
    if (MakeSpreadCountTable(m_LineTable, H, height) != 0 || m_LineTable.empty()) throw -2;
    m_LineCursor = 0;
    // Output lines have no padding, so m_Sums and m_Counts, with one entry per sample, match an
    // output line index by index.
    const std::size_t sync = static_cast<std::size_t>(3 * W);
    m_Pixels.assign(sync * static_cast<std::size_t>(H), 0);
    if (m_Pixels.empty()) throw -2;
    std::memset(&m_Output, 0, sizeof m_Output);
    m_Output.cbSize = 104;
    m_Output.lpImage = m_Pixels.data();
    m_Output.lWidth = W;
    m_Output.lHeight = H;
    m_Output.lSync = 3 * W;
    m_Output.tImageSize = static_cast<DWORD>(sync) * static_cast<DWORD>(H);
    m_Output.lBps = 8;
    m_Output.lSpp = 3;
    m_Output.dwRGBOrder = 0;
    m_Output.lXResolution = outXres;
    m_Output.lYResolution = outYres;
    m_OutLine = 0;
    m_OutEnd = H;
    m_InWidth = width;
    m_InHeight = height;
    m_LinesFed = 0;
    m_Sums.assign(sync, 0);
    m_Counts.assign(sync, 0);
}

// The counts go up only when a block closes, by the number of pixels in it, and add up over the
// lines of the block. If entries 3 and 7 of an eight-pixel table are non-zero, two lines leave a
// count of 8 in each output pixel.
void CZelResCon::addLine(const BYTE* line, LONG pixels) {
    // The column table has one entry per page pixel: a longer line is cut.
    const LONG n = std::min<LONG>(pixels, static_cast<LONG>(m_ColumnTable.size()));
    const std::size_t outSamples = m_Sums.size();
    std::size_t o = 0;
    std::int64_t k = 0;
    // The test on o ends the loop once all output pixels are closed, so surplus closing entries
    // cannot write past the sums.
    for (LONG i = 0; i < n && o + 2 < outSamples; ++i) {
        const BYTE* p = line + 3 * i;
        m_Sums[o] += p[0];
        m_Sums[o + 1] += p[1];
        m_Sums[o + 2] += p[2];
        ++k;
        if (m_ColumnTable[static_cast<std::size_t>(i)] != 0) {
            m_Counts[o] += k;
            m_Counts[o + 1] += k;
            m_Counts[o + 2] += k;
            o += 3;
            k = 0;
        }
    }
}

void CZelResCon::feedLine(const BYTE* line, LONG pixels) {
    if (m_OutLine >= m_OutEnd || m_LinesFed >= m_InHeight) return;
    addLine(line, pixels);
    // The entry is read before the cursor moves, since it belongs to the line just added.
    if (m_LineTable[m_LineCursor] != 0) {
        BYTE* out = m_Pixels.data() + static_cast<std::size_t>(m_OutLine) * static_cast<std::size_t>(m_Output.lSync);
        for (std::size_t s = 0; s < m_Sums.size(); ++s) {
            // The average is cut to a whole number, so 1020 over 8 gives 127. A sample with no
            // count, as when a band is narrower than the page, keeps the 0 that init wrote.
            if (m_Counts[s] != 0) out[s] = static_cast<BYTE>(m_Sums[s] / m_Counts[s]);
            m_Sums[s] = 0;
            m_Counts[s] = 0;
        }
        ++m_OutLine;
    }
    if (m_LineCursor + 1 < m_LineTable.size()) ++m_LineCursor;
    ++m_LinesFed;
}

void CZelResCon::checkBand(const ZELIMAGEINFO* band) const {
    if (!band || !band->lpImage || band->lHeight <= 0) return;
    // The width limit is tested before 3 * lWidth is formed, so that product cannot overflow, and
    // the last test then also rules out a zero or negative lSync.
    if (band->lBps != 8 || band->lSpp != 3 || band->dwRGBOrder != 0 || band->lWidth <= 0 ||
        band->lWidth > std::numeric_limits<std::int32_t>::max() || band->lSync < 3 * band->lWidth)
        throw -4;
    // The last line counts with its padding: two lines of lSync 12 need 24 bytes even if the
    // pixels fill only 9 of each.
    const unsigned __int128 need = static_cast<unsigned __int128>(band->lSync) * static_cast<std::uint64_t>(band->lHeight);
    if (need > band->tImageSize) throw -4;
}

void CZelResCon::piece(const ZELIMAGEINFO* band) {
    if (!band || !band->lpImage || band->lHeight <= 0) return;
    checkBand(band);
    for (LONG y = 0; y < band->lHeight; ++y) feedLine(band->lpImage + y * band->lSync, band->lWidth);
}

// Swapping hands over the buffer without a copy, and the record's lpImage is valid only while the
// caller's vector keeps its storage. The reducer has no pixels left, so init must run before
// another page is fed.
void CZelResCon::getResult(ZELIMAGEINFO* out, std::vector<BYTE>& pixels) {
    pixels.clear();
    pixels.swap(m_Pixels);
    m_Output.lpImage = pixels.empty() ? nullptr : pixels.data();
    if (out) *out = m_Output;
}

// ---- CStoreLine --------------------------------------------------------------

CStoreLine::CStoreLine()
    : m_pTable(nullptr),
      m_lWindow(5),
      m_Dark(50),
      m_Fill(0),
      m_pCurrent(nullptr),
      m_input_image_info(),
      m_pBandEnd(nullptr),
      m_lPoolCapacity(0),
      m_lPoolCounter(0),
      m_lPoolFilled(0),
      m_lLineBytes(0),
      m_lLineWidth(0) {}

CStoreLine::~CStoreLine() = default;

// initialize sizes the pool from this window height when the first band arrives, so the settings
// must be made before that. The table is kept as a pointer and must outlive the bands.
void CStoreLine::setFilter(const BYTE* table, LONG windowHeight, BYTE dark, DWORD fill) {
    m_pTable = table;
    m_lWindow = windowHeight;
    m_Dark = dark;
    m_Fill = fill;
}

// The allowed spread between channels depends on the brightest one. For (200, 120, 110) the spread
// is 90, so an entry of 60 at index 200 makes the pixel coloured and an entry of 90 does not.
// Without a table no pixel is coloured.
bool CStoreLine::coloured(const BYTE* p) const {
    const int mx = std::max({p[0], p[1], p[2]});
    const int mn = std::min({p[0], p[1], p[2]});
    return m_pTable && m_pTable[mx] < mx - mn;
}

// At a level of 50, (49, 49, 49) is dark and (50, 0, 0) is not.
bool CStoreLine::dark(const BYTE* p) const { return p[0] < m_Dark && p[1] < m_Dark && p[2] < m_Dark; }

// The stored record's lpImage serves as the read position in the band. At the band's end nothing
// is added, which leaves the window short and so ends the iteration.
void CStoreLine::appendBandLine() {
    if (m_input_image_info.lpImage < m_pBandEnd) {
        m_Window.push_back(m_input_image_info.lpImage);
        m_input_image_info.lpImage += m_input_image_info.lSync;
    }
}

bool CStoreLine::initialize() {
    m_Window.clear();
    const LONG n = m_lWindow / 2;
    // The copies stand in for lines above the page, so the first page line can be the middle one.
    // With n = 2 the window fills after three band lines.
    for (LONG i = 0; i < n; ++i) m_Window.push_back(m_input_image_info.lpImage);
    const LONG sync = m_input_image_info.lSync;
    const std::size_t lineBytes = static_cast<std::size_t>(sync);
    std::unique_ptr<BYTE[]> work(new (std::nothrow) BYTE[lineBytes]);
    std::unique_ptr<BYTE[]> pool(new (std::nothrow) BYTE[lineBytes * static_cast<std::size_t>(m_lWindow)]);
    std::unique_ptr<BYTE*[]> slots(new (std::nothrow) BYTE*[static_cast<std::size_t>(m_lWindow)]);
    if (!work || !pool || !slots) {
        m_Window.clear();
        return false;
    }
    for (LONG i = 0; i < m_lWindow; ++i) slots[static_cast<std::size_t>(i)] = pool.get() + i * sync;
    // Members are set only when all three buffers exist, because m_pWork also marks the page as
    // begun.
    m_pWork = std::move(work);
    m_pPool = std::move(pool);
    m_pSlots = std::move(slots);
    m_lPoolCapacity = m_lWindow;
    m_lPoolCounter = 0;
    m_lPoolFilled = 0;
    m_lLineBytes = sync;
    m_lLineWidth = m_input_image_info.lWidth;
    return true;
}

// The window may still hold pool lines from the previous band, and new lines are added behind
// them. The caller owns the returned iterator.
CLineIterator* CStoreLine::set_partialImage(const ZELIMAGEINFO* band) {
    if (!band || !band->lpImage || band->lHeight <= 0) return nullptr;
    m_input_image_info = *band;
    m_pBandEnd = band->lpImage + band->lSync * band->lHeight;
    if (!m_pWork && !initialize()) return nullptr;
    while (!windowFull() && m_input_image_info.lpImage < m_pBandEnd) appendBandLine();
    if (windowFull()) {
        CLineIterator* it = new (std::nothrow) CLineIterator(*this);
        // Without an iterator the band gives no lines, but the window must
        // still leave the caller's buffer.
        if (!it) end();
        return it;
    }
    end();
    return nullptr;
}

// Needs a full window, so that front and back lie n lines above and below the middle. Only the
// work line is changed: later tests against this line as a neighbour see its original pixels.
void CStoreLine::calc() {
    const LONG n = m_lWindow / 2;
    const BYTE* mid = m_Window[static_cast<std::size_t>(n)];
    const BYTE* top = m_Window.front();
    const BYTE* bottom = m_Window.back();
    BYTE* work = m_pWork.get();
    std::memcpy(work, mid, static_cast<std::size_t>(m_lLineBytes));
    const BYTE f0 = static_cast<BYTE>(m_Fill & 0xFF), f1 = static_cast<BYTE>((m_Fill >> 8) & 0xFF),
               f2 = static_cast<BYTE>((m_Fill >> 16) & 0xFF);
    for (LONG x = 0; x < m_lLineWidth; ++x) {
        BYTE* p = work + 3 * x;
        if (coloured(p) && (dark(top + 3 * x) || dark(bottom + 3 * x))) {
            p[0] = f0;
            p[1] = f1;
            p[2] = f2;
        }
    }
    m_pCurrent = work;
    m_Window.pop_front();
    appendBandLine();
}

// The slots form a ring, filled oldest line first. Pooled lines sit just before the counter, so a
// copy lands in a free slot or one whose line was already dropped or moved. With five slots, the
// counter at 4 and a window of slots 1, 2, 3 plus one band line, the lines go to slots 4, 0, 1 and
// 2.
void CStoreLine::end() {
    if (!m_pPool) return;
    const std::size_t bytes = static_cast<std::size_t>(m_lLineBytes);
    for (const BYTE*& line : m_Window) {
        BYTE* slot = m_pSlots[static_cast<std::size_t>(m_lPoolCounter % m_lPoolCapacity)];
        ++m_lPoolCounter;
        if (line != slot) std::memmove(slot, line, bytes);
        line = slot;
    }
    m_lPoolFilled = std::min<LONG>(m_lPoolCapacity, static_cast<LONG>(m_Window.size()));
    m_pCurrent = nullptr;
}

// ---- CLineIterator -------------------------------------------------------------

CLineIterator::CLineIterator(CStoreLine& store) : m_Store(store) { m_Store.calc(); }

// A caller has to loop until this returns false, or the window keeps pointers into the band.
bool CLineIterator::hasLine() {
    if (m_Store.currentLine()) return true;
    m_Store.end();
    return false;
}

void CLineIterator::next() {
    if (m_Store.windowFull())
        m_Store.calc();
    else
        m_Store.clearCurrent();
}

// ---- CZelResCon2 ---------------------------------------------------------------

CZelResCon2::CZelResCon2() : m_lHalf(2) {}
CZelResCon2::~CZelResCon2() = default;

void CZelResCon2::setLineFilter(const BYTE* table, LONG n, BYTE dark, DWORD fill) {
    // A negative half is read as the default.
    if (n <= 0) n = 2;
    // Pages are no taller than kMaxSide, so the cap changes no result and keeps 2 * n + 1 small.
    if (n > kMaxSide) n = kMaxSide;
    m_lHalf = n;
    m_Store.setFilter(table, 2 * n + 1, dark ? dark : 50, fill);
}

void CZelResCon2::piece(const ZELIMAGEINFO* band) {
    if (!band || !band->lpImage || band->lHeight <= 0) return;
    checkBand(band);
    // A window whose half is as tall as the page never fills from the
    // page's lines: no line reaches the reducer, and no window of the
    // caller's size is built.
    if (m_lHalf >= m_InHeight) return;
    // The window's pool lines have the first band's line length: every band
    // of the page must have the same geometry.
    if (m_Store.started() && (band->lSync != m_Store.lineBytes() || band->lWidth != m_Store.lineWidth())) throw -4;
    std::unique_ptr<CLineIterator> it(m_Store.set_partialImage(band));
    if (!it) return;
    // Lines reach the reducer n behind the band: with n = 2, two bands of four lines feed two
    // lines and then four.
    while (it->hasLine()) {
        feedLine(it->getLine(), it->getWidth());
        it->next();
    }
}

int RemoveColorFringe(ZELIMAGEINFO* image) {
    if (!image) return -1;
    try {
        CZelResCon2 rc;
        // Equal resolutions keep width and height, so an output line can be copied back over its
        // own input line.
        rc.init(image->lWidth, image->lHeight, image->lXResolution, image->lYResolution, image->lXResolution,
                image->lYResolution);
        rc.setLineFilter(DetectColorPresetTable(2), 0, 0, 0);
        rc.piece(image);
        // The last n lines of the page only serve as lower neighbours and
        // never reach the output: they keep their own pixels.
        const LONG done = rc.linesDone();
        ZELIMAGEINFO out;
        std::vector<BYTE> pixels;
        rc.getResult(&out, pixels);
        const LONG lines = std::min({out.lHeight, image->lHeight, done});
        const std::size_t bytes = static_cast<std::size_t>(std::min(out.lSync, image->lSync));
        for (LONG y = 0; y < lines; ++y)
            std::memcpy(image->lpImage + y * image->lSync, pixels.data() + y * out.lSync, bytes);
        return 0;
    } catch (int code) {
        // The codes come from init or the band checks, before the copy loop, so the image is then
        // unchanged.
        return code;
    }
}
