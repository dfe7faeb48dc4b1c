// Colour detection: whether a scanned colour page holds real colour or only
// gray with colour fringes.
//
// The page's bands are reduced to a small copy (75 dpi by default) behind a
// colour-fringe filter (ZelIp/detect/ResCon2.h). On that copy the detector
// counts runs of colour lines: lines holding enough short runs of pixels
// whose channels spread wider than a tone-dependent threshold, in the line
// and in the line above. The page is colour when the count reaches a
// threshold.
//
// DetectColor drives one CDetectColor through tagDETECTCOLORINFO:
//   0 create: make a detector from the record; handle = the detector.
//   1, 2 band: add the band (band and handle needed).
//   3 last: add the band (may be null), then write count and bIsColor.
//   4 destroy: delete the detector in handle (if any); handle = null.
//   5 whole image: add the image, then the result as for 3.
// Returns 0; -1 null record or a page too small to reduce; -2 out of memory;
// -4 bad cbSize or command, missing band or handle, or a band that is not
// 8-bit pixel-interleaved RGB of the page's geometry; -7 the detector has
// already given its result. A failed band command (1, 2, 3, 5) deletes the
// detector and clears handle; so does an allocation exception, which passes
// on to the caller. A bad cbSize or an unknown command changes nothing in
// the record: a detector in it stays there for command 4. The library's last-error value is never touched.
//
// Records of cbSize 384 are read and written only within their 384 bytes
// (the fringe filter and reduced resolutions keep their defaults); a record
// of cbSize 4 holds no command and is accepted with nothing done.
#pragma once

#include <cstddef>
#include <vector>

#include "ZelIp/ZelTypes.h"

class CDetectColor;
class CZelResCon2;

struct tagDETECTCOLORINFO {
    Zel::DWORD cbSize;          // 432 (384 and 4 accepted)
    Zel::BOOL bIsColor;         // result: 1 colour, 0 not
    Zel::UINT bIsColorHigh;     // left alone
    Zel::DWORD count;           // result: colour-line runs
    CDetectColor* handle;       // the detector, null when none
    Zel::DWORD command;         // 0..5, see above
    Zel::LONG width;            // pixels per line
    Zel::LONG height;           // lines of the page
    Zel::LONG xres;             // dpi
    Zel::LONG yres;             // dpi
    Zel::LONG mode;             // 1 explicit, 2 presets, 3 caller's table
    Zel::DWORD lineRun;         // mode 1
    Zel::DWORD pixelRun;        // mode 1
    Zel::DWORD hitsPerLine;     // mode 1
    Zel::BYTE table[256];       // modes 1 and 3: tone table
    Zel::DWORD reserved360;
    Zel::LONG sensitivity;      // mode 2: preset table 1, 2 or 3
    Zel::DWORD intensity;       // modes 2 and 3: colour-line threshold
    Zel::DWORD reserved384;
    Zel::LONG windowHalf;       // fringe window half height (0: 2)
    Zel::DWORD darkLevel;       // low byte: dark level (0: 50)
    Zel::DWORD fillColor;       // fringe fill colour
    Zel::LONG reducedXres;      // 0: 75, written back
    Zel::LONG reducedYres;      // 0: 75, written back
};
static_assert(sizeof(tagDETECTCOLORINFO) == 432, "tagDETECTCOLORINFO is 432 bytes");
static_assert(offsetof(tagDETECTCOLORINFO, handle) == 24 && offsetof(tagDETECTCOLORINFO, command) == 32 &&
                  offsetof(tagDETECTCOLORINFO, mode) == 72 && offsetof(tagDETECTCOLORINFO, table) == 104 &&
                  offsetof(tagDETECTCOLORINFO, sensitivity) == 368 &&
                  offsetof(tagDETECTCOLORINFO, intensity) == 376 &&
                  offsetof(tagDETECTCOLORINFO, windowHalf) == 392 &&
                  offsetof(tagDETECTCOLORINFO, fillColor) == 408 &&
                  offsetof(tagDETECTCOLORINFO, reducedYres) == 424,
              "tagDETECTCOLORINFO layout");

int DetectColor(ZELIMAGEINFO* band, tagDETECTCOLORINFO* info);

class CDetectColor {
public:
    CDetectColor();
    virtual ~CDetectColor();
    CDetectColor(const CDetectColor&) = delete;
    CDetectColor& operator=(const CDetectColor&) = delete;

    // Preset tone table 1, 2 or 3 (256 entries; any other value gives 2).
    static const Zel::BYTE* presetTable(int which);

    // Makes the reducer and takes the settings; zero reduced resolutions
    // become 75 and are written back. Throws -2 / -1 (see the reducer).
    void init(tagDETECTCOLORINFO* info);
    // Adds a band; -7 when the result has been given.
    void piece(const ZELIMAGEINFO* band);
    // Adds the band (null: none), then the result into the record.
    void last(const ZELIMAGEINFO* band, tagDETECTCOLORINFO* info);
    void finish(tagDETECTCOLORINFO* info);

    bool isColorPixel(const Zel::BYTE* pixel) const;
    // Line y >= 1 of the reduced image, judged with the line above.
    bool isColorLine(Zel::LONG y) const;
    Zel::DWORD countColorLines() const;
    // The same pass, painting every fourth pixel of each counted line red.
    Zel::DWORD countColorLinesMarked();

    // Settings and state, readable for the caller's checks.
    Zel::DWORD lineRun() const { return m_lineRun; }
    Zel::DWORD pixelRun() const { return m_pixelRun; }
    Zel::DWORD hitsPerLine() const { return m_hitsPerLine; }
    Zel::DWORD threshold() const { return m_threshold; }
    const Zel::BYTE* table() const { return m_table; }
    const ZELIMAGEINFO& reduced() const { return m_reducedInfo; }
    bool hasReducer() const { return m_reducer != nullptr; }

private:
    Zel::DWORD m_lineRun;
    Zel::DWORD m_pixelRun;
    Zel::DWORD m_hitsPerLine;
    Zel::DWORD m_count;
    Zel::DWORD m_threshold;
    Zel::BYTE m_table[256];
    std::vector<Zel::BYTE> m_reducedPixels;
    ZELIMAGEINFO m_reducedInfo;
    CZelResCon2* m_reducer;
};
