// Paper area detection. The page is binarized so that the black backing is
// black and the paper white; each row's white extent gives the rows with
// paper, and the columns at which enough rows have begun (or still have)
// white give the left and right edges. Short runs below the noise length are
// smoothed away first so that specks and dust do not count.
#include "ZelIp/detect/waku.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "ZelIp/BFunc.h"
#include "ZelIp/CImgInfPtr.h"
#include "ZelIp/detect/CHist.h"
#include "ZelIp/detect/bitcount.h"

using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;

namespace {

constexpr LONG kMaxRunRow = 65535;  // run lengths are 16-bit
constexpr LONG kMaxRunRowWide = 0xFFFFFFFFll;  // and 32-bit in the wide form
// These codes are thrown as long in this file. A catch clause does no arithmetic conversion, so
// throwing the bare int constant would slip past catch (long).
constexpr int kErrNoMemory = 8;
constexpr int kErrBadArgument = 87;

// Lookup table with the runs of each byte value, read from the highest bit down as alternating
// black and white lengths that start with black. 0x3C (00111100) gives 0, 2, 4, 2, which is the
// pairs (0,2) and (4,2). The longest entry is 0x55 with a leading 0, eight runs of 1 and the
// padding 0, so runs needs room for ten values.
struct RunTable {
    RunTableEntry e[256];
    RunTable() {
        for (int v = 0; v < 256; ++v) {
            RunTableEntry& t = e[v];
            std::memset(&t, 0, sizeof t);
            // Starting with black makes a byte whose top bit is clear store a black run of 0
            // first, which keeps even indices black and odd ones white.
            int colour = 1;  // black first
            int len = 0;
            int k = 0;
            for (int b = 7; b >= 0; --b) {
                const int bit = (v >> b) & 1;
                if (bit == colour) {
                    ++len;
                } else {
                    t.runs[k++] = static_cast<std::uint16_t>(len);
                    colour = bit;
                    len = 1;
                }
            }
            t.runs[k++] = static_cast<std::uint16_t>(len);
            // Readers step through the entry two values at a time, so the count has to be even.
            if (k % 2) t.runs[k++] = 0;  // the row ends black: white 0
            t.count = static_cast<std::uint32_t>(k);
        }
    }
};

// Appends a pair, merging it into the last one when that has no white run
// yet or the new one has no black run; empty pairs are dropped.
template <typename Pair>
inline void appendPair(Pair* runs, LONG& count, LONG capacity, LONG black, LONG white) {
    typedef decltype(Pair::black) Run;
    if (black == 0 && white == 0) return;
    // Joining runs across byte borders happens here: 0x0F followed by 0xF0 arrives as (0,4),
    // (4,0), (4,4) and leaves (0,4), (8,4). Without it a run could never be longer than a byte.
    if (count > 0) {
        Pair& cur = runs[count - 1];
        if (cur.white == 0) {
            // The sum is narrowed to the pair's own type and would wrap when too long. whiteExtent
            // therefore refuses rows longer than that type can count.
            cur.black = static_cast<Run>(cur.black + black);
            cur.white = static_cast<Run>(white);
            return;
        }
        if (black == 0) {
            cur.white = static_cast<Run>(cur.white + white);
            return;
        }
    }
    // A full array drops the pair silently, so the runs would then cover less than the row. A
    // capacity of n pairs is enough for n bits, since every pair after the first has a black pixel
    // and every pair before the last a white one.
    if (count >= capacity) return;
    runs[count].black = static_cast<Run>(black);
    runs[count].white = static_cast<Run>(white);
    ++count;
}

// Turns the first n bits of row, highest bit first and set meaning black, into merged black/white
// pairs and returns their number. Whole bytes come straight from the table; the bits of a last
// partial byte are masked and cut to length.
template <typename Pair>
LONG bitsToRuns(Pair* runs, LONG capacity, const BYTE* row, LONG n) {
    const RunTableEntry* table = GetRunTable();
    LONG count = 0;
    const LONG whole = n / 8;
    for (LONG i = 0; i < whole; ++i) {
        const RunTableEntry& t = table[row[i]];
        for (std::uint32_t k = 0; k < t.count; k += 2) appendPair(runs, count, capacity, t.runs[k], t.runs[k + 1]);
    }
    const LONG rest = n % 8;
    if (rest) {
        // The bits beyond the row are cleared, so they add to the final
        // white run; cut the runs where the row ends.
        const BYTE mask = static_cast<BYTE>(0xFF00u >> rest);
        // With rest = 3 the mask is 0xE0. The bits 101 then give the pairs (1,1) and (1,5); the
        // second is cut to (1,0), because only one of the three pixels is left when it is reached.
        const RunTableEntry& t = table[row[whole] & mask];
        LONG left = rest;
        for (std::uint32_t k = 0; k < t.count && left > 0; k += 2) {
            const LONG b = t.runs[k] < left ? t.runs[k] : left;
            left -= b;
            const LONG w = t.runs[k + 1] < left ? t.runs[k + 1] : left;
            left -= w;
            appendPair(runs, count, capacity, b, w);
        }
    }
    return count;
}

// Compacts the pairs in place after some runs were set to 0. The write position never passes the
// read position, because each pair read adds at most one, so no unread pair is overwritten and the
// capacity test never triggers.
template <typename Pair>
LONG mergeRuns(Pair* runs, LONG count) {
    LONG out = 0;
    for (LONG i = 0; i < count; ++i) {
        const Pair p = runs[i];
        appendPair(runs, out, count, p.black, p.white);
    }
    return out;
}

// Smooths in two rounds with the total length unchanged: white runs shorter than L become black,
// then inner black runs shorter than L become white. With L = 5, (10,3), (20,50), (2,40), (8,0)
// becomes (33,50), (2,40), (8,0) and finally (33,92), (8,0). An L of 0 or less changes no run.
template <typename Pair>
LONG removeShortRuns(Pair* runs, LONG count, LONG L) {
    typedef decltype(Pair::black) Run;
    for (LONG i = 0; i < count; ++i)
        if (runs[i].white < L) {
            runs[i].black = static_cast<Run>(runs[i].black + runs[i].white);
            runs[i].white = 0;
        }
    // Merging has to come between the rounds: black pieces that were split only by a white speck
    // must be measured as one run, or they would be taken for specks themselves.
    count = mergeRuns(runs, count);
    // The first and last pair are left out, so a narrow black border at either end of the row
    // survives and still limits the extent.
    for (LONG i = 1; i + 1 < count; ++i)
        if (runs[i].black < L) {
            runs[i].white = static_cast<Run>(runs[i].white + runs[i].black);
            runs[i].black = 0;
        }
    return mergeRuns(runs, count);
}

// The white extent of the first n bits of row; maxRow is the longest row
// whose runs the pair type can hold.
template <typename Pair>
LONG* whiteExtent(CBuffer<Pair>& runs, const BYTE* row, LONG n, tagDETECTAREAINFO* info, LONG noiseX, LONG noiseY,
                  LONG maxRow) {
    // Only x and w are written, so y and h of the record keep their values. A w of 0 means no
    // extent, and that is also the answer for a null row, a length out of range or a run buffer
    // with fewer than n pairs.
    info->x = 0;
    info->w = 0;
    if (row == nullptr || n <= 0 || n > maxRow || runs.GetSize() < n) return &info->x;
    Pair* r = runs.GetBuffer();
    LONG count = bitsToRuns(r, runs.GetSize(), row, n);
    // One length serves for both colours and both directions, the larger of the two noise values.
    count = removeShortRuns(r, count, noiseX > noiseY ? noiseX : noiseY);
    if (count == 0) return &info->x;
    // Only the outer ends count; black inside the paper does not split the extent. For n = 100 and
    // runs (10,80), (10,0), s is 10, trailing 10 and e 89, giving x = 10 and w = 80. An all-black
    // row has s = n and e = -1 and fails the test below, as does a single white pixel.
    const LONG s = r[0].black;
    const LONG trailing = r[count - 1].white == 0 ? r[count - 1].black : 0;
    const LONG e = n - 1 - trailing;
    if (e > s) {
        info->x = s;
        info->w = e - s + 1;
    }
    return &info->x;
}

}  // namespace

