// The parts the one-channel colour filters (drop-out colour, emphasis
// colour) share: reading their 40-byte record and walking a 24-bit
// pixel-interleaved band line by line.
#pragma once

#include "filters/CImg.h"
#include "filters/Rtn.h"
#include "filters/model/PixamRecords.h"

namespace Zel {
namespace Pixam {

// Copies the record at info into out when it is there and its ulSize is
// size. RTN_PAR (out unchanged) for a null record or another size, else
// RTN_OK. The colour list pointers are copied, never followed.
RTN ReadColorPickInfo(const void* info, DWORD size, DROPOUTCOLORINFO& out);

// Runs line(pixels, lWidth, color) over every line of a band the caller has
// found to be 8-bit, three samples, pixel-interleaved. An empty band is
// RTN_OK without a call; a band whose size or line length is too short for
// its geometry is RTN_PAR without a call.
RTN ApplyColorPickLines(CImg& image, int color, void (*line)(BYTE* pSrc, LONG lWidth, int color));

}  // namespace Pixam
}  // namespace Zel
