// The document edge detector and its line comparator (see DetectSize.h).
#include "ZelIp/detect/DetectSize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "ZelIp/detect/slant_fnc.h"

using Zel::BYTE;
using Zel::HRESULT;
using Zel::LONG;

namespace {

constexpr LONG kMaxLong = std::numeric_limits<LONG>::max();
constexpr LONG kMinLong = std::numeric_limits<LONG>::min();

LONG clampWide(__int128 v) {
    if (v > kMaxLong) return kMaxLong;
    if (v < kMinLong) return kMinLong;
    return static_cast<LONG>(v);
}

// a * b / c with a wide product, truncated towards zero; c of 0 gives 0.
LONG mulDiv(LONG a, LONG b, LONG c) {
    if (c == 0) return 0;
    return clampWide(static_cast<__int128>(a) * b / c);
}

LONG absLong(LONG v) { return v < 0 ? (v == kMinLong ? kMaxLong : -v) : v; }

// Square root in double precision of a value first narrowed to single
// precision, as the segment and slant lengths are measured.
double narrowSqrt(LONG sq) { return std::sqrt(static_cast<double>(static_cast<float>(sq))); }

LONG firstValid(const std::vector<LONG>& a) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != -1) return static_cast<LONG>(i);
    return -1;
}

LONG lastValid(const std::vector<LONG>& a) {
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != -1) return static_cast<LONG>(i);
    return -1;
}

// y at x on the line through (x0, y0) and (x1, y1); y0 for equal x.
LONG lineY(LONG x, LONG x0, LONG y0, LONG x1, LONG y1, LONG sameX) {
    if (x0 == x1) return sameX;
    return clampWide(static_cast<__int128>(x - x0) * (y1 - y0) / (x1 - x0) + y0);
}

// Bytes of one line for a description (sync 0 derived), or 0 when unknown.
LONG lineBytes(const CImg::tagIMGSET& d) {
    if (d.sync > 0) return d.sync;
    if (d.width <= 0) return 0;
    if (d.bpp == 24) return d.width > kMaxLong / 3 ? 0 : d.width * 3;
    return d.width;
}

}  // namespace

// ---- CCalcEdge -----------------------------------------------------------------

CCalcEdge::CCalcEdge()
    : m_Threshold0(0), m_Threshold1(0), m_Distance(0), m_Count(0), m_buffer(), m_SlotCapacity(0), m_SlotNext(0),
      m_SlotFill(0), m_Width(0), m_Persistence(1), m_LineBytes(0), m_Step(1) {}

HRESULT CCalcEdge::init(const CImg::tagIMGSET& page, BYTE threshold0, BYTE threshold1, LONG distance) {
    m_Threshold0 = threshold0;
    m_Threshold1 = threshold1;
    m_Distance = distance;
    m_Count = 0;
    m_Held.clear();
    m_buffer = page;
    m_buffer.data = nullptr;
    m_buffer.height = distance;
    const bool planar = page.bpp == 24 && page.pixelorder == 1;
    if (planar) {
        m_buffer.bpp = 8;
        m_buffer.sync = page.sync / 3;
    }
    if (m_buffer.sync == 0) m_buffer.sync = lineBytes(m_buffer);
    if (m_buffer.sync <= 0) return Zel::kHrBadArg;
    m_Width = page.width;
    m_Step = (!planar && page.bpp == 24) ? 3 : 1;
    // What a search reads from a line's first sampled byte. The ring keeps
    // at least that much per line, whatever sync the caller gave.
    m_LineBytes = (m_Width - 1) * m_Step + 1;
    if (m_buffer.sync < m_LineBytes) m_buffer.sync = m_LineBytes;
    m_Persistence = std::max<LONG>(1, mulDiv(page.ydpi, 250, 25400));

    if (distance <= 0 || m_buffer.sync > kMaxLong / distance) return Zel::kHrNoMem;
    if (!m_Ring.SetSize(m_buffer.sync * distance)) return Zel::kHrNoMem;
    m_buffer.data = m_Ring.GetBuffer();
    if (!m_Slots.SetSize(distance)) return Zel::kHrNoMem;
    for (LONG i = 0; i < distance; ++i) m_Slots[i] = m_Ring.GetBuffer() + i * m_buffer.sync;
    m_SlotCapacity = distance;
    m_SlotNext = 0;
    m_SlotFill = 0;
    if (!m_Counters.SetSize(m_Width)) return Zel::kHrNoMem;
    return 0;
}

