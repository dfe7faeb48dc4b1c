// The resolution reducer of the colour detector and its colour-fringe filter.
//
// CZelResCon reduces 8-bit pixel-interleaved RGB lines to a lower resolution
// by averaging blocks of pixels; the block borders come from spread-count
// tables (one entry per input pixel and per input line; a non-zero entry
// closes an output pixel or line; MakeSpreadCountTable). CZelResCon2 puts a colour-fringe filter in
// front of it: CStoreLine keeps a sliding window of 2n + 1 lines across the
// page's bands and hands out the window's middle line, in which a coloured
// pixel with a dark pixel n lines above or below takes the fill colour.
// CLineIterator walks the lines one band makes ready.
//
// Bands belong to the caller: while a band call runs the window points into
// the band, and before the call returns the lines the window still needs are
// copied into a fixed pool of 2n + 1 lines.
//
// Errors are thrown as plain ints (-1 bad parameter or a page too small to
// reduce, -2 out of memory, -4 a band that does not fit the page); the
// detector's entry point returns them. Everything runs on the filter thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "ZelIp/ReduceMoireFilter.h"
#include "ZelIp/ZelTypes.h"

class CZelResCon {
public:
    CZelResCon();
    virtual ~CZelResCon();
    CZelResCon(const CZelResCon&) = delete;
    CZelResCon& operator=(const CZelResCon&) = delete;

    // Output W = width * outXres / xres, H = height * outYres / yres. Throws
    // -2 for a width or height of 0, -1 for a resolution that is not
    // positive or a reduced W or H of 0, -2 for a page or reduced copy
    // beyond any scanner's (over 2^20 pixels or lines, over 256 MiB).
    void init(Zel::LONG width, Zel::LONG height, Zel::LONG xres, Zel::LONG yres, Zel::LONG outXres,
              Zel::LONG outYres);
    // Adds one input line of `pixels` RGB pixels to the sums of the current
    // output line (pixels beyond the page width are ignored).
    void addLine(const Zel::BYTE* line, Zel::LONG pixels);
    // Adds every line of the band, without the fringe filter.
    virtual void piece(const ZELIMAGEINFO* band);
    // The caller's vector takes over the reduced pixels; out gets the record.
    void getResult(ZELIMAGEINFO* out, std::vector<Zel::BYTE>& pixels);

    const ZELIMAGEINFO& output() const { return m_Output; }
    // Output lines written so far.
    Zel::LONG linesDone() const { return m_OutLine; }

protected:
    // One input line through the reducer: its sums, and the output line it
    // closes. Lines past the page's height or the full output are dropped.
    void feedLine(const Zel::BYTE* line, Zel::LONG pixels);
    // Checks a band against the page (8-bit RGB, whole lines in its buffer);
    // throws -4 otherwise.
    void checkBand(const ZELIMAGEINFO* band) const;

    CZelShortArray m_ColumnTable;
    CZelShortArray m_LineTable;
    std::size_t m_LineCursor;
    std::vector<Zel::BYTE> m_Pixels;
    ZELIMAGEINFO m_Output;
    Zel::LONG m_OutLine;  // next output line
    Zel::LONG m_OutEnd;   // output lines in all
    Zel::LONG m_InWidth;
    Zel::LONG m_InHeight;
    Zel::LONG m_LinesFed;
    // Sums are 64-bit so that any block size averages correctly.
    std::vector<std::int64_t> m_Sums;
    std::vector<std::int64_t> m_Counts;
};

class CLineIterator;

class CStoreLine {
public:
    CStoreLine();
    ~CStoreLine();
    CStoreLine(const CStoreLine&) = delete;
    CStoreLine& operator=(const CStoreLine&) = delete;

    // The filter's settings (see CZelResCon2::setLineFilter).
    void setFilter(const Zel::BYTE* table, Zel::LONG windowHeight, Zel::BYTE dark, Zel::DWORD fill);

    // Work line and pool for the page; the window starts with n copies of
    // the band's first line. False (nothing kept) when memory runs out.
    bool initialize();
    // Takes the next band; an iterator over the lines it makes ready, or null
    // (no line ready; the window's lines are then already in the pool).
    CLineIterator* set_partialImage(const ZELIMAGEINFO* band);
    // Filters the window's middle line into the work line and moves the
    // window one line down the band.
    void calc();
    // Copies the window's lines into the pool, so no pointer into the
    // caller's band survives the band call.
    void end();

    const Zel::BYTE* currentLine() const { return m_pCurrent; }
    void clearCurrent() { m_pCurrent = nullptr; }
    bool windowFull() const { return static_cast<Zel::LONG>(m_Window.size()) >= m_lWindow; }
    Zel::LONG bandWidth() const { return m_input_image_info.lWidth; }
    bool started() const { return m_pWork != nullptr; }
    Zel::LONG lineBytes() const { return m_lLineBytes; }
    Zel::LONG lineWidth() const { return m_lLineWidth; }

private:
    bool coloured(const Zel::BYTE* p) const;
    bool dark(const Zel::BYTE* p) const;
    void appendBandLine();

    const Zel::BYTE* m_pTable;
    Zel::LONG m_lWindow;  // 2n + 1
    Zel::BYTE m_Dark;
    Zel::DWORD m_Fill;
    std::unique_ptr<Zel::BYTE[]> m_pWork;
    const Zel::BYTE* m_pCurrent;
    ZELIMAGEINFO m_input_image_info;
    const Zel::BYTE* m_pBandEnd;
    Zel::LONG m_lPoolCapacity;
    Zel::LONG m_lPoolCounter;
    Zel::LONG m_lPoolFilled;
    std::unique_ptr<Zel::BYTE*[]> m_pSlots;
    std::deque<const Zel::BYTE*> m_Window;  // oldest first
    std::unique_ptr<Zel::BYTE[]> m_pPool;
    Zel::LONG m_lLineBytes;  // lSync of the page's first band
    Zel::LONG m_lLineWidth;  // lWidth of the page's first band
};

class CLineIterator {
public:
    explicit CLineIterator(CStoreLine& store);
    // True while there is a current line; at the end the window goes into
    // the pool first.
    bool hasLine();
    void next();
    const Zel::BYTE* getLine() const { return m_Store.currentLine(); }
    Zel::LONG getWidth() const { return m_Store.bandWidth(); }

private:
    CStoreLine& m_Store;
};

class CZelResCon2 : public CZelResCon {
public:
    CZelResCon2();
    ~CZelResCon2() override;

    // Window height 2n + 1 (5 for n 0; a window that cannot fill within the
    // page's height hands out no line), dark level (50 for 0), fill colour
    // (byte 0 of a pixel = bits 0-7, byte 1 = bits 8-15, byte 2 = 16-23).
    // The table (256 bytes, the caller's) says which pixels are coloured.
    void setLineFilter(const Zel::BYTE* table, Zel::LONG n, Zel::BYTE dark, Zel::DWORD fill);
    // The band's lines through the fringe filter into the reducer.
    void piece(const ZELIMAGEINFO* band) override;

private:
    Zel::LONG m_lHalf;  // n
    CStoreLine m_Store;
};

// Whole-image fringe filter: window 5, dark level 50, fill black, with the
// detector's preset table 2. 0, -1 for a null image, or a raised error code.
int RemoveColorFringe(ZELIMAGEINFO* image);
