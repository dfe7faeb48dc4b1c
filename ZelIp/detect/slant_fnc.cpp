// Slant functions on edge profiles (see slant_fnc.h).
#include "ZelIp/detect/slant_fnc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>

using Zel::DWORD;
using Zel::LONG;

namespace {

// Truncation towards zero that cannot leave the range of LONG (a NaN is 0).
LONG truncToLong(double v) {
    // This has to come first: every comparison with a NaN is false, and converting one to an
    // integer is undefined.
    if (std::isnan(v)) return 0;
    // The constant is 2 to the power 63, the first double above the range; converting it would be
    // undefined as well.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<LONG>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<LONG>::min();
    return static_cast<LONG>(v);
}

// 32-bit two's complement subtraction without signed overflow.
std::int32_t sub32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Median of count values starting at first, using scratch as the sort area.
LONG medianOf(const LONG* first, LONG count, std::vector<LONG>& scratch) {
    // nth_element reorders its input, so it works on a copy. Reusing scratch saves an allocation
    // per window. An even count yields the upper of the two middle values: for 4 values, the third
    // smallest.
    scratch.assign(first, first + count);
    auto mid = scratch.begin() + count / 2;
    std::nth_element(scratch.begin(), mid, scratch.end());
    return *mid;
}

}  // namespace

// Marks every run of at most maxLen values between -1 entries as -1 too. With maxLen 2, the values
// 5 6 -1 7 8 9 become -1 -1 -1 7 8 9.
void remove_short_segment(LONG* values, DWORD n, DWORD maxLen) {
    if (!values) return;
    DWORD i = 0;
    while (i < n) {
        if (values[i] == -1) {
            ++i;
            continue;
        }
        const DWORD runStart = i;
        while (i < n && values[i] != -1) ++i;
        // A run cut off by the end of the array is judged by the same length, and maxLen 0 removes
        // nothing.
        if (i - runStart <= maxLen) std::fill(values + runStart, values + i, LONG{-1});
    }
}

// The pointer must lie inside a larger array, with count / 2 values before it and count - count /
// 2 - 1 after it. For a count of 2 or less the value itself is returned.
LONG get_median(const LONG* centre, LONG count) {
    if (count <= 2) return *centre;
    std::vector<LONG> scratch;
    return medianOf(centre - count / 2, count, scratch);
}

// Replaces each value by the median of the window around it, with the first and last value
// repeated beyond the ends. Entries of -1 take part like any other value. Every window sees the
// original values, not results already written.
void revise_median(LONG* values, LONG n, LONG range) {
    if (!values || n <= 0 || range <= 1) return;
    // Only odd windows have a centre; an even one is widened by one.
    if (range % 2 == 0) {
        if (range == std::numeric_limits<LONG>::max()) return;
        ++range;
    }
    const LONG half = range / 2;
    const LONG pad = half;
    // Up to this width the padded copy is at most about three times the array. For range 3, the
    // values 1 9 2 are padded to 1 1 9 2 2 and become 1 2 2.
    if (pad <= n + 1) {
        std::vector<LONG> work;
        work.reserve(static_cast<std::size_t>(n + 2 * pad));
        work.insert(work.end(), static_cast<std::size_t>(pad), values[0]);
        work.insert(work.end(), values, values + n);
        work.insert(work.end(), static_cast<std::size_t>(pad), values[n - 1]);
        std::vector<LONG> scratch;
        for (LONG i = 0; i < n; ++i) values[i] = medianOf(work.data() + i, range, scratch);
        return;
    }
    // Window wider than the array: window i holds (half - i) copies of the
    // first value, all n values and (half - (n - 1 - i)) copies of the last;
    // its median is found by counting instead of materialising the window.
    std::vector<LONG> sorted(values, values + n);
    std::sort(sorted.begin(), sorted.end());
    const LONG first = values[0];
    const LONG last = values[n - 1];
    std::vector<LONG> out(static_cast<std::size_t>(n));
    for (LONG i = 0; i < n; ++i) {
        // With half 5, n 3 and i 0 there are 5 extra copies of the first value and 3 of the last;
        // with the 3 values themselves that makes the full window of 11.
        const LONG cf = half - i;            // extra copies of first
        const LONG cl = half - (n - 1 - i);  // extra copies of last
        // Element k = half of the multiset sorted ∪ cf×first ∪ cl×last.
        const LONG k = half;
        // Binary search over candidate values (the array's values).
        LONG lo = 0, hi = n - 1;
        // Looks for the smallest value with more than k window elements at or below it, which is
        // the element at position k. The median is one of the array's values, since the padding
        // adds no new ones.
        while (lo < hi) {
            const LONG mid = lo + (hi - lo) / 2;
            const LONG v = sorted[static_cast<std::size_t>(mid)];
            LONG le = static_cast<LONG>(std::upper_bound(sorted.begin(), sorted.end(), v) - sorted.begin());
            if (first <= v) le += cf;
            if (last <= v) le += cl;
            if (le > k) hi = mid; else lo = mid + 1;
        }
        out[static_cast<std::size_t>(i)] = sorted[static_cast<std::size_t>(lo)];
    }
    std::copy(out.begin(), out.end(), values);
}