void CCalcEdge::search(const CImg::tagIMGSET& line, LONG* const* edges) {
    m_Held.push_back(line.data);
    if (static_cast<LONG>(m_Held.size()) < m_Distance) return;
    const BYTE* oldest = m_Held.front();
    const BYTE* newest = m_Held.back();
    LONG* a0 = edges[0];
    LONG* a1 = edges[1];
    LONG* a3 = edges[3];
    LONG* aw = edges[4];
    LONG* af = edges[5];
    BYTE* cnt = m_Counters.GetBuffer();
    const int t0 = m_Threshold0;
    const int t1 = m_Threshold1;
    const LONG p = m_Persistence;
    const LONG found = std::max<LONG>(m_Count - p, 0);
    const LONG step = m_Step;
    for (LONG x = 0; x < m_Width; ++x) {
        const int o = oldest[x * step];
        const int n = newest[x * step];
        const int d = o - n;
        // The column turns brighter (d < 0) or darker (d >= 0); a change
        // counts once it has held for more than p comparisons in a row.
        LONG* a = d < 0 ? a0 : a1;
        const int ad = d < 0 ? -d : d;
        if (ad > t0) {
            ++cnt[x];
            if (cnt[x] > p) {
                cnt[x] = 0;
                if (a[x] == -1) a[x] = found;
            }
        } else {
            cnt[x] = 0;
        }
        // A strong change into pure white is kept apart: it is the end of
        // the backing or padding below the page, unless the backing itself
        // is white (see CDetectSize::reviseBottomEdge).
        if (ad > t1) {
            (n != 255 ? a3 : aw)[x] = m_Count;
            if (af[x] == -1) af[x] = m_Count;
        }
    }
    m_Held.pop_front();
    ++m_Count;
}

HRESULT CCalcEdge::endPiece() {
    const BYTE* ringBegin = m_Ring.GetBuffer();
    const BYTE* ringEnd = ringBegin + m_Ring.GetSize();
    // Lines already in the ring are the most recently written slots and stay
    // where they are; the band's lines go to the following slots. At most
    // distance - 1 lines are held, so no write reaches a held slot.
    for (auto& held : m_Held) {
        if (held >= ringBegin && held < ringEnd) continue;
        BYTE* slot = m_Slots[m_SlotNext % m_SlotCapacity];
        ++m_SlotNext;
        std::memcpy(slot, held, static_cast<std::size_t>(m_LineBytes));
        held = slot;
        if (m_SlotFill < m_SlotCapacity) ++m_SlotFill;
    }
    return 0;
}

// ---- CDetectSize ---------------------------------------------------------------

CDetectSize::CDetectSize()
    : m_cm(118), m_m(25), m_Page(), m_dx(0), m_dy(0), m_left(0), m_bottom(0), m_right(0), m_top(0), m_c(),
      m_EdgeAddr(), m_Param(), m_CalcEdge(), m_cPre(), m_bReady(false), m_bResultDone(false) {}

CDetectSize::~CDetectSize() = default;

