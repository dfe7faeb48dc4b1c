#include "ZelIp/EdgeFilterOld.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;

namespace {

// Response table for e from -1024 to 1023 and a clamp table wide enough for
// every c + T[e] (c 0..255, |T[e]| <= 1020).
std::int32_t g_Response[2048];
BYTE g_ClampBlock[4096];
const std::int32_t* const T = g_Response + 1024;
const BYTE* const kClamp = g_ClampBlock + 2048;

int absv(int v) { return v < 0 ? -v : v; }

// Page in progress.
struct OldPage {
    bool active = false;
    LONG type = 0;
    LONG width = 0;      // bytes filtered per plane line
    LONG planes = 1;     // 1 or 3
    bool sharePlane = false;  // filter plane 0 only, copy it into the others
    bool held = false;   // a line waits for its lower neighbour
    bool havePrev = false;
    std::unique_ptr<BYTE[]> work;
    BYTE* prev[3] = {};
    BYTE* cur[3] = {};
    BYTE* next[3] = {};
};
OldPage g_Page;

void endPage() {
    g_Page.work.reset();
    g_Page.active = false;
    g_Page.held = false;
    g_Page.havePrev = false;
}

LONG strideOf(const ZELIMAGEINFO* r) { return r->lSpp == 3 ? 3 * r->lSync : r->lSync; }

BYTE* planeLine(const ZELIMAGEINFO* r, LONG y, LONG p) {
    return r->lpImage + (r->lYpos + y) * strideOf(r) + p * r->lSync + r->lXpos;
}

// The record holds lines lYpos .. lYpos + n - 1 of 'planes' planes of
// 'width' bytes from byte lXpos on. Overflow-safe.
bool holds(const ZELIMAGEINFO* r, LONG n, LONG width, LONG planes) {
    if (n <= 0) return true;
    if (!r || !r->lpImage || r->lBps != 8 || r->lSpp != planes) return false;
    constexpr LONG kMax = LONG(1) << 40;
    if (r->lXpos < 0 || r->lYpos < 0 || r->lXpos > kMax || r->lYpos > kMax || r->lSync > kMax || n > kMax)
        return false;
    if (r->lXpos + width > r->lSync) return false;
    const LONG stride = strideOf(r);
    const LONG lastLine = r->lYpos + n - 1;
    if (stride != 0 && lastLine > std::numeric_limits<LONG>::max() / 4 / stride) return false;
    const LONG end = lastLine * stride + (planes - 1) * r->lSync + r->lXpos + width;
    return r->tImageSize >= static_cast<DWORD>(end);
}

// One output line: cur with prev above and next below.
void filterLine(BYTE* out, const BYTE* up, const BYTE* c, const BYTE* dn, LONG w, LONG type) {
    if (type < 1 || type > 5 || type == 2 || w < 3) {
        std::memmove(out, c, static_cast<std::size_t>(w));
        return;
    }
    const BYTE first = c[0], lastSample = c[w - 1];
    if (type == 1) {
        for (LONG x = 1; x < w - 1; ++x) {
            const int e = up[x - 1] + up[x + 1] + dn[x - 1] + dn[x + 1] - 4 * c[x];
            out[x] = kClamp[c[x] + T[e]];
        }
    } else {
        for (LONG x = 1; x < w - 1; ++x) {
            const int e = 4 * c[x] - (c[x - 1] + c[x + 1] + up[x] + dn[x]);
            out[x] = kClamp[c[x] + T[e]];
        }
    }
    out[0] = first;
    out[w - 1] = lastSample;
}

// Writes the held line (page line with prev above and next below, or copied
// when it is the page's first or last line) into destination line o.
void emitHeld(ZELIMAGEINFO* dst, LONG o, bool lastOfPage) {
    OldPage& pg = g_Page;
    const LONG filtered = pg.sharePlane ? 1 : pg.planes;
    for (LONG p = 0; p < filtered; ++p) {
        BYTE* out = planeLine(dst, o, p);
        if (!pg.havePrev || lastOfPage)
            std::memmove(out, pg.cur[p], static_cast<std::size_t>(pg.width));
        else
            filterLine(out, pg.prev[p], pg.cur[p], pg.next[p], pg.width, pg.type);
    }
    if (pg.sharePlane)
        for (LONG p = 1; p < pg.planes; ++p)
            std::memmove(planeLine(dst, o, p), planeLine(dst, o, 0), static_cast<std::size_t>(pg.width));
}

// Runs the n source lines of a strip through the one-line delay; returns the
// destination lines written.
LONG runStrip(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, LONG n) {
    OldPage& pg = g_Page;
    const LONG filtered = pg.sharePlane ? 1 : pg.planes;
    LONG o = 0;
    for (LONG k = 0; k < n; ++k) {
        // The source line is copied before any destination line is written,
        // so the destination may be the source's own buffer.
        for (LONG p = 0; p < filtered; ++p)
            std::memcpy(pg.next[p], planeLine(src, k, p), static_cast<std::size_t>(pg.width));
        if (pg.held) emitHeld(dst, o++, false);
        for (LONG p = 0; p < filtered; ++p) {
            BYTE* old = pg.prev[p];
            pg.prev[p] = pg.cur[p];
            pg.cur[p] = pg.next[p];
            pg.next[p] = old;
        }
        pg.havePrev = pg.held;
        pg.held = true;
    }
    return o;
}

bool sameFormat(const ZELIMAGEINFO* src) {
    return src->lWidth == g_Page.width && src->lSpp == g_Page.planes && src->lBps == 8 &&
           ((src->dwRGBOrder & 2) != 0) == g_Page.sharePlane;
}

// Starts a page from a strip of at least 2 lines: checks, work area, tables.
bool startPage(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, LONG type, LONG dstLines) {
    endPage();
    if (!src || !dst || src->lBps != 8 || (src->lSpp != 1 && src->lSpp != 3) || src->lHeight < 2 ||
        src->lWidth < 1)
        return false;
    const LONG planes = src->lSpp;
    if (!holds(src, src->lHeight, src->lWidth, planes) || !holds(dst, dstLines, src->lWidth, planes)) return false;
    // Three lines (above, own, below) of each plane.
    g_Page.work.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(9 * src->lWidth)]);
    if (!g_Page.work) return false;
    std::memset(g_Page.work.get(), 0, static_cast<std::size_t>(9 * src->lWidth));
    for (int p = 0; p < 3; ++p) {
        g_Page.prev[p] = g_Page.work.get() + (3 * p) * src->lWidth;
        g_Page.cur[p] = g_Page.prev[p] + src->lWidth;
        g_Page.next[p] = g_Page.cur[p] + src->lWidth;
    }
    g_Page.type = type;
    g_Page.width = src->lWidth;
    g_Page.planes = planes;
    g_Page.sharePlane = planes == 3 && (src->dwRGBOrder & 2) != 0;
    g_Page.active = true;
    MakeEdgeTables(type);
    return true;
}

}  // namespace

