// Zel::Pixam::CImgFile: a filter image that can be saved to and loaded from
// files: the module's raw dump (a 52-byte header of 13 little-endian 32-bit
// words, then the pixel buffer byte for byte) and uncompressed BMP files.
// Every operation reports failure as false and leaves no half-built image.
// Loading checks the header against the file before allocating anything.
#pragma once

#include "filters/CImg.h"

namespace Zel {
namespace Pixam {

class CImgFile : public CImg {
public:
    CImgFile() = default;
    ~CImgFile() override = default;

    bool saveRaw(const char* path) const;
    bool loadRaw(const char* path);
    static bool readHeader(const char* path, IMAGEINFO* info);
    static bool writeHeader(const char* path, const IMAGEINFO* info);
    // True when the raw dump at the path has the image's description (all
    // fields but lpImage) and the same pixel bytes.
    static bool compare(const CImg& image, const char* path);
    bool saveBmp(const char* path) const;
    static bool loadBmp(CImg& image, const char* path);

    // Writes the raw dump under the first free name "<prefix>NNN.zel", NNN
    // from 000 to 999; the name is taken with an exclusive create, so an
    // existing file (or a link planted under the name) is never written.
    bool saveRawNumbered(const char* prefix) const;

    static LONG BmpLineBytes(LONG width, LONG bitsPerPixel);
};

}  // namespace Pixam
}  // namespace Zel