HRESULT CDetectSize::init(const CImg::tagIMGSET& page, tagDETECTSIZEPARAM* param) {
    if (!param || param->size != sizeof(tagDETECTSIZEPARAM) || page.xdpi <= 0 || page.ydpi <= 0 || page.width < 0)
        return Zel::kHrBadArg;
    m_bReady = false;
    m_bResultDone = false;
    m_dx = m_dy = 0;
    m_left = m_bottom = m_right = m_top = 0;
    std::memset(m_c, 0, sizeof m_c);
    std::memset(m_cPre, 0, sizeof m_cPre);
    std::memset(&m_Param, 0, sizeof m_Param);
    if (static_cast<unsigned long long>(page.width) > m_EdgePoints[0].max_size()) throw std::bad_alloc();
    for (int k = 0; k < 4; ++k) {
        m_EdgePoints[k].assign(static_cast<std::size_t>(page.width), -1);
        m_EdgeAddr[k] = m_EdgePoints[k].data();
    }
    m_BottomWhite.assign(static_cast<std::size_t>(page.width), -1);
    m_FirstChange.assign(static_cast<std::size_t>(page.width), -1);
    m_EdgeAddr[4] = m_BottomWhite.data();
    m_EdgeAddr[5] = m_FirstChange.data();
    if (page.width == 0) return Zel::kHrNoMem;
    m_Page = page;
    m_Param = *param;
    m_cm = mulDiv(page.xdpi, 100, 254);
    m_m = param->edgeMargin >= 0 ? param->edgeMargin : mulDiv(page.xdpi, 10, 254);
    const LONG distance = param->lineDistance > 0 ? param->lineDistance : mulDiv(page.ydpi, 10, 254);
    const BYTE t0 = param->threshold0 >= 0 ? static_cast<BYTE>(param->threshold0 & 0xff) : 10;
    const BYTE t1 = param->threshold1 >= 0 ? static_cast<BYTE>(param->threshold1 & 0xff) : 50;
    const HRESULT r = m_CalcEdge.init(page, t0, t1, distance);
    if (r != 0) return r;
    m_Page.data = nullptr;
    m_Page.sync = 0;
    m_bReady = true;
    return 0;
}

HRESULT CDetectSize::pieceLast(CImg::tagIMGSET& band) {
    if (!band.data || band.height <= 0) return 0;
    return piece(band);
}

HRESULT CDetectSize::piece(CImg::tagIMGSET& band) {
    // A band that does not match the page the comparator was made for is
    // not searched: reading it would run past its lines.
    if (!m_bReady || m_bResultDone || !band.data || band.height <= 0 || band.width != m_Page.width) return 0;
    const bool colour = band.bpp == 24;
    if (band.bpp != m_Page.bpp || (colour && band.pixelorder != m_Page.pixelorder)) return 0;
    if (band.bpp != 8 && !colour) return 0;
    const bool planar = colour && band.pixelorder == 1;
    const LONG sync = lineBytes(band);
    const LONG w = band.width;
    if (planar ? sync / 3 < w : sync < (colour ? 3 * w : w)) return 0;

    // Every line is searched, a uniform one too: the comparisons run across
    // band boundaries, so the line count, the held lines and the persistence
    // counters come out the same whatever the band heights. A band of uniform
    // lines among uniform lines finds nothing and only moves the count on.
    // The green sample of colour pixels is searched.
    CImg::tagIMGSET line = band;
    line.height = 1;
    if (planar) {
        line.bpp = 8;
        line.data = band.data + sync / 3;
    } else if (colour) {
        line.data = band.data + 1;
    }
    m_CalcEdge.beginPiece();
    for (LONG y = 0; y < band.height; ++y) {
        m_CalcEdge.search(line, m_EdgeAddr);
        line.data += sync;
    }
    m_CalcEdge.endPiece();
    return 0;
}

void CDetectSize::normalizeResolution() {
    const LONG xdpi = m_Page.xdpi, ydpi = m_Page.ydpi;
    if (xdpi <= 0 || ydpi <= 0 || xdpi == ydpi) return;
    if (xdpi > ydpi) {
        const LONG n = mulDiv(static_cast<LONG>(m_EdgePoints[0].size()), ydpi, xdpi);
        for (auto& a : m_EdgePoints) {
            for (LONG j = 0; j < n; ++j) a[static_cast<std::size_t>(j)] = a[static_cast<std::size_t>(mulDiv(j, xdpi, ydpi))];
            a.resize(static_cast<std::size_t>(n));
        }
    } else {
        for (auto& a : m_EdgePoints)
            for (LONG& v : a)
                if (v != -1) v = mulDiv(xdpi, v, ydpi);
    }
}