const RunTableEntry* GetRunTable() {
    // Built on the first call and shared from then on; C++ runs the initialisation of a local
    // static once even when several threads arrive together.
    static const RunTable table;
    return table.e;
}

// No length check is made here, unlike in GetWhiteExtent: a run that does not fit the 16-bit
// fields wraps, so the caller has to limit n.
LONG BitsToRuns(tagBWT* runs, LONG capacity, const BYTE* row, LONG n) { return bitsToRuns(runs, capacity, row, n); }

LONG MergeRuns(tagBWT* runs, LONG count) { return mergeRuns(runs, count); }

LONG RemoveShortRuns(tagBWT* runs, LONG count, LONG L) { return removeShortRuns(runs, count, L); }

LONG* GetWhiteExtent(CBuffer<tagBWT>& runs, const BYTE* row, LONG n, tagDETECTAREAINFO* info, LONG noiseX,
                     LONG noiseY) {
    return whiteExtent(runs, row, n, info, noiseX, noiseY, kMaxRunRow);
}

LONG* GetWhiteExtent(CBuffer<tagBWTWide>& runs, const BYTE* row, LONG n, tagDETECTAREAINFO* info, LONG noiseX,
                     LONG noiseY) {
    return whiteExtent(runs, row, n, info, noiseX, noiseY, kMaxRunRowWide);
}

// Converts the noise lengths of the record, or 2000 where none is given, into pixels, with a floor
// of 1/254 of the length. The floor equals the result at a resolution of 100 and takes over below
// that: 2000 gives 23 pixels at 300, but 7 instead of 5 at 75. A resolution of 0 also ends at the
// floor.
void NoiseLengths(const tagDETECTAREAINFO* info, LONG xres, LONG yres, LONG* noiseX, LONG* noiseY) {
    LONG cx = 2000;
    LONG cy = 2000;
    // The noise fields are read only when the record's own size says that it reaches that far.
    if (info != nullptr && info->cbSize > 63) {
        if (info->nNoiseX > 0) cx = info->nNoiseX;
        if (info->nNoiseY > 0) cy = info->nNoiseY;
    }
    const LONG ax = xres * cx / 25400;
    const LONG ay = yres * cy / 25400;
    *noiseX = cx / 254 > ax ? cx / 254 : ax;
    *noiseY = cy / 254 > ay ? cy / 254 : ay;
}

// Binarizes src into the 1-bit page dst, leaving bright pixels set; callers that go on to the run
// functions must invert the result, since those read set bits as black. False means an unsupported
// sample count or a failed Binarize, and dst is then all zero. dst must already have its pixel
// buffer.
bool BinarizeForDetect(CImageInfo* dst, CImageInfo* src, Zel::BOOL bAuto, int level) {
    ZELIMAGEINFO* d = dst->GetInfo();
    std::memset(d->lpImage, 0, d->tImageSize);
    BFUNCINFO bf{};
    bf.ulSize = kBFuncInfoSize;
    // A copy of the record, so that resetting the line position does not reach the caller's image.
    ZELIMAGEINFO s = *src->GetInfo();
    s.lYpos = 0;  // the whole page, whatever line the caller's record names
    if (s.lSpp == 1) {
        if (bAuto) {
            CHist hist;
            hist.AddImage(&s);
            // The threshold lies midway between the two histogram peaks, so peaks at 40 and 220
            // give 130. It replaces the level passed in.
            level = static_cast<int>((hist.GetLowPeak() + hist.GetHighPeak()) / 2);
        }
        // A level outside 1 to 255, including the 0 that callers pass for a record without one,
        // selects the default of this branch.
        if (level < 1 || level > 255) level = 90;
        bf.Method = 0;
        bf.nFirstThreshold = level;
        bf.nNextThreshold = 0;
    } else if (s.lSpp == 3) {
        if (level < 1 || level > 255) level = 75;
        bf.Method = 6;
        bf.nFirstThreshold = level;
        bf.nNextThreshold = level;
    } else {
        return false;
    }
    d->lYpos = 0;
    const int rc = Binarize(d, &s, &bf);
    // Released before the result is looked at, so both exits are covered.
    DeleteBFunc(&bf);
    if (rc != 0) {
        // A failed call may have written part of the page; clearing it again keeps callers from
        // seeing half a result.
        std::memset(d->lpImage, 0, d->tImageSize);
        return false;
    }
    dst->m_bInverted = 0;
    dst->SetPositive(0);
    return true;
}

