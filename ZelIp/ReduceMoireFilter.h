// Moire-reducing resolution conversion: a separable low-pass filter followed
// by decimation, for 8-bit gray and pixel-interleaved RGB pages.
//
// Every kept output pixel is a weighted sum of its neighbours along the line
// (horizontal pass) and of the lines around it (vertical pass), with a fixed
// kernel chosen by the pair of resolutions (or given by the caller). Which
// input pixels and lines are kept comes from the spread-count tables.
//
// The engine CZelReduceMoire works on one page, given whole or as a sequence
// of bands, and is driven through the flat entry point ReduceMoire and one
// parameter record that holds it between calls:
//
//   create (0), then either whole page (5), or first band (1), any number of
//   next bands (2) and a last band (3); then destroy (4).
//
// The vertical pass centres the kernel on a line only once the lines below
// it have arrived, so a band gives out the lines of its last few source lines
// with the next call. The first band sets lHoldLines to the kernel length - 1:
// the caller may pass that many extra lines (the step passes zero lines) with
// its last call, and they are filtered in below the page; whatever is still
// pending at the last call is filtered with the last line repeated. Over a
// page the output has lDstHeight lines (the sum of the vertical table).
//
// lpVDst lHeight is the output's capacity in lines. A band whose lines do not
// all fit is not cut short: the lines that did not fit wait inside the engine
// and come out first at the next call. The last band and the whole page have
// no next call, so an output too small for the rest of the page fails (-4).
//
// The horizontal pass writes its result into the source buffer: the caller's
// band is overwritten and its description takes the output's lSync, lWidth
// and lXResolution.
//
// Results: 0, or -1 (no record, unsupported resolution pair, output size
// below 1 or above the input's, bad kernel), -2 (out of memory, kernel or table of no entries),
// -4 (wrong size or command, missing records, pixels or engine, a band the
// engine cannot take, a band outside a page, an output too small for the
// end of the page). After a failing command 0 to 5
// the engine is deleted and hReduceMoire is null; a wrong size or command
// leaves the record untouched. Create does not free an engine still in the
// record: the caller destroys the previous one first. The library's last-error value is not touched.
// Filter thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ZelIp/ZelTypes.h"

class CZelReduceMoire;

// The parameter record, an interface format of 152 bytes.
struct REDUCEMOIREFILTERINFO {
    Zel::DWORD ulSize;              // 152
    Zel::DWORD ulCommand;           // 0 create, 1 first, 2 next, 3 last, 4 destroy, 5 whole page
    Zel::DWORD ulKernelMode;        // 1: the caller's kernel below; else the built-in one
    std::int16_t* pKernel;          // the caller's taps
    Zel::DWORD ulKernelSize;        // number of the caller's taps
    Zel::LONG lKernelScale;         // scale of the caller's kernel (low 32 bits used)
    Zel::LONG lDstXResolution;
    Zel::LONG lDstYResolution;
    Zel::LONG lDstWidth;            // output pixels per line
    Zel::LONG lDstHeight;           // output lines of the page
    Zel::LONG lSrcXResolution;
    Zel::LONG lSrcYResolution;
    Zel::LONG lSrcWidth;            // input pixels per line
    Zel::LONG lSrcHeight;           // input lines of the page
    CZelReduceMoire* hReduceMoire;  // the engine made by command 0
    void* hResolutionConvertV;
    void* hMaskFilterH;
    void* hResolutionConvertH;
    Zel::LONG lHoldLines;           // set by the first band: kernel length - 1
};
static_assert(sizeof(REDUCEMOIREFILTERINFO) == 152, "REDUCEMOIREFILTERINFO is 152 bytes");
static_assert(offsetof(REDUCEMOIREFILTERINFO, lDstXResolution) == 48 &&
                  offsetof(REDUCEMOIREFILTERINFO, lSrcHeight) == 104 &&
                  offsetof(REDUCEMOIREFILTERINFO, hReduceMoire) == 112 &&
                  offsetof(REDUCEMOIREFILTERINFO, lHoldLines) == 144,
              "REDUCEMOIREFILTERINFO layout");

constexpr Zel::DWORD kReduceMoireInfoSize = 152;

