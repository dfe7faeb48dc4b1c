#include "ZelIp/detect/DetectColor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ZelIp/detect/ResCon2.h"

using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;

namespace {

// A tone table: t[i] = i up to `identityEnd`, then stretches given by their
// last index and value.
struct Stretch {
    int last;
    int value;
};

struct ToneTable {
    BYTE t[256];
    template <std::size_t N>
    ToneTable(int identityEnd, const Stretch (&s)[N]) {
        int i = 0;
        for (; i <= identityEnd; ++i) t[i] = static_cast<BYTE>(i);
        for (const Stretch& st : s)
            for (; i <= st.last; ++i) t[i] = static_cast<BYTE>(st.value);
    }
};

const Stretch kTable1[] = {{61, 55},  {62, 49},  {63, 44},  {64, 40},  {65, 37},  {66, 35},  {67, 33},
                           {68, 31},  {69, 29},  {70, 28},  {71, 27},  {72, 26},  {74, 25},  {75, 24},
                           {77, 23},  {80, 22},  {83, 21},  {87, 20},  {95, 19},  {152, 18}, {174, 19},
                           {192, 20}, {210, 21}, {227, 22}, {243, 23}, {255, 24}};
const Stretch kTable2[] = {{61, 60},  {62, 54},  {63, 49},  {64, 45},  {65, 42},  {66, 40},  {67, 38},  {68, 36},
                           {69, 35},  {70, 34},  {71, 33},  {72, 32},  {74, 31},  {75, 30},  {78, 29},  {81, 28},
                           {88, 27},  {109, 26}, {123, 27}, {133, 28}, {142, 29}, {150, 30}, {159, 31}, {166, 32},
                           {174, 33}, {182, 34}, {189, 35}, {197, 36}, {204, 37}, {211, 38}, {218, 39}, {225, 40},
                           {233, 41}, {240, 42}, {247, 43}, {254, 44}, {255, 45}};
const Stretch kTable3[] = {{63, 57},  {64, 53},  {65, 51},  {66, 48},  {67, 47},  {68, 45},  {69, 44},  {70, 43},
                           {71, 42},  {73, 41},  {75, 40},  {79, 39},  {95, 38},  {102, 39}, {108, 40}, {113, 41},
                           {118, 42}, {123, 43}, {127, 44}, {131, 45}, {136, 46}, {140, 47}, {144, 48}, {148, 49},
                           {152, 50}, {156, 51}, {160, 52}, {164, 53}, {168, 54}, {171, 55}, {175, 56}, {179, 57},
                           {183, 58}, {187, 59}, {190, 60}, {194, 61}, {198, 62}, {202, 63}, {205, 64}, {209, 65},
                           {213, 66}, {217, 67}, {220, 68}, {224, 69}, {228, 70}, {231, 71}, {235, 72}, {239, 73},
                           {242, 74}, {246, 75}, {250, 76}, {253, 77}, {255, 78}};

const ToneTable& preset(int which) {
    static const ToneTable t1(60, kTable1), t2(60, kTable2), t3(62, kTable3);
    return which == 1 ? t1 : which == 3 ? t3 : t2;
}

void deleteDetector(tagDETECTCOLORINFO* info) {
    delete info->handle;
    info->handle = nullptr;
}

// The command on the full 432-byte layout.
int runCommand(ZELIMAGEINFO* band, tagDETECTCOLORINFO* info) {
    // An unknown command leaves the record alone: a detector in it stays
    // the caller's, to be destroyed with command 4.
    if (info->command > 5) return -4;
    if (info->command == 4) {
        deleteDetector(info);
        return 0;
    }
    if (info->command == 0) {
        CDetectColor* d = new (std::nothrow) CDetectColor();
        if (!d) return -2;
        try {
            d->init(info);
        } catch (int code) {
            delete d;
            info->handle = nullptr;
            return code;
        } catch (...) {
            delete d;
            info->handle = nullptr;
            throw;
        }
        info->handle = d;
        return 0;
    }
    CDetectColor* d = info->handle;
    if (!d) return -4;
    if (info->command != 3 && !band) {
        deleteDetector(info);
        return -4;
    }
    try {
        switch (info->command) {
            case 1:
            case 2:
                d->piece(band);
                break;
            case 3:
                d->last(band, info);
                break;
            default:  // 5
                d->piece(band);
                d->last(nullptr, info);
                break;
        }
    } catch (int code) {
        deleteDetector(info);
        return code;
    } catch (...) {
        deleteDetector(info);
        throw;
    }
    return 0;
}

}  // namespace

int DetectColor(ZELIMAGEINFO* band, tagDETECTCOLORINFO* info) {
    if (!info) return -1;
    const DWORD size = info->cbSize;
    if (size == sizeof(tagDETECTCOLORINFO)) return runCommand(band, info);
    if (size == 4) return 0;  // no room for a command: nothing to do
    // A record of another size is not read at all; whatever its handle
    // field holds stays as it was.
    if (size != 384) return -4;
    // A 384-byte record: work on a full copy, its later fields at their
    // defaults, and write back only the caller's bytes.
    tagDETECTCOLORINFO full;
    std::memset(&full, 0, sizeof full);
    std::memcpy(&full, info, size);
    struct WriteBack {
        tagDETECTCOLORINFO* to;
        const tagDETECTCOLORINFO* from;
        std::size_t n;
        ~WriteBack() { std::memcpy(to, from, n); }
    } back{info, &full, size};
    return runCommand(band, &full);
}