// Fills x, y, w and h of info and returns a pointer to x. A page without paper still returns that
// pointer, with zero extents, so callers have to look at w and h. Null means failure with the code
// in the last error, except for an unsupported pixel format, which leaves the error at 0.
LONG* DetectPaperArea(ZELIMAGEINFO* image, tagDETECTAREAINFO* info) {
    IpSetLastError(0);
    if (info == nullptr || info->cbSize < 40) {
        IpSetLastError(kErrBadArgument);
        return nullptr;
    }
    try {
        if (image == nullptr || image->lpImage == nullptr) throw static_cast<long>(kErrNoMemory);
        CImageInfo* wrapped = nullptr;
        try {
            wrapped = new CImageInfo(image);  // refuses a record its buffer does not hold
        } catch (long) {
            throw static_cast<long>(kErrBadArgument);
        }
        std::unique_ptr<CImageInfo> srcHolder(wrapped);
        CImageInfo& src = *wrapped;
        const int level = info->cbSize >= 68 ? info->nLevel : 0;
        const LONG width = image->lWidth;
        const LONG height = image->lHeight;

        // The 1-bit page: backing black, paper white.
        CImageInfoPtr work;
        const BYTE* bits = nullptr;
        LONG stride = 0;
        if (image->lBps == 8 && (image->lSpp == 1 || image->lSpp == 3)) {
            CImageInfo* b = new (std::nothrow) CImageInfo(width, height, 1, 1, 0);
            if (b == nullptr) throw static_cast<long>(kErrNoMemory);
            work.Attach(b);
            if (b->GetImagePtr() == nullptr) throw static_cast<long>(kErrNoMemory);
            b->SetResolution(image->lXResolution, image->lYResolution);
            if (!BinarizeForDetect(b, &src, 0, level)) throw static_cast<long>(kErrBadArgument);
            // BinarizeForDetect leaves the paper set, while the run functions take set bits for
            // black. A 1-bit page is not inverted, so its set bits already have to be the backing.
            b->Invert();
            bits = b->GetImagePtr();
            stride = b->GetSync();
        } else if (image->lBps == 1 && image->lSpp == 1) {
            // Read in place: the analysis never writes the page.
            bits = image->lpImage;
            stride = image->lSync;
        } else {
            return nullptr;
        }

        tagDETECTAREAINFO local{};
        // Copies no more than the caller's record holds; the rest of local stays zero. Since
        // cbSize is copied too, NoiseLengths can still tell which fields were supplied.
        std::memcpy(&local, info, static_cast<std::size_t>(info->cbSize < 72 ? info->cbSize : 72));
        LONG noiseX = 0, noiseY = 0;
        NoiseLengths(&local, image->lXResolution, image->lYResolution, &noiseX, &noiseY);

        // The same run buffer is used along rows (width pixels) and along columns (height pixels),
        // so it needs the longer of the two.
        const LONG longest = width > height ? width : height;
        CBuffer<tagBWTWide> runs;
        CBuffer<unsigned char> rowMask;
        CBuffer<unsigned char> colMask;
        CBuffer<unsigned long> firstWhite;
        CBuffer<unsigned long> lastWhite;
        if (longest > 0) {
            const LONG maskBytes = (height + 7) / 8;
            // rowMask starts with every row black, and rows with paper are cleared to white below.
            // The maximum in firstWhite marks a row without white.
            if (!runs.SetSize(longest) || !rowMask.SetSize(maskBytes, 0xFF) || !colMask.SetSize(maskBytes) ||
                !firstWhite.SetSize(height, std::numeric_limits<unsigned long>::max()) ||
                !lastWhite.SetSize(height, 0))
                throw static_cast<long>(kErrNoMemory);
        }

        // The scans write into this copy, so the caller's record is not touched until the result
        // is known.
        tagDETECTAREAINFO ext = local;
        for (LONG y = 0; y < height; ++y) {
            GetWhiteExtent(runs, bits + y * stride, width, &ext, noiseX, noiseY);
            if (ext.w > 0) {
                firstWhite[y] = static_cast<unsigned long>(ext.x);
                lastWhite[y] = static_cast<unsigned long>(ext.x + ext.w - 1);
                rowMask[y >> 3] = static_cast<unsigned char>(rowMask[y >> 3] & ~(0x80u >> (y & 7)));
            }
        }

        // Column c: a row is white once its paper has begun (left) or while
        // it has not yet ended (right); the first column whose rows form a
        // white extent is the edge.
        auto edgeAt = [&](LONG c, bool left) {
            std::memset(colMask.GetBuffer(), 0, static_cast<std::size_t>(colMask.GetSize()));
            for (LONG y = 0; y < height; ++y) {
                // A row without white fails the left test by its maximum in firstWhite. Its
                // lastWhite of 0 would pass the right test at column 0, hence the second condition
                // there.
                const bool white = left ? firstWhite[y] <= static_cast<unsigned long>(c)
                                        : lastWhite[y] >= static_cast<unsigned long>(c) &&
                                              firstWhite[y] != std::numeric_limits<unsigned long>::max();
                if (white) colMask[y >> 3] = static_cast<unsigned char>(colMask[y >> 3] | (0x80u >> (y & 7)));
            }
            // The loop sets bits for white rows, and the run functions expect them clear. Spare
            // bits after the last row do no harm, because bitsToRuns masks them off.
            colMask.Invert();
            // Requires an unbroken stretch of rows at least as long as the noise length. With a
            // noise length of 23, ten rows that begin at column 117 do not make an edge, but
            // thirty neighbouring rows begun by column 118 do.
            GetWhiteExtent(runs, colMask.GetBuffer(), height, &ext, noiseX, noiseY);
            return ext.w > 0;
        };
        LONG l = -1, r = -1;
        for (LONG c = 0; c < width && l < 0; ++c)
            if (edgeAt(c, true)) l = c;
        for (LONG c = width - 1; c >= 0 && r < 0; --c)
            if (edgeAt(c, false)) r = c;

        // Both edges must exist and enclose at least two columns. Otherwise only the horizontal
        // extent is zeroed, and the rows are still reported.
        if (l >= 0 && r >= 0 && l < width && l < r) {
            info->x = l;
            info->w = r - l + 1;
        } else {
            info->x = 0;
            info->w = 0;
        }
        // The mask holds one bit per row, so the x and w found along it are the top row and the
        // height.
        GetWhiteExtent(runs, rowMask.GetBuffer(), height, &ext, noiseX, noiseY);
        info->y = ext.x;
        info->h = ext.w;
        return &info->x;
    } catch (long code) {
        IpSetLastError(static_cast<int>(code));
    } catch (const std::bad_alloc&) {
        IpSetLastError(kErrNoMemory);
    }
    return nullptr;
}