enum ReduceMoireCommand : Zel::DWORD {
    kMoireCreate = 0,
    kMoireFirst = 1,
    kMoireNext = 2,
    kMoireLast = 3,
    kMoireDestroy = 4,
    kMoireWhole = 5,
};

// Result codes of the entry points.
constexpr int kMoireErrParam = -1;
constexpr int kMoireErrMemory = -2;
constexpr int kMoireErrState = -4;

// Signed 16-bit counts.
typedef std::vector<std::int16_t> CZelShortArray;

// Spreads vAxis units over n entries: the table gets n entries summing to
// vAxis; when vAxis < n every entry is 0 or 1 and marks a kept sample.
// 0; -2 when n < 1 or memory runs out; -1 when vAxis < 1 or an entry would
// not fit 16 bits. The table is empty after a failure.
int MakeSpreadCountTable(CZelShortArray& DuplicateTable, long vAxis, long n);

// The built-in kernel for a pair of horizontal resolutions; false when the
// pair is not supported.
bool ReduceMoireBuiltinKernel(Zel::LONG srcResolution, Zel::LONG dstResolution, std::vector<std::int16_t>& taps,
                              std::int32_t& scale);

// The vertical mask filter alone (the stage behind MaskFilterV): every line
// of the page is filtered with the kernel across the lines around it (the
// first line repeated above the page, the last below it) and none is
// dropped. A line comes out once the K - 1 lines after it have arrived, so
// a first band of H lines gives out H - K + 1 (none when H < K) and holds
// K - 1; every later band gives out as many lines as it takes; the last band
// gives out the held lines as well. When the record gives the page's height
// (lSrcHeight >= 1), lines after it serve only as lower neighbours, so the
// lHoldLines extra lines a caller may pass with its last band are filtered
// in below the page without coming out themselves.
class CZelMaskFilterV {
public:
    CZelMaskFilterV();
    CZelMaskFilterV(const CZelMaskFilterV&) = delete;
    CZelMaskFilterV& operator=(const CZelMaskFilterV&) = delete;

    // Kernel as ReduceMoire's, page width and height from the record. 0,
    // -1 (bad kernel or pair) or -2 (no taps, a width below 1).
    int Init(const REDUCEMOIREFILTERINFO* info);
    // The band commands: src and dst have equal lSync and lWidth, lpVDst
    // lHeight is the capacity on entry and the lines written on return. An
    // output too small for the lines the call gives out is refused (-4)
    // before anything is taken; so is a band of another line length.
    // First sets lHoldLines = K - 1; out of memory is -2.
    int First(ZELIMAGEINFO* dst, const ZELIMAGEINFO* src, REDUCEMOIREFILTERINFO* info);
    int Next(ZELIMAGEINFO* dst, const ZELIMAGEINFO* src);
    int Last(ZELIMAGEINFO* dst, const ZELIMAGEINFO* src);

    Zel::LONG KernelLength() const { return static_cast<Zel::LONG>(m_Kernel.size()); }
    Zel::LONG Emitted() const { return m_Emitted; }

private:
    // A band of the page's format holding its lines; 0 or -4.
    int CheckBand(const ZELIMAGEINFO* dst, const ZELIMAGEINFO* src) const;
    // Lines a call taking n lines gives out (flush: the page's end).
    Zel::LONG LinesOut(Zel::LONG n, bool flush) const;
    // Takes the band's lines and gives out each line whose K - 1 later lines
    // have arrived; with flush, then every page line not yet given out.
    int Run(ZELIMAGEINFO* dst, const ZELIMAGEINFO* src, bool flush);
    // Window operations on the ring of the last lines taken.
    void Append(const Zel::BYTE* line);
    const Zel::BYTE* Line(Zel::LONG n) const;  // clamped to the lines taken
    void FilterInto(Zel::BYTE* out, Zel::LONG centre);

