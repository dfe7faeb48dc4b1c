// Histograms of 8-bit samples.
#include "ZelIp/detect/CHist.h"

#include <cstring>
#include <new>

#include "ZelIp/CImgInf.h"

using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;

CHist::CHist(DWORD* bins, LONG total)
    : m_bPeaksValid(0), m_LowPeak(0), m_HighPeak(0), m_bOwnBins(0), m_pBins(bins), m_Total(total) {
    // The ownership flag is set even when the allocation fails: the null pointer is what the other
    // methods test, and delete[] of null does nothing.
    if (bins == nullptr) {
        m_pBins = new (std::nothrow) DWORD[256];
        m_bOwnBins = 1;
    }
    // Has an effect only on owned bins, so counts already in a caller's array survive;
    // GetImageHistogram relies on this to accumulate over several calls.
    Clear();
}

CHist::~CHist() {
    if (m_bOwnBins) delete[] m_pBins;
}

void CHist::Clear() {
    if (m_bOwnBins && m_pBins != nullptr) std::memset(m_pBins, 0, 256 * sizeof(DWORD));
}

// The total grows before the bins are tested, so an object without bins still tracks the byte
// count in Total() while this call returns 0.
LONG CHist::AddBytes(const BYTE* data, LONG n) {
    if (n <= 0) return m_pBins ? m_Total : 0;
    m_Total += n;
    if (m_pBins == nullptr) return 0;
    DWORD* bins = m_pBins;
    for (LONG i = 0; i < n; ++i) ++bins[data[i]];
    return m_Total;
}

LONG CHist::AddLines(const BYTE* data, LONG width, LONG lines, LONG stride) {
    for (LONG y = 0; y < lines; ++y, data += stride) AddBytes(data, width);
    return m_Total;
}

LONG CHist::AddImage(const ZELIMAGEINFO* image) {
    if (image == nullptr || image->lpImage == nullptr || image->lWidth <= 0 || image->lHeight <= 0 ||
        image->lSync < image->lWidth)
        return m_Total;
    // Never count past the buffer the record describes.
    LONG lines = image->lHeight;
    // The last line needs only its lWidth bytes, not a full stride: width 100, sync 104 and 10
    // lines need 9 * 104 + 100 = 1036 bytes. With 1030 bytes the count falls back to whole
    // strides, 1030 / 104 = 9 lines.
    if (static_cast<DWORD>(lines - 1) * static_cast<DWORD>(image->lSync) + static_cast<DWORD>(image->lWidth) >
        image->tImageSize)
        lines = image->lSync > 0 ? static_cast<LONG>(image->tImageSize / static_cast<DWORD>(image->lSync)) : 0;
    return AddLines(image->lpImage, image->lWidth, lines, image->lSync);
}

// Splits the bins just above the truncated mean and takes the fullest bin of each part. With 100
// samples of 20 and 300 of 220 the mean is 170, so m is 171, the low peak 20 and the high peak
// 220. The result is cached and later additions do not refresh it, so add all samples before the
// first request.
void CHist::GetPeaks(LONG* low, LONG* high) {
    if (!m_bPeaksValid && m_pBins != nullptr) {
        const int m = static_cast<int>(HistMean(m_pBins, 256)) + 1;
        m_LowPeak = ArgMax(m_pBins, m);
        m_HighPeak = m + ArgMax(m_pBins + m, 256 - m);
        m_bPeaksValid = 1;
    }
    if (low) *low = m_LowPeak;
    if (high) *high = m_HighPeak;
}

LONG CHist::GetLowPeak() {
    LONG low = 0;
    GetPeaks(&low, nullptr);
    return low;
}

LONG CHist::GetHighPeak() {
    LONG high = 0;
    GetPeaks(nullptr, &high);
    return high;
}

LONG CHist::CountUsedBins() const {
    if (m_pBins == nullptr) return 0;
    return 256 - CountEqual(m_pBins, 0, 256);
}

double HistMean(const DWORD* bins, int n) {
    double weighted = 0;
    DWORD count = 0;
    for (int i = 0; i < n; ++i) {
        weighted += static_cast<double>(static_cast<DWORD>(i) * bins[i]);
        count += bins[i];
    }
    return count == 0 ? 0.0 : weighted / static_cast<double>(count);
}

// The strict comparison keeps the earliest of equal maxima, so ties in GetPeaks go to the darker
// level.
int ArgMax(const DWORD* values, int n) {
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (values[i] > values[best]) best = i;
    return best;
}

int CountEqual(const DWORD* values, DWORD value, int n) {
    int c = 0;
    for (int i = 0; i < n; ++i)
        if (values[i] == value) ++c;
    return c;
}

DWORD SumBins(const DWORD* bins, int n) {
    DWORD s = 0;
    for (int i = 0; i < n; ++i) s += bins[i];
    return s;
}

DWORD GetImageHistogram(const ZELIMAGEINFO* image, tagHISTINFO* info) {
    IpSetLastError(0);
    if (info == nullptr) return 0;
    if (image == nullptr || image->lpImage == nullptr || image->lWidth <= 0 || image->lHeight <= 0 ||
        image->lSync <= 0) {
        info->nTotal = SumBins(info->bins, 256);
        return info->nTotal;
    }
    // The histogram works directly on the record's bins, so earlier counts stay and new ones are
    // added to them.
    CHist hist(info->bins, static_cast<LONG>(info->nTotal));
    const LONG w = image->lWidth;
    const LONG h = image->lHeight;
    const LONG sync = image->lSync;
    // Runs and lines are bounded by what the geometry describes and what the
    // buffer holds, so a record with a stale tImageSize never reads past it.
    auto addLines = [&](LONG bytesPerLine, LONG lines) {
        if (bytesPerLine > sync) bytesPerLine = sync;
        const DWORD size = image->tImageSize;
        // Lines without padding are contiguous and are counted as one run; a short buffer then
        // still contributes its partial last line.
        if (bytesPerLine == sync) {
            DWORD n = static_cast<DWORD>(sync) * static_cast<DWORD>(lines);
            if (n > size) n = size;
            hist.AddBytes(image->lpImage, static_cast<LONG>(n));
            return;
        }
        LONG fit = static_cast<LONG>(size / static_cast<DWORD>(sync));
        // A final line without its padding still counts: sync 104, 100 bytes per line and size
        // 1036 give 9 full strides and a remainder of 100, so 10 lines fit.
        if (fit < lines && size % static_cast<DWORD>(sync) >= static_cast<DWORD>(bytesPerLine)) ++fit;
        hist.AddLines(image->lpImage, bytesPerLine, lines < fit ? lines : fit, sync);
    };
    // With dwRGBOrder 1 each channel has lines of its own, hence 3 * h lines of w bytes; otherwise
    // the three samples of a pixel lie together in lines of 3 * w bytes. Other sample counts add
    // nothing.
    if (image->lSpp == 1)
        addLines(w, h);
    else if (image->lSpp == 3 && image->dwRGBOrder == 1)
        addLines(w, 3 * h);
    else if (image->lSpp == 3)
        addLines(3 * w, h);
    // Summed afresh from the bins, so the nTotal passed in has no influence on the result.
    info->nTotal = SumBins(info->bins, 256);
    return info->nTotal;
}