void MakeEdgeTables(LONG type) {
    for (int v = -2048; v < 2048; ++v) g_ClampBlock[v + 2048] = static_cast<BYTE>(std::min(255, std::max(0, v)));
    for (int i = -1024; i < 1024; ++i) {
        int t = 0;
        switch (type) {
            case 1: t = i / 16; break;
            case 3: t = absv(i) > 255 ? i / 8 : absv(i) > 128 ? i / 16 : 0; break;
            case 4: t = absv(i) > 255 ? i / 2 : absv(i) > 128 ? i / 4 : 0; break;
            case 5: t = absv(i) > 192 ? i : absv(i) > 64 ? i / 2 : 0; break;
            default: t = 0; break;
        }
        g_Response[i + 1024] = t;
    }
}

int EdgeFilterOldFirst(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, LONG type) {
    if (!src || !startPage(dst, src, type, src->lHeight - 1)) return -1;
    runStrip(dst, src, src->lHeight);
    return 0;
}

int EdgeFilterOldMiddle(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, LONG) {
    if (!g_Page.active || !src || !dst || src->lHeight < 0) return -1;
    const LONG h = src->lHeight;
    if (h > 0 && (!sameFormat(src) || !holds(src, h, g_Page.width, g_Page.planes) ||
                  !holds(dst, h, g_Page.width, g_Page.planes)))
        return -1;
    runStrip(dst, src, h);
    return 0;
}

int EdgeFilterOldLast(ZELIMAGEINFO* dst, ZELIMAGEINFO* src) {
    if (!g_Page.active || !dst) return -1;
    const LONG h = src && src->lHeight > 0 ? src->lHeight : 0;
    if (h > 0 && (!sameFormat(src) || !holds(src, h, g_Page.width, g_Page.planes))) return -1;
    if (!holds(dst, h + 1, g_Page.width, g_Page.planes)) return -1;
    const LONG o = runStrip(dst, src, h);
    emitHeld(dst, o, true);
    endPage();
    return 0;
}

int EdgeFilterOldImage(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, LONG type) {
    if (!src || !startPage(dst, src, type, src->lHeight)) return -1;
    const LONG o = runStrip(dst, src, src->lHeight);
    emitHeld(dst, o, true);
    endPage();
    return 0;
}

void ClearEdgeInfo(tagEDGEINFO* info) {
    if (!info) return;
    const DWORD size = std::min<DWORD>(info->cbSize, sizeof(tagEDGEINFO));
    if (size > sizeof info->cbSize)
        std::memset(reinterpret_cast<BYTE*>(info) + sizeof info->cbSize, 0, size - sizeof info->cbSize);
}

void InitEdgeInfo(tagEDGEINFO* info) {
    if (!info) return;
    ClearEdgeInfo(info);
    if (info->cbSize >= offsetof(tagEDGEINFO, lines)) info->level = 1;
}