// ---- outline ----------------------------------------------------------------

namespace {

// A 1-bit view of a page with the backing black and the paper white: the
// page itself when it is 1-bit, else a binarized copy. ok false with code:
// 8 no memory (or no pixels), 87 a record its buffer does not hold or a
// binarizer that refuses it, 0 another format.
struct BitView {
    // Keeps the binarized copy alive while bits points into it. For a 1-bit page it stays empty
    // and bits points into the caller's image, which must then outlive the view.
    CImageInfoPtr work;
    const BYTE* bits = nullptr;
    LONG stride = 0;
    int code = 0;
    bool ok = false;
};

void makeBitView(BitView& v, ZELIMAGEINFO* image, int level) {
    if (image == nullptr || image->lpImage == nullptr) {
        v.code = kErrNoMemory;
        return;
    }
    std::unique_ptr<CImageInfo> src;
    try {
        // The record is checked even for a 1-bit page, because the scans read its buffer directly.
        src.reset(new CImageInfo(image));
    } catch (long) {
        v.code = kErrBadArgument;
        return;
    }
    if (image->lBps == 1 && image->lSpp == 1) {
        v.bits = image->lpImage;
        v.stride = image->lSync;
        v.ok = true;
        return;
    }
    if (image->lBps != 8 || (image->lSpp != 1 && image->lSpp != 3)) return;
    CImageInfo* b = new (std::nothrow) CImageInfo(image->lWidth, image->lHeight, 1, 1, 0);
    if (b == nullptr) {
        v.code = kErrNoMemory;
        return;
    }
    v.work.Attach(b);
    if (b->GetImagePtr() == nullptr) {
        v.code = kErrNoMemory;
        return;
    }
    b->SetResolution(image->lXResolution, image->lYResolution);
    if (!BinarizeForDetect(b, src.get(), 0, level)) {
        v.code = kErrBadArgument;
        return;
    }
    b->Invert();
    v.bits = b->GetImagePtr();
    v.stride = b->GetSync();
    v.ok = true;
}

// Reduces an outline to its outer hull: between two kept points, the point
// farthest outside the straight line through them is kept, recursively.
// side +1 keeps points left of the line (smaller x), -1 right of it.
bool hullReduce(CBuffer<Zel::tagPOINT>& pts, int side) {
    const LONG n = pts.GetSize();
    if (n <= 2) return true;
    CBuffer<unsigned char> keep;
    CBuffer<LONG> stack;
    // The intervals waiting on the stack never overlap except at their ends, so there are at most
    // n - 1 of them, and 2 * n entries cannot overflow.
    if (!keep.SetSize(n) || !stack.SetSize(2 * n)) return false;
    keep[0] = keep[n - 1] = 1;
    LONG top = 0;
    stack[top++] = 0;
    stack[top++] = n - 1;
    while (top > 0) {
        const LONG b = stack[--top];
        const LONG a = stack[--top];
        if (b - a < 2) continue;
        const Zel::tagPOINT& p1 = pts[a];
        const Zel::tagPOINT& p2 = pts[b];
        LONG best = -1;
        double bestDist = 0;
        // The cross product is the distance from the line times its length, and the length is the
        // same for every i, so comparing products compares distances. With p1 = (10,0), p2 =
        // (10,100) and the point (8,50) it is 0 * 50 - 100 * (-2) = 200, positive for a point on
        // the left.
        for (LONG i = a + 1; i < b; ++i) {
            // Positive when the point lies left of p1 -> p2 (downwards).
            const double cross = static_cast<double>(p2.x - p1.x) * static_cast<double>(pts[i].y - p1.y) -
                                 static_cast<double>(p2.y - p1.y) * static_cast<double>(pts[i].x - p1.x);
            const double d = side * cross;
            if (d > bestDist) {
                bestDist = d;
                best = i;
            }
        }
        // Nothing lies strictly outside, so every point in between is dropped, including points
        // exactly on the line.
        if (best < 0) continue;
        keep[best] = 1;
        stack[top++] = a;
        stack[top++] = best;
        stack[top++] = best;
        stack[top++] = b;
    }
    // Compacts in place in the original order, so the kept points still run from top to bottom.
    LONG out = 0;
    for (LONG i = 0; i < n; ++i)
        if (keep[i]) pts[out++] = pts[i];
    return pts.Resize(out) != 0;
}

}  // namespace

void SortPointByX(Zel::tagPOINT* dst, const Zel::tagPOINT* src, LONG len) {
    for (LONG i = 0; i < len; ++i) dst[i] = src[i];
    // Insertion sort: windows are a few points long.
    for (LONG i = 1; i < len; ++i) {
        const Zel::tagPOINT p = dst[i];
        LONG j = i - 1;
        // Equal x values are ordered by y, which makes the point picked as the median independent
        // of the input order.
        while (j >= 0 && (dst[j].x > p.x || (dst[j].x == p.x && dst[j].y > p.y))) {
            dst[j + 1] = dst[j];
            --j;
        }
        dst[j + 1] = p;
    }
}

