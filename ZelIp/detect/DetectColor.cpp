/*
 * Decides whether a page holds real colour, working band by band under the commands of one record.
 * DetectColor settles the record's size and runCommand turns the command into calls on a
 * CDetectColor, which the caller's record owns through its handle between calls. Bands go straight
 * into the reducer; nothing is judged until the last call fetches the reduced image, counts runs
 * of colour lines on it and compares the count with the threshold. Create must come first, and a
 * detector gives one result. Errors travel as thrown ints and become return codes in runCommand.
 */
#include "ZelIp/detect/DetectColor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ZelIp/detect/ColorPresets.h"
#include "ZelIp/detect/ResCon2.h"

using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;

namespace {

void deleteDetector(tagDETECTCOLORINFO* info) {
    delete info->handle;
    info->handle = nullptr;
}

// The command on the full 432-byte layout.
int runCommand(ZELIMAGEINFO* band, tagDETECTCOLORINFO* info) {
    // An unknown command leaves the record alone: a detector in it stays
    // the caller's, to be destroyed with command 4.
    if (info->command > 5) return -4;
    // Handled before the handle and band checks, so destroying needs no band and a null handle
    // also returns 0.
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
            // The destructor frees the reducer if init had already made it; the record gets a
            // handle only after init succeeds.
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
    // Success leaves the detector alive even after commands 3 and 5, so the caller still has to
    // send command 4.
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
    // The destructor copies back on every way out, exceptions included, so a handle set or cleared
    // in the copy reaches the caller. It must be declared after full, so that it runs while full
    // still exists.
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
    std::memcpy(m_table, DetectColorPresetTable(2), sizeof m_table);
}

CDetectColor::~CDetectColor() { delete m_reducer; }

const BYTE* CDetectColor::presetTable(int which) { return DetectColorPresetTable(which); }

void CDetectColor::init(tagDETECTCOLORINFO* info) {
    m_reducer = new (std::nothrow) CZelResCon2();
    if (!m_reducer) throw -2;
    if (info->reducedXres == 0) info->reducedXres = 75;
    if (info->reducedYres == 0) info->reducedYres = 75;
    m_reducer->init(info->width, info->height, info->xres, info->yres, info->reducedXres, info->reducedYres);
    // Modes 2 and 3 keep the constructor's run lengths (5 lines, 2 pixels, 1 hit), while mode 1
    // keeps its threshold of 2. Any other mode keeps all the defaults, preset table 2 included.
    switch (info->mode) {
        case 1:
            m_lineRun = info->lineRun;
            m_pixelRun = info->pixelRun;
            m_hitsPerLine = info->hitsPerLine;
            std::memcpy(m_table, info->table, sizeof m_table);
            break;
        case 2:
            std::memcpy(m_table, DetectColorPresetTable(info->sensitivity == 1 ? 1 : info->sensitivity == 3 ? 3 : 2),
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
    // The marking pass paints the reduced image before finish counts it again, so the reported
    // count is taken from the marked pixels.
    m_reducer->getResult(&m_reducedInfo, m_reducedPixels);
    countColorLinesMarked();
    finish(info);
}

void CDetectColor::finish(tagDETECTCOLORINFO* info) {
    delete m_reducer;
    // The null reducer is what makes a later piece or last throw -7.
    m_reducer = nullptr;
    m_count = countColorLines();
    info->count = m_count;
    info->bIsColor = m_count >= m_threshold ? 1 : 0;
}

bool CDetectColor::isColorPixel(const BYTE* p) const {
    const int mx = std::max({p[0], p[1], p[2]});
    const int mn = std::min({p[0], p[1], p[2]});
    // The brightest channel picks the limit and the spread must exceed it: with an entry of 40 at
    // 200, pixel (200, 150, 170) spreads 50 and passes, while a spread of exactly 40 fails.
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
            // Restarting keeps hits from overlapping: with a pixel run of 2, five colour pixels in
            // a row give 2 hits.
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
            // A long coloured area counts once per full run: with a line run of 5, 12 colour lines
            // in a row count 2, and the last 2 add nothing.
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
            // Line y has been judged by now, but it is the line above for y + 1, so the paint can
            // affect the next test.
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
