// Bit counting in 1-bit rows (most significant bit first): set bits in
// whole bytes, in a range of bits, down one bit column, and in a range
// without its leading and trailing background runs. Shared by the blank
// measure (isblank) and the paper area probes (waku).
#pragma once

#include "ZelIp/ZelTypes.h"

// The bit at position bit of a row, 0 or 1.
inline int BitAt(const Zel::BYTE* row, Zel::LONG bit) { return (row[bit >> 3] >> (7 - (bit & 7))) & 1; }

// Set bits in bytes, in n bits from a first bit, and in one bit position of
// `rows` rows stepping by stride.
Zel::DWORD CountBits(const Zel::BYTE* bytes, Zel::LONG n);
Zel::DWORD CountBitsInRange(const Zel::BYTE* row, Zel::LONG firstBit, Zel::LONG n);
Zel::DWORD CountBitsInColumn(const Zel::BYTE* data, Zel::LONG bit, Zel::LONG rows, Zel::LONG stride);
// Black pixels of the range outside its leading and trailing runs of the
// background colour (white, or black with bInvert); those runs' length goes
// to border. A range entirely of background is all border.
Zel::DWORD CountBitsExcludeEnds(const Zel::BYTE* row, Zel::LONG firstBit, Zel::LONG n, Zel::BOOL bInvert,
                                Zel::LONG* border);