// Replaces the outline by the median points, by x, of windows that overlap by about half. A width
// of 7 on 20 points gives a step of 3 and windows at 0, 3, 6, 9, 12 and a last one of 5 points at
// 15. The results are real outline points, not averages. Returns 0 when memory runs out, with
// points unchanged.
Zel::BOOL MedianOutline(CBuffer<Zel::tagPOINT>& points, LONG nMedianWidth, int) {
    const LONG n = points.GetSize();
    if (n == 0 || nMedianWidth < 1) return 1;
    CBuffer<Zel::tagPOINT> out, window;
    if (!out.SetSize(n) || !window.SetSize(nMedianWidth)) return 0;
    // A width of 1 would give a step of 0 and an endless loop.
    const LONG step = nMedianWidth / 2 > 0 ? nMedianWidth / 2 : 1;
    LONG count = 0;
    for (LONG start = 0; start < n; start += step) {
        const LONG len = start + nMedianWidth <= n ? nMedianWidth : n - start;
        SortPointByX(window.GetBuffer(), points.GetBuffer() + start, len);
        const Zel::tagPOINT m = window[len / 2];
        // The median point may come from any row of its window. Taking it only when it lies below
        // the previous one keeps y strictly increasing, which the hull and the row-by-row filling
        // build on.
        if (count == 0 || m.y > out[count - 1].y) out[count++] = m;
        // This window already reached the last point; further ones would only repeat ever shorter
        // pieces of the tail.
        if (start + nMedianWidth >= n) break;
    }
    out.Resize(count);
    points.Attach(out);
    return 1;
}

// The x of the line through p1 and p2 at row y, with the division truncated. For (10,0) and
// (20,4), row 1 gives 10 + 10 * 1 / 4 = 12. Points on the same row would divide by zero and give
// the mean of their x values instead.
LONG GetMiddlePoint(const Zel::tagPOINT& p1, const Zel::tagPOINT& p2, LONG y) {
    if (p1.y == p2.y) return (p1.x + p2.x) / 2;
    return p1.x + (p2.x - p1.x) * (y - p1.y) / (p2.y - p1.y);
}

// Frees the arrays that DetectOutline handed over and resets the record, so a second call does
// nothing more and DetectOutline accepts the record again.
void ReleaseOutline(tagOUTLINEINFO* info) {
    if (info == nullptr) return;
    delete[] info->pLeft;
    delete[] info->pRight;
    info->pLeft = info->pRight = nullptr;
    info->nLeft = info->nRight = 0;
    info->bValid = 0;
}

// Returns 0 and fills info with two point lists, each running downwards, that the caller gives
// back through ReleaseOutline. A record already marked valid is refused, as its arrays would be
// lost.
int DetectOutline(ZELIMAGEINFO* image, tagOUTLINEINFO* info) {
    IpSetLastError(0);
    if (image == nullptr || info == nullptr || info->bValid) {
        IpSetLastError(kErrBadArgument);
        return -1;
    }
    BitView v;
    makeBitView(v, image, info->nLevel);
    if (!v.ok) {
        // Missing memory or pixels at this stage come back as the return value 8 itself; the other
        // failures return -1 and leave their code in the last error.
        if (v.code == kErrNoMemory) return kErrNoMemory;
        IpSetLastError(v.code == 0 ? kErrBadArgument : v.code);
        return -1;
    }
    const LONG width = image->lWidth;
    const LONG height = image->lHeight;
    const LONG xres = image->lXResolution;
    const LONG yres = image->lYResolution;
    // Unlike NoiseLengths this has no default of 2000 and no floor. Without a noise length the
    // result is 0 for resolutions below 12700, so nothing is smoothed, while 2000 at 300 gives 23.
    const LONG tx = info->nNoiseX ? xres * info->nNoiseX / 25400 : xres / 12700;
    const LONG ty = info->nNoiseY ? yres * info->nNoiseY / 25400 : yres / 12700;

    const LONG longest = width > height ? width : height;
    CBuffer<tagBWTWide> runs;
    CBuffer<unsigned char> rowMask;
    CBuffer<Zel::tagPOINT> left, right;
    if (longest <= 0 || !runs.SetSize(longest) || !rowMask.SetSize((height + 7) / 8, 0xFF) ||
        !left.SetSize(height) || !right.SetSize(height)) {
        IpSetLastError(longest <= 0 ? 0 : kErrNoMemory);
        return -1;
    }
    tagDETECTAREAINFO ext{};
    for (LONG y = 0; y < height; ++y) {
        GetWhiteExtent(runs, v.bits + y * v.stride, width, &ext, tx, ty);
        if (ext.w > 0) {
            left[y] = Zel::tagPOINT{ext.x, y};
            right[y] = Zel::tagPOINT{ext.x + ext.w - 1, y};
            rowMask[y >> 3] = static_cast<unsigned char>(rowMask[y >> 3] & ~(0x80u >> (y & 7)));
        } else {
            // An x of -1 marks a row without white until the lists are compacted below.
            left[y] = right[y] = Zel::tagPOINT{-1, y};
        }
    }
    GetWhiteExtent(runs, rowMask.GetBuffer(), height, &ext, tx, ty);
    if (ext.w <= 0) {
        IpSetLastError(0);  // no paper
        return -1;
    }
    const LONG first = ext.x;
    const LONG last = ext.x + ext.w - 1;
    // Keep the paper rows and drop the rows without white.
    for (CBuffer<Zel::tagPOINT>* list : {&left, &right}) {
        LONG out = 0;
        // Copies towards the front of the same buffer; out never passes y, so no entry is
        // overwritten before it is read.
        for (LONG y = first; y <= last; ++y)
            if ((*list)[y].x >= 0) (*list)[out++] = (*list)[y];
        list->Resize(out);
    }
    if (info->dwFlags & 1) {
        // The window length rounded to the nearest pixel, 7 at a resolution of 300, and never less
        // than 3, because shorter windows smooth nothing.
        LONG w = (xres * 600 + 12700) / 25400;
        if (w < 3) w = 3;
        if (!MedianOutline(left, w, 0) || !MedianOutline(right, w, 1)) {
            IpSetLastError(kErrNoMemory);
            return -1;
        }
    }
    // Outside means smaller x for the left list and larger x for the right one, hence the opposite
    // signs. Dents into the paper disappear.
    if (!hullReduce(left, +1) || !hullReduce(right, -1)) {
        IpSetLastError(kErrNoMemory);
        return -1;
    }
    // The size is read while the buffer still belongs to left; Detach then passes the array to
    // info. bValid is set last, when both lists are in place.
    info->nLeft = left.GetSize();
    info->pLeft = left.Detach();
    info->nRight = right.GetSize();
    info->pRight = right.Detach();
    info->bValid = 1;
    return 0;
}