// ---- CDetectColor -----------------------------------------------------------------

CDetectColor::CDetectColor()
    : m_lineRun(5), m_pixelRun(2), m_hitsPerLine(1), m_count(0), m_threshold(2), m_reducedInfo(), m_reducer(nullptr) {
    std::memcpy(m_table, preset(2).t, sizeof m_table);
}

CDetectColor::~CDetectColor() { delete m_reducer; }

const BYTE* CDetectColor::presetTable(int which) { return preset(which).t; }

void CDetectColor::init(tagDETECTCOLORINFO* info) {
    m_reducer = new (std::nothrow) CZelResCon2();
    if (!m_reducer) throw -2;
    if (info->reducedXres == 0) info->reducedXres = 75;
    if (info->reducedYres == 0) info->reducedYres = 75;
    m_reducer->init(info->width, info->height, info->xres, info->yres, info->reducedXres, info->reducedYres);
    switch (info->mode) {
        case 1:
            m_lineRun = info->lineRun;
            m_pixelRun = info->pixelRun;
            m_hitsPerLine = info->hitsPerLine;
            std::memcpy(m_table, info->table, sizeof m_table);
            break;
        case 2:
            std::memcpy(m_table, preset(info->sensitivity == 1 ? 1 : info->sensitivity == 3 ? 3 : 2).t,
                        sizeof m_table);
            m_threshold = info->intensity == 1 ? 2 : info->intensity == 3 ? 16 : 8;
            break;
        case 3:
            std::memcpy(m_table, info->table, sizeof m_table);
            switch (info->intensity) {
                case 1: m_threshold = 1; break;
                case 3: m_threshold = 5; break;
                case 4: m_threshold = 8; break;
                case 5: m_threshold = 12; break;
                case 6: m_threshold = 16; break;
                case 7: m_threshold = 24; break;
                default: m_threshold = 2; break;
            }
            break;
        default:
            break;
    }
    // The filter reads the table as the mode left it (it is this object's).
    m_reducer->setLineFilter(m_table, info->windowHalf, static_cast<BYTE>(info->darkLevel & 0xFF),
                             info->fillColor);
}

void CDetectColor::piece(const ZELIMAGEINFO* band) {
    if (!m_reducer) throw -7;
    m_reducer->piece(band);
}

void CDetectColor::last(const ZELIMAGEINFO* band, tagDETECTCOLORINFO* info) {
    if (!m_reducer) throw -7;
    if (band) m_reducer->piece(band);
    m_reducer->getResult(&m_reducedInfo, m_reducedPixels);
    countColorLinesMarked();
    finish(info);
}

void CDetectColor::finish(tagDETECTCOLORINFO* info) {
    delete m_reducer;
    m_reducer = nullptr;
    m_count = countColorLines();
    info->count = m_count;
    info->bIsColor = m_count >= m_threshold ? 1 : 0;
}

bool CDetectColor::isColorPixel(const BYTE* p) const {
    const int mx = std::max({p[0], p[1], p[2]});
    const int mn = std::min({p[0], p[1], p[2]});
    return m_table[mx] < mx - mn;
}

bool CDetectColor::isColorLine(LONG y) const {
    const ZELIMAGEINFO& r = m_reducedInfo;
    if (!r.lpImage || y < 1 || y >= r.lHeight) return false;
    const BYTE* line = r.lpImage + y * r.lSync;
    const BYTE* above = line - r.lSync;
    DWORD run = 0, hits = 0;
    for (LONG x = 0; x < r.lWidth; ++x) {
        if (isColorPixel(line + 3 * x) && isColorPixel(above + 3 * x))
            ++run;
        else
            run = 0;
        if (run >= m_pixelRun) {
            ++hits;
            run = 0;
        }
    }
    return hits >= m_hitsPerLine;
}

DWORD CDetectColor::countColorLines() const {
    DWORD run = 0, count = 0;
    for (LONG y = 1; y < m_reducedInfo.lHeight; ++y) {
        run = isColorLine(y) ? run + 1 : 0;
        if (run >= m_lineRun) {
            ++count;
            run = 0;
        }
    }
    return count;
}

DWORD CDetectColor::countColorLinesMarked() {
    const ZELIMAGEINFO& r = m_reducedInfo;
    DWORD run = 0, count = 0;
    for (LONG y = 1; y < r.lHeight; ++y) {
        run = isColorLine(y) ? run + 1 : 0;
        if (run >= m_lineRun) {
            ++count;
            run = 0;
            BYTE* line = r.lpImage + y * r.lSync;
            for (LONG x = 0; x < r.lWidth; x += 4) {
                line[3 * x] = 255;
                line[3 * x + 1] = 0;
                line[3 * x + 2] = 0;
            }
        }
    }
    return count;
}
