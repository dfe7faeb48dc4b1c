// The binarizer family: the parameter record BFUNCINFO, the base class CBFunc
// and its subclasses.
//
// A binarizer turns lines of an 8-bit gray or 24-bit colour image into lines
// of a 1-bit image (set bit = black, most significant bit first). It is driven
// strip by strip; the state that matters across the strips of one page (lines
// done, carried threshold, error rows, line window) lives in the object and in
// the record. All of it runs on the filter thread only. The flat entry points
// that make and run them are in ZelIp/BFunc.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ZelIp/CZelIP.h"
#include "ZelIp/ZelTypes.h"

class CBFunc;

// Parameter record, an interface format. The full form is 40 bytes; the older
// 28-byte form ends before pBFunc and uses the process-wide binarizers.
struct BFUNCINFO {
    Zel::DWORD ulSize;             // 40, or 28 for the older form
    Zel::DWORD Method;             // binarizer kind (0..8, see CreateBFunc)
    std::int32_t nFirstThreshold;  // threshold of the first strip of a page
    std::int32_t nNextThreshold;   // threshold of later strips; written back
    std::int32_t nLines;           // lines done; 0 starts a page; written back
    std::uint8_t reserved[4];
    CBFunc* pBFunc;                // binarizer object (40-byte form only)
};
static_assert(sizeof(BFUNCINFO) == 40, "BFUNCINFO is 40 bytes");
static_assert(offsetof(BFUNCINFO, pBFunc) == 32, "BFUNCINFO layout");

constexpr Zel::DWORD kBFuncInfoSize = 40;
constexpr Zel::DWORD kBFuncInfoOldSize = 28;

// Method 0: fixed threshold on 8-bit gray; the base of every binarizer.
class CBFunc : public CZelIP {
public:
    CBFunc();
    ~CBFunc() override;

    // Binarizes the line at the source pointer into the line at the
    // destination pointer, then advances both pointers and counts the line.
    void ProcessLine() override;
    // ProcessLine once per line of the strip.
    void ProcessAll() override;

    virtual void SetDst(ZELIMAGEINFO* dst);
    virtual void SetSrc(ZELIMAGEINFO* src);
    virtual void SelectThreshold(BFUNCINFO* info);
    virtual void SetParam(BFUNCINFO* info);
    // SetDst, SetSrc, SetParam, TRUE. FALSE (nothing changed) when the images
    // are not an 8-bit one-sample source and a 1-bit destination whose
    // buffers hold the strip.
    virtual Zel::BOOL Prepare(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info);
    // One line with the current threshold and count; writes back like Run.
    // Returns the lines done, or -1 when the images are refused.
    virtual int RunOneLine(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info);
    // Prepare, ProcessAll, then nNextThreshold = threshold in use and nLines =
    // lines done. Returns the lines done, or -1 (record untouched) when
    // Prepare refuses the images.
    virtual int Run(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info);

    int Threshold() const { return m_nThreshold; }
    int LinesDone() const { return m_nLinesDone; }

protected:
    // True when dst and src describe buffers that hold the strip (src lines
    // lYpos .. lYpos + lHeight - 1 of srcBps x srcSpp samples, as many lines
    // of src lWidth 1-bit pixels from dst lYpos on) and the formats match.
    static bool StripFits(const ZELIMAGEINFO* dst, const ZELIMAGEINFO* src,
                          Zel::LONG srcBps, Zel::LONG srcSpp);

    // The fixed-threshold rule on one line (used by the median's first lines).
    void ThresholdLine(const Zel::BYTE* src, Zel::BYTE* dst, int t) const;
    // Advances the pointers by one line and counts it.
    void NextLine();
    // StripFits with the formats this binarizer takes.
    bool Fits(const ZELIMAGEINFO* dst, const ZELIMAGEINFO* src) const;

    // Samples per source pixel this binarizer takes (1 gray, 3 colour); 0
    // for the binarizers that take nothing.
    Zel::LONG m_lNeedSpp;