    std::vector<std::int16_t> m_Kernel;
    std::int32_t m_Scale;
    std::int64_t m_ScaleLimit;
    Zel::LONG m_PageLines;  // lines of the page, or -1 when not given
    Zel::LONG m_Width;
    Zel::LONG m_Sync;       // line size, from the first band
    Zel::LONG m_RingLines;  // K + K / 2: the lines a centre K - 1 lines back needs
    std::unique_ptr<Zel::BYTE[]> m_Ring;
    std::vector<const Zel::BYTE*> m_Rows;  // the K lines of one output line
    bool m_Started;
    Zel::LONG m_Taken;      // lines taken so far
    Zel::LONG m_Emitted;    // lines given out so far
};

class CZelReduceMoire {
public:
    CZelReduceMoire();
    ~CZelReduceMoire();
    CZelReduceMoire(const CZelReduceMoire&) = delete;
    CZelReduceMoire& operator=(const CZelReduceMoire&) = delete;

    // Kernel and tables from the record. 0, -1 or -2.
    int Init(const REDUCEMOIREFILTERINFO* info);
    // A handle for MaskFilterV: it holds only a vertical mask filter, and
    // the band commands of ReduceMoire refuse it. 0, -1 or -2.
    int InitVerticalMask(const REDUCEMOIREFILTERINFO* info);
    CZelMaskFilterV* VerticalMask() const { return m_MaskV.get(); }

    // The band commands. lpVDst lHeight is the capacity on entry and the
    // lines written on return. 0 or -1, -2, -4; on a failure nothing of the
    // band has been touched.
    int FirstBand(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, REDUCEMOIREFILTERINFO* info);
    int NextBand(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, REDUCEMOIREFILTERINFO* info);
    int LastBand(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, REDUCEMOIREFILTERINFO* info);
    int WholePage(ZELIMAGEINFO* dst, ZELIMAGEINFO* src, REDUCEMOIREFILTERINFO* info);

    // For tests and the standalone tables.
    const CZelShortArray& HorizontalTable() const { return m_HTable; }
    const CZelShortArray& VerticalTable() const { return m_VTable; }
    std::size_t VerticalCursor() const { return m_VCursor; }
    Zel::LONG KernelLength() const { return static_cast<Zel::LONG>(m_Kernel.size()); }
    Zel::LONG Emitted() const { return m_Emitted; }

private:
    // Checks of a band against the engine and the page; 0 or -4.
    int CheckSource(const ZELIMAGEINFO* src, bool startsPage) const;
    int CheckOutput(const ZELIMAGEINFO* dst, const ZELIMAGEINFO* src, bool startsPage) const;
    // Window and buffers at the page's first band; 0 or -2.
    int StartPage(const ZELIMAGEINFO* dst, const ZELIMAGEINFO* src);
    // Filters every line of the band horizontally into the source buffer
    // (compacted to output-width lines of m_WorkBufferSync bytes).
    void HorizontalPass(ZELIMAGEINFO* dst, ZELIMAGEINFO* src);
    // Takes the lines left waiting by the last call and then the compacted
    // band's lines into the window, deciding each line whose lower
    // neighbours have arrived. When the output is full the lines not taken
    // wait for the next call. With flush (the page's end), the remaining
    // lines are decided with the last line repeated below, and an output
    // that cannot take them all gives -4; else 0.
    int RunLines(ZELIMAGEINFO* dst, const ZELIMAGEINFO* band, bool flush);
    // The lines of the window may allow: false when the output is full.
    bool Advance(bool flush);
    // Window operations.
    void TakeLine(const Zel::BYTE* line);
    void RepeatLine();
    const Zel::BYTE* Slot(Zel::LONG j) const;
    // One source line's decision: emits a line when the table keeps it;
    // false (nothing consumed) when it should emit and the output is full.
    bool Decide();
    void FilterInto(Zel::BYTE* out);

    CZelShortArray m_HTable;
    CZelShortArray m_VTable;
    std::size_t m_VCursor;
    Zel::LONG m_KeptWidth;  // non-zero entries of the horizontal table
    Zel::LONG m_DstHeight;
    Zel::LONG m_DstYResolution;
    Zel::LONG m_SrcYResolution;
    Zel::LONG m_SrcHeight;

    std::vector<std::int16_t> m_Kernel;
    std::int32_t m_Scale;
    Zel::LONG m_ScaleLimit;  // |tap sum| beyond which the product saturates

    std::unique_ptr<Zel::BYTE[]> m_LineBuffer;  // padded line of the horizontal pass
    Zel::LONG m_Spp;