namespace {

// Paints pixels x0 .. x1 - 1 of row y white.
void fillWhite(ZELIMAGEINFO* image, LONG y, LONG x0, LONG x1) {
    // Clipping here lets callers pass columns shifted past either side by the margin.
    if (x0 < 0) x0 = 0;
    if (x1 > image->lWidth) x1 = image->lWidth;
    if (y < 0 || y >= image->lHeight || x1 <= x0) return;
    if (image->lBps == 1) {
        BYTE* row = image->lpImage + y * image->lSync;
        for (LONG x = x0; x < x1; ++x) row[x >> 3] = static_cast<BYTE>(row[x >> 3] & ~(0x80u >> (x & 7)));
        return;
    }
    // In this order a line consists of three planes of lSync bytes each. With lSync = 100, row 2
    // and x0 = 10, the runs start at bytes 610, 710 and 810.
    if (image->lSpp == 3 && image->dwRGBOrder == 1) {
        for (int pl = 0; pl < 3; ++pl)
            std::memset(image->lpImage + y * image->lSync * 3 + pl * image->lSync + x0, 255,
                        static_cast<std::size_t>(x1 - x0));
        return;
    }
    std::memset(image->lpImage + y * image->lSync + x0 * image->lSpp, 255,
                static_cast<std::size_t>((x1 - x0) * image->lSpp));
}

}  // namespace

// Paints everything outside the outline white in the caller's image. Without a valid outline it
// runs DetectOutline first, and the arrays then stay in info for the caller to release.
int FillOutsideOutline(ZELIMAGEINFO* image, tagOUTLINEINFO* info) {
    if (image == nullptr || info == nullptr) {
        IpSetLastError(kErrBadArgument);
        return -1;
    }
    if (!info->bValid) {
        const int rc = DetectOutline(image, info);
        if (rc != 0) return rc;
    }
    if (info->nLeft <= 0 || info->nRight <= 0 || info->pLeft == nullptr || info->pRight == nullptr) return 0;
    try {
        CImageInfo check(image);  // the buffer must hold every line
    } catch (long) {
        IpSetLastError(kErrBadArgument);
        return -1;
    }
    // Only a negative margin has an effect: it moves the white inwards over the paper, by 11
    // pixels for -1000 at a resolution of 300. With m = 0 the outline's own pixels are kept.
    const LONG m = info->nMargin < 0 ? image->lXResolution * -static_cast<LONG>(info->nMargin) / 25400 : 0;
    const LONG w = image->lWidth;
    const Zel::tagPOINT* L = info->pLeft;
    const Zel::tagPOINT* R = info->pRight;
    const LONG firstRow = L[0].y < R[0].y ? L[0].y : R[0].y;
    const LONG lastRow = L[info->nLeft - 1].y > R[info->nRight - 1].y ? L[info->nLeft - 1].y : R[info->nRight - 1].y;
    for (LONG y = 0; y < firstRow && y < image->lHeight; ++y) fillWhite(image, y, 0, w);
    for (LONG y = lastRow + 1; y < image->lHeight; ++y) fillWhite(image, y, 0, w);
    // Between the image's sides and the outline, segment by segment.
    auto side = [&](const Zel::tagPOINT* pts, LONG n, bool isLeft) {
        if (n == 1) {
            const LONG x = pts[0].x;
            if (isLeft)
                fillWhite(image, pts[0].y, 0, x + m);
            else
                fillWhite(image, pts[0].y, x + 1 - m, w);
            return;
        }
        // Neighbouring segments share a row, which is simply painted twice with the same x. Rows
        // before a list's first point or after its last are not touched on that side.
        for (LONG i = 0; i + 1 < n; ++i)
            for (LONG y = pts[i].y; y <= pts[i + 1].y; ++y) {
                const LONG x = GetMiddlePoint(pts[i], pts[i + 1], y);
                if (isLeft)
                    fillWhite(image, y, 0, x + m);
                else
                    fillWhite(image, y, x + 1 - m, w);
            }
    };
    side(L, info->nLeft, true);
    side(R, info->nRight, false);
    return 0;
}

// ---- narrower probes --------------------------------------------------------