    Zel::BYTE* m_pSrcLine;       // current source line
    Zel::LONG m_lSrcStep;        // source lSync
    Zel::LONG m_lSrcLineBytes;   // one whole source line (3 planes when line-sequential)
    Zel::BYTE* m_pDstLine;       // current destination line
    Zel::LONG m_lDstStep;        // destination lSync
    int m_nThreshold;            // threshold in use
    int m_nFirstThreshold;       // copy of nFirstThreshold
    int m_nNextThreshold;        // copy of nNextThreshold
    Zel::LONG m_lWidth;          // source lWidth
    Zel::LONG m_lLines;          // lines still to do (source lHeight)
    int m_nLinesDone;            // lines done on this page
    Zel::DWORD m_dwRGBOrder;     // source dwRGBOrder
    Zel::LONG m_lXResolution;    // source resolutions
    Zel::LONG m_lYResolution;
};

// Method 1: two-dimensional error diffusion on 8-bit gray.
class CBFuncED : public CBFunc {
public:
    CBFuncED();
    ~CBFuncED() override;
    void ProcessLine() override;
    void ProcessAll() override;
    Zel::BOOL Prepare(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info) override;

    // Values v of the table of the line loop: -kDiffusionOffset ..
    // kDiffusionSpan - kDiffusionOffset - 1.
    static constexpr int kDiffusionOffset = 2048;
    static constexpr int kDiffusionSpan = 4096;

    // The carried error row, indices -2 .. Capacity() + 1.
    const std::int32_t* CarryRow() const { return m_carry.data() + 2; }
    Zel::LONG Capacity() const { return m_lCapacity; }

private:
    void Grow(Zel::LONG width, bool keep);
    void DiffuseLine();
    void DiffusePair();
    void FillTable(std::int32_t t);

    // The carried row, capacity + 4 entries (index 0 is -2). The working
    // row of the rule lives in registers in the one-pass line loop.
    std::vector<std::int32_t> m_carry;
    // What each value v decides for the threshold m_nTableThreshold.
    std::vector<std::int32_t> m_table;
    std::int32_t m_nTableThreshold;
    Zel::LONG m_lCapacity;
};

// One-dimensional error diffusion that no method number selects. Only sets
// bits: the output line must be clear beforehand.
class CBFuncEDOld : public CBFunc {
public:
    CBFuncEDOld() = default;
    ~CBFuncEDOld() override;
    void ProcessLine() override;
};

// Methods 2 and 3: no rule; Prepare answers FALSE.
class CBFuncASC : public CBFunc {
public:
    CBFuncASC();
    ~CBFuncASC() override;
    Zel::BOOL Prepare(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info) override;
};

class CBFuncLineAE : public CBFunc {
public:
    CBFuncLineAE();
    ~CBFuncLineAE() override;
    Zel::BOOL Prepare(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info) override;
};

// Method 4: luminance of 24-bit colour against the threshold.
class CBFuncToMonoChrome : public CBFunc {
public:
    CBFuncToMonoChrome();
    ~CBFuncToMonoChrome() override;
    void ProcessLine() override;
    Zel::BOOL Prepare(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info) override;
};

// Method 5: threshold = median of a 9 x 9 neighbourhood, 8-bit gray.
class CBFuncMedian : public CBFunc {
public:
    CBFuncMedian();
    ~CBFuncMedian() override;
    void ProcessLine() override;
    Zel::BOOL Prepare(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info) override;

private:
    bool Renew(Zel::LONG stride);
    bool Grow(Zel::LONG stride);
    void MedianLine(const Zel::BYTE* src, Zel::BYTE* dst) const;

    std::unique_ptr<Zel::BYTE[]> m_window;  // eight stored source lines
    Zel::LONG m_lWindowSize;                // bytes in m_window
    Zel::LONG m_lWindowStride;              // bytes per stored line
};

// Method 6: 24-bit colour, black only when all three samples are below the
// threshold.
class CBFuncTervan : public CBFunc {
public:
    CBFuncTervan();
    ~CBFuncTervan() override;
    void ProcessLine() override;
    Zel::BOOL Prepare(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, BFUNCINFO* info) override;
};