void CDetectSize::filterEdges() {
    auto& a2 = m_EdgePoints[2];
    auto& a3 = m_EdgePoints[3];
    const Zel::DWORD maxRun = m_cm > 0 ? static_cast<Zel::DWORD>(m_cm) : 0;
    remove_short_segment(a2.data(), a2.size(), maxRun);
    remove_short_segment(a3.data(), a3.size(), maxRun);
    const LONG f = firstValid(a3), l = lastValid(a3);
    if (f >= 0 && f < l) {
        LONG win = 2 * mulDiv(m_Page.xdpi, 10, 254) + 1;
        if (win <= 2) win = 3;
        revise_median(a3.data() + f, l - f, win);
    }
}

void CDetectSize::reviseBottomEdge() {
    // A column whose last strong change (into a pixel that is not pure
    // white) lies within the window of its first strong change holds only
    // its top edge in array 3. That is the case of a sheet darker than a
    // pure white backing, where every change at the sheet's bottom ends in
    // white; the last change into white, when it comes later, is then the
    // bottom edge. A column whose top edge is followed by a later strong
    // change (the sheet's bottom above white padding) keeps array 3.
    const LONG dist = distance();
    auto& a3 = m_EdgePoints[3];
    for (std::size_t k = 0; k < a3.size(); ++k) {
        if (a3[k] < 0 || m_FirstChange[k] < 0) continue;
        if (a3[k] < m_FirstChange[k] + dist && m_BottomWhite[k] > a3[k]) a3[k] = m_BottomWhite[k];
    }
}

void CDetectSize::prepareEdges() {
    reviseBottomEdge();
    normalizeResolution();
    const LONG dist = distance();
    const LONG off1 = mulDiv(dist, 8, 10);
    auto& a0 = m_EdgePoints[0];
    auto& a1 = m_EdgePoints[1];
    auto& a2 = m_EdgePoints[2];
    for (std::size_t k = 0; k < a0.size(); ++k) {
        if (a0[k] != -1) a0[k] += dist;
        if (a1[k] != -1) a1[k] += off1;
        a2[k] = std::min(a0[k], a1[k]);
    }
    filterEdges();
}

void CDetectSize::calcSlant() {
    auto& a2 = m_EdgePoints[2];
    const LONG size = static_cast<LONG>(a2.size());
    const LONG xdpi = m_Page.xdpi;
    m_dx = 1;
    m_dy = 0;
    const LONG t = std::max<LONG>(0, mulDiv(30, xdpi, 254));
    LONG i = firstValid(a2);
    if (i < 0) i = size;
    for (LONG k = i; k < size && k < i + t; ++k) a2[static_cast<std::size_t>(k)] = -1;
    i = i > kMaxLong - t ? kMaxLong : i + t;
    LONG j = lastValid(a2);
    if (j >= 0) {
        for (LONG k = std::max<LONG>(0, j - t + 1); k <= j; ++k) a2[static_cast<std::size_t>(k)] = -1;
        j -= t;
    }
    if (i >= j) return;

    LONG win = mulDiv(xdpi, 100, 2540);
    if (win <= 2) win = 3;
    revise_median(a2.data() + i, j - i, win);
    const LONG firstLines = mulDiv(distance(), 180, 100);
    for (LONG k = i; k < j; ++k)
        if (a2[static_cast<std::size_t>(k)] <= firstLines) a2[static_cast<std::size_t>(k)] = -1;

    std::vector<LONG> hull;
    LONG topVertex = 0;
    get_hull_points(a2.data(), static_cast<Zel::DWORD>(i), static_cast<Zel::DWORD>(j), hull, &topVertex);

    // The left chain runs up to the first vertex of the smallest value, the
    // right chain from the end back to the last vertex of that value.
    std::vector<LONG> left, right;
    split_chain(a2.data(), hull, left, right);
    const LONG A = left.back() - left.front();
    const LONG B = right.front() - right.back();
    const LONG C = right.back() - left.back();
    if (C >= A && C >= B) return;

    const bool useLeft = A > B;
    const std::vector<LONG>& chain = useLeft ? left : right;
    struct Seg {
        LONG dx, dy;
    };
    std::vector<Seg> segs;
    for (std::size_t k = 1; k < chain.size(); ++k) {
        const LONG x0 = chain[k - 1], x1 = chain[k];
        const LONG dx = absLong(x1 - x0);
        const LONG dy = absLong(a2[static_cast<std::size_t>(x1)] - a2[static_cast<std::size_t>(x0)]);
        if (narrowSqrt(dx * dx + dy * dy) < static_cast<double>(m_cm)) continue;
        segs.push_back({dx, dy});
    }
    if (segs.size() >= 2) {
        std::size_t longest = 0;
        for (std::size_t k = 1; k < segs.size(); ++k)
            if (segs[k].dx * segs[k].dx + segs[k].dy * segs[k].dy >
                segs[longest].dx * segs[longest].dx + segs[longest].dy * segs[longest].dy)
                longest = k;
        const double s = static_cast<double>(segs[longest].dy) / static_cast<double>(segs[longest].dx);
        std::vector<Seg> kept;
        for (const Seg& g : segs) {
            const double r = static_cast<double>(g.dy) / static_cast<double>(g.dx);
            if (r >= s - 0.1 && r <= s + 0.1) kept.push_back(g);
        }
        segs.swap(kept);
    }
    LONG sdx = 0, sdy = 0;
    for (const Seg& g : segs) {
        sdx += g.dx;
        sdy += g.dy;
    }
    if (useLeft) {
        m_dx = sdy;
        m_dy = sdx;
    } else {
        m_dx = sdx;
        m_dy = sdy;
    }
    // No segment left to measure (a round document, an edge without a
    // straight centimetre): a vector of length 0 has no direction, so the
    // page counts as upright.
    if (m_dx == 0 && m_dy == 0) m_dx = 1;
    if (m_Param.docLength > 0 && m_Param.docLength >= mulDiv(m_Page.ydpi, 9000, 254)) {
        m_dx = 1;
        m_dy = 0;
    }
}