namespace {

// Extent of row y of a one-sample page into first and last white pixel.
bool rowExtent(ZELIMAGEINFO* image, tagDETECTAREAINFO* info, LONG y, LONG* first, LONG* last) {
    // The caller must have passed the image through probeable and keep y inside the page. On
    // false, first and last are left as they were.
    const LONG width = image->lWidth;
    CBuffer<tagBWTWide> runs;
    CBuffer<unsigned char> bits;
    if (width <= 0 || !runs.SetSize(width) || !bits.SetSize((width + 7) / 8)) return false;
    const BYTE* row = image->lpImage + y * image->lSync;
    if (image->lBps == 1) {
        std::memcpy(bits.GetBuffer(), row, static_cast<std::size_t>((width + 7) / 8));
    } else {
        int level = 80;
        // Pixels darker than the level become black. The record's level counts only when the
        // record is large enough to hold one and it lies in 1 to 255.
        if (info->cbSize >= 68 && info->nLevel >= 1 && info->nLevel <= 255) level = info->nLevel;
        for (LONG x = 0; x < width; ++x)
            if (row[x] < level) bits[x >> 3] = static_cast<unsigned char>(bits[x >> 3] | (0x80u >> (x & 7)));
    }
    LONG nx = 0, ny = 0;
    NoiseLengths(info, image->lXResolution, image->lYResolution, &nx, &ny);
    tagDETECTAREAINFO ext{};
    GetWhiteExtent(runs, bits.GetBuffer(), width, &ext, nx, ny);
    if (ext.w <= 0) return false;
    *first = ext.x;
    *last = ext.x + ext.w - 1;
    return true;
}

bool probeable(ZELIMAGEINFO* image, tagDETECTAREAINFO* info) {
    if (image == nullptr || info == nullptr || image->lpImage == nullptr || image->lSpp != 1) return false;
    if (image->lBps != 1 && image->lBps != 8) return false;
    try {
        CImageInfo check(image);
    } catch (long) {
        return false;
    }
    return image->lHeight > 0;
}

}  // namespace

// Looks at row 0 alone. x receives the first and w the last white column, both 0 when the row has
// no extent.
LONG* DetectRowExtent(ZELIMAGEINFO* image, tagDETECTAREAINFO* info) {
    if (!probeable(image, info)) return nullptr;
    LONG first = 0, last = 0;
    if (!rowExtent(image, info, 0, &first, &last)) first = last = 0;
    info->x = first;
    info->w = last;
    return &info->x;
}

LONG* DetectWidthFromRows(ZELIMAGEINFO* image, tagDETECTAREAINFO* info) {
    if (!probeable(image, info)) return nullptr;
    const LONG H = image->lHeight;
    const LONG rows[3] = {H * 1 / 6, H * 3 / 6, H * 5 / 6};
    bool any = false;
    LONG minFirst = 0, maxLast = 0;
    for (LONG y : rows) {
        LONG f = 0, l = 0;
        if (!rowExtent(image, info, y, &f, &l) || l <= f) continue;
        if (!any || f < minFirst) minFirst = f;
        if (!any || l > maxLast) maxLast = l;
        any = true;
    }
    if (!any) return nullptr;
    const LONG x = minFirst < 0 ? 0 : minFirst;
    LONG w = maxLast + 1 - x;
    // The width is capped at one less than the page, so an extent over all 1000 columns reports
    // 999.
    if (w > image->lWidth - 1) w = image->lWidth - 1;
    info->x = x;
    info->w = w;
    return &info->x;
}

// ---- image area of a gray page ------------------------------------------------

namespace {

// Fills gaps of fewer than n clear pixels between two set pixels, repeated
// until nothing changes, then removes runs of fewer than n set pixels
// between two clear pixels likewise; along one line of count pixels read
// through get and written through set.
template <typename Get, typename Set>
void smoothLine(LONG count, LONG n, Get get, Set set) {
    // Gaps are closed before specks are removed, so that set pixels separated by a small gap count
    // as one longer run and survive the second pass.
    for (int pass = 0; pass < 2; ++pass) {
        const int inner = pass == 0 ? 0 : 1;  // the run kind being removed
        bool changed = true;
        while (changed) {
            changed = false;
            LONG i = 0;
            while (i < count) {
                if (get(i) != inner) {
                    ++i;
                    continue;
                }
                LONG j = i;
                while (j < count && get(j) == inner) ++j;
                // Bounded on both sides by the other kind, and short.
                if (i > 0 && j < count && j - i < n) {
                    for (LONG k = i; k < j; ++k) set(k, 1 - inner);
                    changed = true;
                }
                // Continues after the whole run, changed or not. Runs that touch either end of the
                // line have no neighbour on one side and are never changed.
                i = j;
            }
        }
    }
}

// A stretch of neighbouring lines; start + length is the first line after it.
struct Band {
    LONG start;
    LONG length;
};

// Narrows [lo, hi) to the dominant band of lines in which more than five
// pixels are set; count(i) gives the set pixels of line i. False when no
// line qualifies.
template <typename Count>
bool dominantBand(LONG& lo, LONG& hi, Count count) {
    Band bands[4];
    int nb = 0;
    LONG i = lo;
    while (i < hi) {
        if (count(i) <= 5) {
            ++i;
            continue;
        }
        LONG j = i;
        while (j < hi && count(j) > 5) ++j;
        const Band b{i, j - i};
        // Keep the four longest, ordered by length.
        int pos = nb < 4 ? nb++ : 4;
        if (pos == 4) {
            // All four places are taken: a band no longer than the shortest one is ignored,
            // otherwise it replaces that one and moves up to its rank.
            if (b.length <= bands[3].length) {
                i = j;
                continue;
            }
            pos = 3;
        }
        while (pos > 0 && bands[pos - 1].length < b.length) {
            bands[pos] = bands[pos - 1];
            --pos;
        }
        bands[pos] = b;
        i = j;
    }
    if (nb == 0) return false;
    LONG s = bands[0].start;
    LONG e = bands[0].start + bands[0].length;
    // Bands at least three quarters as long as the longest are joined with it, together with
    // whatever lies between them. For lengths 40, 32 and 10, 4 * 32 = 128 reaches 3 * 40 = 120 and
    // is joined, while 4 * 10 = 40 is not.
    for (int k = 1; k < nb; ++k)
        if (4 * bands[k].length >= 3 * bands[0].length) {
            if (bands[k].start < s) s = bands[k].start;
            if (bands[k].start + bands[k].length > e) e = bands[k].start + bands[k].length;
        }
    lo = s;
    hi = e;
    return true;
}

}  // namespace

// The block edge is 0.16 times the resolution, with 240 going from 38.4 up to 40, and 0 is treated
// as 300. Any other resolution returns 0, which DetectImageArea refuses with error 2.
LONG ImageAreaBlockSize(LONG resolution) {
    switch (resolution) {
    case 75: return 12;
    case 100: return 16;
    case 150: return 24;
    case 200: return 32;
    case 240: return 40;
    case 0:
    case 300: return 48;
    case 400: return 64;
    case 600: return 96;
    case 1200: return 192;
    default: return 0;
    }
}