// Finds the index whose value lies furthest from the chord between start and end: on the low side
// for flag 0, otherwise on the high side. Both ends are read, so end must be a valid index. For 10
// 14 16 15 14 the chord rises 1 per step, the offsets are 10 13 14 12 10, and the high side gives
// index 2.
DWORD find_far_point(const LONG* values, DWORD start, DWORD end, int flag) {
    if (start >= end) return end;
    const std::int32_t diff = sub32(static_cast<std::int32_t>(values[end]), static_cast<std::int32_t>(values[start]));
    const std::int32_t len = static_cast<std::int32_t>(end - start);
    // A span that does not fit 32 bits (or wraps to 0) has no usable chord.
    if (len == 0) return start;
    auto offset = [&](DWORD i) {
        // The line subtracted runs through index 0 and not through start; that shifts the offsets
        // alike, apart from rounding, and does not matter for comparing them.
        const LONG q = static_cast<LONG>(diff) * static_cast<LONG>(i) / len;
        return sub32(static_cast<std::int32_t>(values[i]), static_cast<std::int32_t>(q));
    };
    std::int32_t minOff = offset(start), maxOff = minOff;
    DWORD minIdx = start, maxIdx = start;
    for (DWORD i = start; i <= end; ++i) {
        // Negative values mark places without a measurement and cannot be the furthest point.
        if (values[i] < 0) continue;
        const std::int32_t o = offset(i);
        // Strict comparisons keep the earliest of equal points. When nothing lies off the chord
        // the result is start, which ends the recursion in pick_hull_points.
        if (o < minOff) {
            minOff = o;
            minIdx = i;
        } else if (o > maxOff) {
            maxOff = o;
            maxIdx = i;
        }
    }
    return flag == 0 ? minIdx : maxIdx;
}

// Splits the span at its furthest point and repeats this on both halves until the furthest point
// is an end. Each half is shorter than its span, so the recursion ends. Returns the number of
// points added.
LONG pick_hull_points(const LONG* values, DWORD a, DWORD b, int flag, std::vector<LONG>& hull, LONG* top,
                      bool isTop) {
    if (a == b) return 0;
    const DWORD d = find_far_point(values, a, b, flag);
    if (d == a || d == b) return 0;
    LONG added = pick_hull_points(values, a, d, flag, hull, top, false);
    // Only the outermost split is reported, as the inner calls pass false. If the first span has
    // no split, top keeps the caller's value.
    if (isTop && top) *top = static_cast<LONG>(d);
    // Adding the point between the two halves keeps the indices in ascending order.
    hull.push_back(static_cast<LONG>(d));
    added += pick_hull_points(values, d, b, flag, hull, top, false);
    return added + 1;
}

// Appends to hull without clearing it, and the end points are added here because the recursion
// leaves them out. If start equals end, that index appears twice. upper selects the smallest
// offsets, so it means up in an image whose rows count downwards.
void get_hull_points_dir(const LONG* values, DWORD start, DWORD end, std::vector<LONG>& hull, LONG* top,
                         bool upper) {
    hull.push_back(static_cast<LONG>(start));
    pick_hull_points(values, start, end, upper ? 0 : 1, hull, top, true);
    hull.push_back(static_cast<LONG>(end));
}

void get_hull_points(const LONG* values, DWORD start, DWORD end, std::vector<LONG>& hull, LONG* top) {
    get_hull_points_dir(values, start, end, hull, top, true);
}

// Intersects the line y = e * x + c, with slope e = b / a, with the perpendicular y = -x / e + d.
// For a 1, b 2, c 0, d 5 the slope is 2, x = 5 / 2.5 = 2 and y = 4. A zero a or b would divide by
// zero, so it yields (0, 0), which a caller cannot tell from a real crossing there.
tagSLANTPOINT calc_cross_point(LONG a, LONG b, LONG c, LONG d) {
    if (a == 0 || b == 0) return {0, 0};
    const double e = static_cast<double>(b) / static_cast<double>(a);
    const double x = static_cast<double>(d - c) / (e - (-1.0 / e));
    const double y = e * x + static_cast<double>(c);
    return {truncToLong(x), truncToLong(y)};
}