void CDetectSize::calcBoundingBox() {
    const auto& a2 = m_EdgePoints[2];
    const auto& a3 = m_EdgePoints[3];
    m_left = m_right = 0;
    const LONG f3 = firstValid(a3), l3 = lastValid(a3);
    if (f3 >= 0) {
        m_left = f3;
        m_right = l3;
    }
    const LONG f2 = firstValid(a2), l2 = lastValid(a2);
    if (f2 >= 0 && f2 < m_left) m_left = f2;
    if (l2 >= 0 && l2 > m_right) m_right = l2;
    m_top = -1;
    LONG best = kMaxLong;
    for (LONG v : a2) {
        if (v == -1) continue;
        const LONG e = v < 0 ? 500000 : v;
        if (e < best) {
            best = e;
            m_top = e;
        }
    }
    m_bottom = -1;
    for (LONG v : a3) m_bottom = std::max(m_bottom, v);
}

void CDetectSize::calcCorners() {
    const LONG a = m_dx, b = m_dy, m = m_m;
    if (a == 0 || b == 0) {
        m_c[0] = {m_left + m / 2, m_bottom - m};
        m_c[1] = {m_right - m / 2, m_bottom - m};
        m_c[2] = {m_right - m / 2, m_top + m};
        m_c[3] = {m_left + m / 2, m_top + m};
        std::memcpy(m_cPre, m_c, sizeof m_c);
        return;
    }
    LONG h = kMinLong, l = kMinLong, n = kMaxLong, o = kMaxLong;
    bool any = false;
    for (int k : {2, 3}) {
        const auto& arr = m_EdgePoints[k];
        const LONG hi = std::min<LONG>(m_right, static_cast<LONG>(arr.size()) - 1);
        for (LONG x = std::max<LONG>(m_left, 0); x <= hi; ++x) {
            const LONG y = arr[static_cast<std::size_t>(x)];
            if (y == -1) continue;
            any = true;
            const LONG hv = clampWide((static_cast<__int128>(a) * y - static_cast<__int128>(x) * b) / a);
            const LONG lv = clampWide((static_cast<__int128>(b) * y + static_cast<__int128>(x) * a) / b);
            h = std::max(h, hv);
            n = std::min(n, hv);
            l = std::max(l, lv);
            o = std::min(o, lv);
        }
    }
    if (!any) h = l = n = o = 0;
    const tagSLANTPOINT p0 = calc_cross_point(a, b, h, o);
    const tagSLANTPOINT p1 = calc_cross_point(a, b, h, l);
    const tagSLANTPOINT p2 = calc_cross_point(a, b, n, l);
    const tagSLANTPOINT p3 = calc_cross_point(a, b, n, o);
    m_c[0] = {p0.x, p0.y};
    m_c[1] = {p1.x, p1.y};
    m_c[2] = {p2.x, p2.y};
    m_c[3] = {p3.x, p3.y};
    std::memcpy(m_cPre, m_c, sizeof m_c);

    const LONG len = static_cast<LONG>(narrowSqrt(clampWide(static_cast<__int128>(a) * a + static_cast<__int128>(b) * b)));
    if (len <= 0) return;
    auto q = [len](LONG f, LONG v) { return clampWide(static_cast<__int128>(f) * v / len); };
    if (a > b) {
        m_c[0].x += q(2 * m, b) + q(m, a);
        m_c[0].y += -q(2 * m, a) + q(m, b);
        m_c[1].x += q(2 * m, b) - q(m, a);
        m_c[1].y += -q(2 * m, a) - q(m, b);
        m_c[2].x += -q(m, b) - q(m, a);
        m_c[2].y += q(m, a) - q(m, b);
        m_c[3].x += -q(m, b) + q(m, a);
        m_c[3].y += q(m, a) + q(m, b);
    } else {
        m_c[0].x += q(m, a) + q(m, b);
        m_c[0].y += q(m, b) + q(m, a);
        m_c[1].x += -q(2 * m, a) + q(m, b);
        m_c[1].y += -q(2 * m, b) + q(m, a);
        m_c[2].x += -q(2 * m, a) - q(m, b);
        m_c[2].y += -q(2 * m, b) + q(m, a);
        m_c[3].x += q(m, a) - q(m, b);
        m_c[3].y += q(m, b) + q(m, a);
    }
}

