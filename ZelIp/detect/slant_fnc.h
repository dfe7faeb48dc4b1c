// Slant functions: free functions on edge profiles. An edge profile holds,
// for every column of a page, the line at which an edge was found, or -1
// where a column has none. The document edge detector cleans its profiles
// with remove_short_segment and revise_median, finds the upper hull of the
// top edge with get_hull_points and intersects the fitted edge lines with
// calc_cross_point.
//
// Working lists grow with std::vector, so running out of memory leaves these
// functions as std::bad_alloc. Nothing here keeps state or is locked.
#pragma once

#include <cstdint>
#include <vector>

#include "ZelIp/ZelTypes.h"

struct tagSLANTPOINT {
    Zel::LONG x;  // column
    Zel::LONG y;  // line
};

// Every run of consecutive entries other than -1 that is at most maxLen long
// becomes -1, including a run that reaches the end of the array.
void remove_short_segment(Zel::LONG* values, Zel::DWORD n, Zel::DWORD maxLen);

// Median filter in place over a window of range values; the ends are padded
// with copies of the first and last value, and every median is taken from the
// unfiltered values. An even range is widened to the next odd one; n <= 0 or
// a range of 1 or less changes nothing. -1 entries count as ordinary numbers.
void revise_median(Zel::LONG* values, Zel::LONG n, Zel::LONG range);

// Median of the count values centred on *centre (count / 2 before it):
// element count / 2 of the sorted window. count <= 2 returns *centre. The
// caller guarantees that the window lies inside its array.
Zel::LONG get_median(const Zel::LONG* centre, Zel::LONG count);

// The index between start and end (inclusive) whose entry lies farthest
// above (flag 0) or below (flag non-zero) the chord from start to end.
// Entries below 0 are never picked; start when no point lies beyond.
Zel::DWORD find_far_point(const Zel::LONG* values, Zel::DWORD start, Zel::DWORD end, int flag);

// The recursion behind get_hull_points: appends the hull vertices strictly
// between a and b to hull, in increasing column order, and returns how many.
// At the top level (isTop) the vertex of the first split goes to *top.
Zel::LONG pick_hull_points(const Zel::LONG* values, Zel::DWORD a, Zel::DWORD b, int flag,
                           std::vector<Zel::LONG>& hull, Zel::LONG* top, bool isTop);

// Appends start, the upper hull vertices between start and end (smallest
// values; lines grow downwards) and end to hull. *top gets the vertex found
// by the first split; it is left unchanged when there is none.
void get_hull_points(const Zel::LONG* values, Zel::DWORD start, Zel::DWORD end, std::vector<Zel::LONG>& hull,
                     Zel::LONG* top);

// As get_hull_points; upper set collects the upper hull, clear the lower one.
void get_hull_points_dir(const Zel::LONG* values, Zel::DWORD start, Zel::DWORD end, std::vector<Zel::LONG>& hull,
                         Zel::LONG* top, bool upper);

// Where the line y = (b / a) x + c meets its perpendicular y = -x a / b + d,
// each coordinate truncated towards zero (values beyond the signed 64-bit
// range are clamped). a or b of 0 describes no such pair of lines: (0, 0).
tagSLANTPOINT calc_cross_point(Zel::LONG a, Zel::LONG b, Zel::LONG c, Zel::LONG d);

// The same construction with the slope a / b, coordinates swapped.
tagSLANTPOINT calc_cross_point_inv(Zel::LONG a, Zel::LONG b, Zel::LONG c, Zel::LONG d);

// Keeps the longest run of entries of 0 or more (the first of equally long
// ones); every entry of the other runs becomes -1.
void keep_longest_segment(Zel::LONG* values, Zel::LONG n);

// Splits hull vertices at their extreme value: left gets the vertices from
// the start up to and including the first (from the left) with the smallest
// value (largest when smallest is false); right gets the vertices from the
// end back to and including the last with that value, in that order.
void split_chain(const Zel::LONG* values, const std::vector<Zel::LONG>& hull, std::vector<Zel::LONG>& left,
                 std::vector<Zel::LONG>& right, bool smallest = true);

// Older 16-bit profiles (-1: no edge).
// The first index with an entry other than -1, 0 when there is none.
Zel::LONG first_valid_index16(const std::int16_t* values, Zel::LONG count);
// The last index with an entry other than -1, count - 1 when there is none.
Zel::LONG last_valid_index16(const std::int16_t* values, Zel::LONG count);
// Writes the values to the named text file, one per line, each followed by
// a blank. Nothing is written when the file cannot be opened.
void dump_profile16(const char* path, const std::int16_t* values, Zel::LONG count);
void dump_values16(const char* path, const std::vector<std::int16_t>& values);
// Removes, in place and keeping the order of the rest, every value above
// mean + margin (mean = sum / count, truncated). Nothing happens for an empty
// list or a mean of 0.
void remove_outliers16(std::vector<std::int16_t>& values, Zel::LONG margin);