// The same crossing with the axes exchanged: the slope is a / b, and the two results are swapped
// on return. For a 2, b 1, c 0, d 5 it gives (4, 2).
tagSLANTPOINT calc_cross_point_inv(LONG a, LONG b, LONG c, LONG d) {
    if (a == 0 || b == 0) return {0, 0};
    const double e = static_cast<double>(a) / static_cast<double>(b);
    const double x = static_cast<double>(d - c) / (e - (-1.0 / e));
    const double y = e * x + static_cast<double>(c);
    return {truncToLong(y), truncToLong(x)};
}

void keep_longest_segment(LONG* values, LONG n) {
    if (!values || n <= 0) return;
    LONG bestStart = 0, bestLen = 0;
    for (LONG i = 0; i < n;) {
        if (values[i] < 0) {
            ++i;
            continue;
        }
        const LONG s = i;
        while (i < n && values[i] >= 0) ++i;
        // The strict comparison keeps the first of several equally long runs; the loop below then
        // sets the others to -1.
        if (i - s > bestLen) {
            bestLen = i - s;
            bestStart = s;
        }
    }
    for (LONG i = 0; i < n; ++i)
        if (values[i] >= 0 && (i < bestStart || i >= bestStart + bestLen)) values[i] = -1;
}

// The hull holds indices into values. left runs from the start to the first extreme point, right
// from the end back to the last one, and points between equal extremes are in neither. For hull 0
// 3 6 9 with values 9 4 4 7 and smallest set, left is 0 3 and right is 9 6. A single extreme point
// appears in both.
void split_chain(const LONG* values, const std::vector<LONG>& hull, std::vector<LONG>& left, std::vector<LONG>& right,
                 bool smallest) {
    left.clear();
    right.clear();
    if (hull.empty()) return;
    LONG extreme = values[hull[0]];
    for (LONG h : hull) extreme = smallest ? std::min(extreme, values[h]) : std::max(extreme, values[h]);
    std::size_t firstAt = 0, lastAt = 0;
    for (std::size_t k = 0; k < hull.size(); ++k)
        if (values[hull[k]] == extreme) {
            firstAt = k;
            break;
        }
    for (std::size_t k = hull.size(); k-- > 0;)
        if (values[hull[k]] == extreme) {
            lastAt = k;
            break;
        }
    left.assign(hull.begin(), hull.begin() + static_cast<std::ptrdiff_t>(firstAt) + 1);
    for (std::size_t k = hull.size(); k-- > lastAt;) right.push_back(hull[k]);
}

// Returns 0 also for a null array or when no value is valid, so the result alone does not prove a
// hit.
LONG first_valid_index16(const std::int16_t* values, LONG count) {
    for (LONG i = 0; values && i < count; ++i)
        if (values[i] != -1) return i;
    return 0;
}

// Without a valid value the result is the last index, so this and first_valid_index16 then span
// the whole array; a count of 0 gives -1.
LONG last_valid_index16(const std::int16_t* values, LONG count) {
    for (LONG i = count - 1; values && i >= 0; --i)
        if (values[i] != -1) return i;
    return count - 1;
}

// Writes one value per line and replaces an existing file. A file that cannot be opened is passed
// over silently, and a null array leaves an empty file.
void dump_profile16(const char* path, const std::int16_t* values, LONG count) {
    if (!path) return;
    std::FILE* f = std::fopen(path, "w");
    if (!f) return;
    for (LONG i = 0; values && i < count; ++i) std::fprintf(f, "%d \n", values[i]);
    std::fclose(f);
}

void dump_values16(const char* path, const std::vector<std::int16_t>& values) {
    dump_profile16(path, values.data(), static_cast<LONG>(values.size()));
}

// Drops values more than margin above the mean and keeps the order of the rest; low values stay.
// For 10 12 11 99 and margin 20 the mean is 132 / 4 = 33 and the limit 53, so 99 goes. A mean that
// truncates to 0 leaves the list unchanged.
void remove_outliers16(std::vector<std::int16_t>& values, LONG margin) {
    if (values.empty()) return;
    LONG sum = 0;
    for (std::int16_t v : values) sum += v;
    const LONG mean = sum / static_cast<LONG>(values.size());
    if (mean == 0) return;
    // The limit stops at the largest LONG where adding the margin would overflow.
    const LONG limit = mean > std::numeric_limits<LONG>::max() - margin ? std::numeric_limits<LONG>::max() : mean + margin;
    values.erase(std::remove_if(values.begin(), values.end(), [limit](std::int16_t v) { return v > limit; }),
                 values.end());
}