void CDetectSize::denormalizeResult() {
    const LONG xdpi = m_Page.xdpi, ydpi = m_Page.ydpi;
    if (xdpi <= 0 || ydpi <= 0) return;
    if (xdpi > ydpi) {
        for (auto& c : m_c) c.x = mulDiv(xdpi, c.x, ydpi);
        m_dx = mulDiv(xdpi, m_dx, ydpi);
    } else if (xdpi < ydpi) {
        for (auto& c : m_c) c.y = mulDiv(ydpi, c.y, xdpi);
        m_dy = mulDiv(ydpi, m_dy, xdpi);
    }
}

void CDetectSize::setResult(tagDETECTSIZERESULT* out) {
    out->dx = m_dx;
    out->dy = m_dy;
    for (int k = 0; k < 4; ++k) {
        out->p[k].x = m_c[k].x;
        out->p[k].y = m_c[k].y;
    }
    out->left = std::max<LONG>(m_c[0].x, 0);
    out->top = std::max<LONG>(m_c[3].y, 0);
    out->right = std::min<LONG>(m_Page.width, m_c[2].x);
    out->bottom = std::min<LONG>(m_c[1].y, lineCount());
}

bool CDetectSize::checkResult(const tagDETECTSIZERESULT& r) const {
    const bool quarter = r.dx < r.dy;
    const tagDETECTSIZEPOINT lt = quarter ? r.p[0] : r.p[3];
    const tagDETECTSIZEPOINT rt = quarter ? r.p[3] : r.p[2];
    const tagDETECTSIZEPOINT lb = quarter ? r.p[1] : r.p[0];
    const tagDETECTSIZEPOINT rb = quarter ? r.p[2] : r.p[1];
    if (lt.y > lb.y || rt.y > rb.y || lt.x > rt.x || lb.x > rb.x) return false;

    // The top edge must follow the polyline through the corners found
    // before the margin move, within a centimetre in most columns.
    const auto& a2 = m_EdgePoints[2];
    const LONG first = firstValid(a2), last = lastValid(a2);
    const LONG total = (first >= 0) ? last - first : 0;
    LONG bad = 0;
    const tagDETECTSIZEPOINT P0 = m_cPre[0], P1 = m_cPre[3], P2 = m_cPre[2];
    for (LONG k = first; first >= 0 && k < last; ++k) {
        LONG y;
        if (k == P1.x)
            y = P1.y;
        else if (P1.x < k)
            y = lineY(k, P1.x, P1.y, P2.x, P2.y, P1.y);
        else
            y = lineY(k, P0.x, P0.y, P1.x, P1.y, P1.y);
        if (absLong(clampWide(static_cast<__int128>(y) - a2[static_cast<std::size_t>(k)])) > m_cm) ++bad;
    }
    if (!(bad < total / 2)) return false;

    const tagDETECTSIZEPARAM& q = m_Param;
    if (q.ref1x >= 0 && q.ref1y >= 0 && q.ref2x >= 0 && q.ref2y >= 0) {
        auto onEdge = [&](LONG X, LONG Y) {
            const LONG y = r.p[3].x < X ? lineY(X, r.p[3].x, r.p[3].y, r.p[2].x, r.p[2].y, r.p[3].y)
                                        : lineY(X, r.p[0].x, r.p[0].y, r.p[3].x, r.p[3].y, r.p[3].y);
            return absLong(clampWide(static_cast<__int128>(Y) - y)) <= m_cm;
        };
        if (!onEdge(q.ref1x, q.ref1y) && !onEdge(q.ref2x, q.ref2y)) return false;
    }
    if (q.docLength != 0 &&
        q.docLength > clampWide(static_cast<__int128>(lineCount()) - q.topMargin - distance()))
        return false;
    return true;
}

