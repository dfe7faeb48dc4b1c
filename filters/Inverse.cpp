// Inversion of one-sample images.
#include "filters/Inverse.h"

#include <cstdint>
#include <cstring>

namespace Zel {
namespace Pixam {

void CInverse::InverseLine(BYTE* dst, const BYTE* src, LONG count) {
    // Whole words first: the step runs over every byte of every page.
    LONG i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, src + i, 8);
        w = ~w;
        std::memcpy(dst + i, &w, 8);
    }
    for (; i < count; ++i) dst[i] = static_cast<BYTE>(~src[i]);
}

RTN CInverse::Inverse(CImg& image) {
    const IMAGEINFO& in = *image.getInfo();
    if (in.lSpp != 1) return RTN_PAR;
    if (image.isNull() || in.lWidth <= 0 || in.lHeight <= 0) return RTN_OK;
    LONG count = in.lBps == 8 ? in.lWidth : (in.lWidth + 7) / 8;
    if (count > in.lSync) count = in.lSync;
    // Never step past the buffer, whatever the description claims.
    LONG lines = in.lHeight;
    if (in.lSync > 0 && static_cast<DWORD>(lines) > in.tImageSize / static_cast<DWORD>(in.lSync))
        lines = static_cast<LONG>(in.tImageSize / static_cast<DWORD>(in.lSync));
    BYTE* line = in.lpImage;
    for (LONG y = 0; y < lines; ++y, line += in.lSync) InverseLine(line, line, count);
    return RTN_OK;
}

}  // namespace Pixam
}  // namespace Zel
