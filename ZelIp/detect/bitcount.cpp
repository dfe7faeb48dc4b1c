// Bit counting by a table of set bits per byte value, with masks for the
// partial bytes at either end of a range.
#include "ZelIp/detect/bitcount.h"

using Zel::BOOL;
using Zel::BYTE;
using Zel::DWORD;
using Zel::LONG;

namespace {

// Entry k keeps the k leftmost bits of a byte, and its complement drops them. There is no entry
// for 8, so a range that ends on a byte boundary has to be handled apart.
const BYTE kLeadMask[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};

struct BitCountTable {
    BYTE n[256];
    BitCountTable() {
        for (int v = 0; v < 256; ++v) {
            int c = 0;
            for (int b = 0; b < 8; ++b) c += (v >> b) & 1;
            n[v] = static_cast<BYTE>(c);
        }
    }
};
// The table is built on the first call and shared by later ones.
const BitCountTable& bitCounts() {
    static const BitCountTable t;
    return t;
}

}  // namespace

DWORD CountBits(const BYTE* bytes, LONG n) {
    const BitCountTable& t = bitCounts();
    DWORD c = 0;
    for (LONG i = 0; i < n; ++i) c += t.n[bytes[i]];
    return c;
}

DWORD CountBitsInRange(const BYTE* row, LONG firstBit, LONG n) {
    if (n <= 0) return 0;
    // Whole bytes from bit 0 need no masks.
    if (firstBit == 0 && n % 8 == 0) return CountBits(row, n / 8);
    const BitCountTable& t = bitCounts();
    const BYTE* p = row + (firstBit >> 3);
    const int off = static_cast<int>(firstBit & 7);
    const LONG end = off + n;  // bit index just past the range, from p
    if (end <= 8) {
        // Range inside one byte: the bits off .. end - 1.
        const BYTE m = static_cast<BYTE>(static_cast<BYTE>(~kLeadMask[off]) & (end == 8 ? 0xFF : kLeadMask[end]));
        // Bits 2 to 4 give off 2 and end 5: 0x3F & 0xF8 = 0x38, three bits.
        return t.n[p[0] & m];
    }
    // For firstBit 3 and n 20, end is 23: 5 bits from the first byte, one whole byte, then 7 bits
    // under mask 0xFE, together 20.
    DWORD c = t.n[p[0] & static_cast<BYTE>(~kLeadMask[off])];
    const LONG wholeBytes = end / 8 - 1;
    c += CountBits(p + 1, wholeBytes);
    const int tail = static_cast<int>(end % 8);
    // With no tail the range stops at the byte before, and p[end / 8] may lie past the row, so it
    // is not read.
    if (tail) c += t.n[p[end / 8] & kLeadMask[tail]];
    return c;
}

DWORD CountBitsInColumn(const BYTE* data, LONG bit, LONG rows, LONG stride) {
    DWORD c = 0;
    for (LONG y = 0; y < rows; ++y, data += stride) c += static_cast<DWORD>(BitAt(data, bit));
    return c;
}

DWORD CountBitsExcludeEnds(const BYTE* row, LONG firstBit, LONG n, BOOL bInvert, LONG* border) {
    const int bg = bInvert ? 1 : 0;
    LONG lead = 0;
    while (lead < n && BitAt(row, firstBit + lead) == bg) ++lead;
    if (lead == n) {
        *border = n;
        return 0;
    }
    // This loop needs no bound: lead < n means a pixel of the other colour exists and stops it.
    LONG trail = 0;
    while (BitAt(row, firstBit + n - 1 - trail) == bg) ++trail;
    *border = lead + trail;
    return CountBitsInRange(row, firstBit + lead, n - lead - trail);
}
