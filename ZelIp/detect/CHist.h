// Histograms of 8-bit samples: the class CHist (peaks of a gray page for the
// binarizing steps of the blank measure and the paper-area detection) and the
// flat function GetImageHistogram.
#pragma once

#include <cstddef>

#include "ZelIp/ZelTypes.h"

// 256 bins of 8-bit sample values.
class CHist {
public:
    // bins: the caller's 256 bins (not cleared, not owned), or null to have
    // the object allocate and own 256 zeroed bins. total: initial total.
    explicit CHist(Zel::DWORD* bins = nullptr, Zel::LONG total = 0);
    CHist(const CHist&) = delete;
    CHist& operator=(const CHist&) = delete;
    virtual ~CHist();

    // Zeroes the bins when they are the object's own.
    void Clear();
    // Total += n; counts each byte. Returns the total, or 0 without bins.
    Zel::LONG AddBytes(const Zel::BYTE* data, Zel::LONG n);
    // AddBytes of width bytes of each line, the start advancing by stride.
    Zel::LONG AddLines(const Zel::BYTE* data, Zel::LONG width, Zel::LONG lines, Zel::LONG stride);
    // The first lWidth bytes of each line of an 8-bit gray image.
    Zel::LONG AddImage(const ZELIMAGEINFO* image);

    // The low and high peaks, computed at the first request and kept. A
    // histogram without bins answers 0 and 0.
    void GetPeaks(Zel::LONG* low, Zel::LONG* high);
    Zel::LONG GetLowPeak();
    Zel::LONG GetHighPeak();
    // Number of non-zero bins.
    Zel::LONG CountUsedBins() const;

    const Zel::DWORD* Bins() const { return m_pBins; }
    Zel::LONG Total() const { return m_Total; }

private:
    Zel::UINT m_bPeaksValid;
    Zel::LONG m_LowPeak;
    Zel::LONG m_HighPeak;
    Zel::BOOL m_bOwnBins;
    Zel::DWORD* m_pBins;
    Zel::LONG m_Total;
};

// Record of GetImageHistogram (2064 bytes).
struct tagHISTINFO {
    Zel::DWORD cbSize;    // 2064
    Zel::DWORD nTotal;    // out: sum of the bins after the call
    Zel::DWORD bins[256]; // added to, not cleared
};
static_assert(sizeof(tagHISTINFO) == 2064, "tagHISTINFO is 2064 bytes");

// Adds the samples of an 8-bit gray or colour image to the record's bins and
// returns the new nTotal. Clears the last error. A null record or image, or
// an image whose buffer does not hold its lines, adds nothing (returns the
// record's nTotal, or 0 without a record).
Zel::DWORD GetImageHistogram(const ZELIMAGEINFO* image, tagHISTINFO* info);

// Mean bin index (0 for an empty histogram).
double HistMean(const Zel::DWORD* bins, int n);
// Index of the first maximum; 0 for n <= 0.
int ArgMax(const Zel::DWORD* values, int n);
int CountEqual(const Zel::DWORD* values, Zel::DWORD value, int n);
Zel::DWORD SumBins(const Zel::DWORD* bins, int n);