// Finds the bright area on a page reduced to one averaged pixel per block, then scales it back.
// The horizontal resolution sets the block size for both directions. Returns a pointer to info->x,
// or null on failure and when no area is found.
LONG* DetectImageArea(ZELIMAGEINFO* image, tagDETECTAREAINFO* info) {
    IpSetLastError(0);
    if (info == nullptr || info->cbSize < 48) {
        IpSetLastError(kErrBadArgument);
        return nullptr;
    }
    if (image == nullptr || image->lpImage == nullptr || image->lBps != 8 || image->lSpp != 1) {
        IpSetLastError(-1);
        return nullptr;
    }
    const LONG b = ImageAreaBlockSize(image->lXResolution);
    if (b == 0) {
        IpSetLastError(2);
        return nullptr;
    }
    std::unique_ptr<CImageInfo> src;
    try {
        src.reset(new CImageInfo(image));
    } catch (long) {
        IpSetLastError(kErrBadArgument);
        return nullptr;
    }
    // Reset only after the arguments were accepted, so a refused call leaves the record as it was.
    info->x = info->y = info->w = info->h = 0;
    info->reserved = 0;
    const LONG W = image->lWidth;
    const LONG H = image->lHeight;
    if (W <= 0 || H <= 0) return nullptr;
    // Rounded up so that a partial block at the right or bottom still counts: 2480 pixels in
    // blocks of 48 give 52 columns.
    const LONG rw = (W + b - 1) / b;
    const LONG rh = (H + b - 1) / b;

    CImageInfoPtr reduced, bits;
    CImageInfo* r = new (std::nothrow) CImageInfo(rw, rh, 8, 1, 0);
    CImageInfo* d = new (std::nothrow) CImageInfo(rw, rh, 1, 1, 0);
    // Both images go to their holders before the test, so the early return does not lose the one
    // that was created.
    reduced.Attach(r);
    bits.Attach(d);
    if (r == nullptr || d == nullptr || r->GetImagePtr() == nullptr || d->GetImagePtr() == nullptr) {
        IpSetLastError(kErrNoMemory);
        return nullptr;
    }
    for (LONG by = 0; by < rh; ++by)
        for (LONG bx = 0; bx < rw; ++bx) {
            const Zel::tagRECT blk{bx * b, by * b, b, b};
            r->GetImagePtr()[by * r->GetSync() + bx] = src->RectAve(&blk);
        }
    r->SetResolution(image->lXResolution, image->lYResolution);
    d->SetResolution(image->lXResolution, image->lYResolution);
    const int level = info->cbSize >= 68 ? info->nLevel : 0;
    if (!BinarizeForDetect(d, r, 0, level)) {
        IpSetLastError(kErrBadArgument);
        return nullptr;
    }
    // Set pixels are the bright paper now.
    BYTE* px = d->GetImagePtr();
    const LONG stride = d->GetSync();
    auto bit = [&](LONG x, LONG y) { return (px[y * stride + (x >> 3)] >> (7 - (x & 7))) & 1; };
    auto put = [&](LONG x, LONG y, int v) {
        BYTE& c = px[y * stride + (x >> 3)];
        const BYTE m = static_cast<BYTE>(0x80u >> (x & 7));
        c = v ? static_cast<BYTE>(c | m) : static_cast<BYTE>(c & ~m);
    };
    // Single-pixel runs go first and runs of two after them, in rows and then in columns, so that
    // each step works on what the smaller one has already cleaned up.
    for (LONG n = 2; n <= 3; ++n) {
        for (LONG y = 0; y < rh; ++y)
            smoothLine(rw, n, [&](LONG i) { return bit(i, y); }, [&](LONG i, int v) { put(i, y, v); });
        for (LONG x = 0; x < rw; ++x)
            smoothLine(rh, n, [&](LONG i) { return bit(x, i); }, [&](LONG i, int v) { put(x, i, v); });
    }

    // Alternate between rows and columns until neither narrows any more.
    LONG left = 0, right = rw, top = 0, bottom = rh;
    int unchanged = 0;
    bool rows = true;
    bool found = true;
    // Each direction counts only inside the other's current limits, so narrowing one may
    // disqualify lines of the other. Two rounds in a row without change mean that both have
    // settled, and as the limits never widen the loop ends.
    while (unchanged < 2) {
        bool ok;
        LONG before;
        LONG after;
        if (rows) {
            before = bottom - top;
            ok = dominantBand(top, bottom, [&](LONG y) {
                return static_cast<LONG>(CountBitsInRange(px + y * stride, left, right - left));
            });
            after = bottom - top;
        } else {
            before = right - left;
            ok = dominantBand(left, right, [&](LONG x) {
                return static_cast<LONG>(CountBitsInColumn(px + top * stride, x, bottom - top, stride));
            });
            after = right - left;
        }
        if (!ok) {
            found = false;
            break;
        }
        unchanged = after < before ? 0 : unchanged + 1;
        rows = !rows;
    }
    if (!found || right - left <= 0 || bottom - top <= 0) return nullptr;
    // Half a block is cut from each side, since the outermost blocks may only partly lie on the
    // area. With b = 48, left = 3 and right = 43, x is 168 and w is 48 * 39 = 1872, ending at 2040
    // instead of 2064.
    LONG x = b * left + b / 2;
    LONG y = b * top + b / 2;
    LONG w = b * (right - left - 1);
    LONG h = b * (bottom - top - 1);
    info->x = x < 0 ? 0 : x;
    info->y = y < 0 ? 0 : y;
    info->w = w < W ? w : W;
    info->h = h < H ? h : H;
    info->reserved = 0;
    // An area just one block wide or high shrinks to nothing by that cut and is reported as not
    // found.
    if (info->w == 0 || info->h == 0) {
        info->x = info->y = info->w = info->h = 0;
        return nullptr;
    }
    return &info->x;
}