    std::unique_ptr<Zel::BYTE[]> m_Window;  // K slots of m_WorkBufferSync bytes, a ring
    std::unique_ptr<std::int64_t[]> m_Acc;
    Zel::LONG m_WorkBufferSync;
    Zel::LONG m_Oldest;  // ring index of slot 0

    bool m_Started;       // the page's first line is in the window
    bool m_PageOver;      // a last band or the whole page has ended the page
    std::unique_ptr<CZelMaskFilterV> m_MaskV;  // a MaskFilterV handle's filter
    std::vector<Zel::BYTE> m_Waiting;  // compacted lines a full output left untaken
    Zel::LONG m_WaitingLines;
    Zel::LONG m_Taken;    // source lines taken into the window
    Zel::LONG m_Shifted;  // lines moved in: taken plus repeats
    Zel::LONG m_Decided;  // source lines decided

    // Output of the current call.
    Zel::BYTE* m_Out;
    Zel::LONG m_OutSync;
    Zel::LONG m_OutCapacity;
    Zel::LONG m_OutLines;

    Zel::LONG m_Emitted;  // output lines of the page
};

// The caller's kernel (ulKernelMode 1) or the built-in one for the record's
// horizontal resolutions. 0, -1 (unsupported pair, missing or over-long
// kernel) or -2 (no taps, out of memory).
int ReduceMoireKernel(const REDUCEMOIREFILTERINFO* info, std::vector<std::int16_t>& taps, std::int32_t& scale);

// The flat entry point. lpVSrc is the source band (lWidth = lSrcWidth, its
// lines, lSync, lSpp); lpVDst the output (lpImage, lSync of at least the
// output line, lHeight = capacity on entry, lines written on return).
int ReduceMoire(ZELIMAGEINFO* lpVDst, ZELIMAGEINFO* lpVSrc, REDUCEMOIREFILTERINFO* info);

// The separate stages, with the same record, command codes and results; the
// objects live in their own handles of the record (MaskFilterV shares
// hReduceMoire, with a handle that holds a CZelMaskFilterV). Bands are
// 8-bit, one sample or three interleaved; lpVDst lHeight is the capacity on
// entry and the lines written on return.
//
// MaskFilterH: 0 create (kernel as ReduceMoire); 1, 2 every line filtered
// horizontally into lpVDst, no pixel dropped (lpVDst lSync of at least the
// source line; lpVDst may be the source); 3, 4 destroy.
int MaskFilterH(ZELIMAGEINFO* lpVDst, ZELIMAGEINFO* lpVSrc, REDUCEMOIREFILTERINFO* info);
// ResolutionConvertH: 0 create the horizontal table; 1, 2 the kept pixels of
// every line copied, no filtering (their count must be lpVDst lWidth);
// 3, 4 destroy.
int ResolutionConvertH(ZELIMAGEINFO* lpVDst, ZELIMAGEINFO* lpVSrc, REDUCEMOIREFILTERINFO* info);
// MaskFilterV (CZelMaskFilterV in hReduceMoire): 0 create; 1 first band (H
// lines give out H - K + 1, lHoldLines = K - 1); 2 next band; 3 last band:
// the held lines given out (the last line repeated below the page), then
// destroy; 4 destroy. lpVDst and lpVSrc have equal lSync and lWidth.
int MaskFilterV(ZELIMAGEINFO* lpVDst, ZELIMAGEINFO* lpVSrc, REDUCEMOIREFILTERINFO* info);
// ResolutionConvertV: 0 create the vertical table; 1, 2 every kept line
// copied (the shorter of the two lSync); a band whose kept lines do not all
// fit lpVDst is refused (-4) with nothing copied; 3 the same for its band,
// then destroy; 4 destroy. Both resolution stages refuse at create an
// output larger than the input.
int ResolutionConvertV(ZELIMAGEINFO* lpVDst, ZELIMAGEINFO* lpVSrc, REDUCEMOIREFILTERINFO* info);

// Placeholders of the unit: no arguments, always -1.
int ReduceMoireReserved1();
int ReduceMoireReserved2();
int ReduceMoireReserved3();