void CDetectSize::setDefaultResult(tagDETECTSIZERESULT* out) const {
    const LONG width = m_Page.width;
    LONG left = m_Param.leftMargin;
    LONG top = m_Param.topMargin;
    LONG right = clampWide(static_cast<__int128>(width) - m_Param.rightMargin);
    const LONG bottom = lineCount();
    // Margins that leave no room on the page give an empty rectangle on
    // the page's edge, never an inverted one.
    if (left < 0) left = 0;
    if (left > width) left = width;
    if (top < 0) top = 0;
    if (top > bottom) top = bottom;
    if (right < 0) right = width - left;
    if (right < left) right = left;
    out->dx = 1;
    out->dy = 0;
    out->left = left;
    out->top = top;
    out->right = right;
    out->bottom = bottom;
    out->p[0] = {left, bottom};
    out->p[1] = {right, bottom};
    out->p[2] = {right, top};
    out->p[3] = {left, top};
}

HRESULT CDetectSize::getResult(tagDETECTSIZERESULT* out, tagDETECTSIZEPARAM* param) {
    if (param) {
        m_Param.docWidth = param->docWidth;
        m_Param.docLength = param->docLength;
        m_Param.bottomMargin = param->bottomMargin;
        m_Param.topMargin = param->topMargin;
        m_Param.leftMargin = param->leftMargin;
        m_Param.rightMargin = param->rightMargin;
    }
    if (!out) return 0;
    if (!m_bReady) {
        // No page was set up: only the default rectangle can be given.
        setDefaultResult(out);
        return 0;
    }
    m_bResultDone = true;
    prepareEdges();
    calcSlant();
    calcBoundingBox();
    calcCorners();
    denormalizeResult();
    setResult(out);
    if (!checkResult(*out)) setDefaultResult(out);
    return 0;
}

HRESULT CDetectSize::detect(const CImg::tagIMGSET& image, tagDETECTSIZERESULT* out, tagDETECTSIZEPARAM* param) {
    if (!out || out->size != sizeof(tagDETECTSIZERESULT)) return Zel::kHrBadArg;
    HRESULT r = init(image, param);
    if (r != 0) return r;
    CImg::tagIMGSET whole = image;
    if ((r = pieceFirst(whole)) != 0) return r;
    CImg::tagIMGSET empty{};
    if ((r = pieceLast(empty)) != 0) return r;
    return getResult(out, param);
}
