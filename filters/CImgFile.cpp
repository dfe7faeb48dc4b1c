// Raw and BMP files of filter images.
#include "filters/CImgFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace Zel {
namespace Pixam {

namespace {

// Thirteen fields of four bytes each. The pixels start right behind them, so encodeHeader,
// decodeHeader and loadRaw's size test depend on this number together.
constexpr std::size_t kRawHeader = 52;

// Writes the low 32 bits, lowest byte first, whatever the host's byte order; higher bits are
// dropped. 0x01020304 becomes 04 03 02 01.
void put32(BYTE* p, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
std::uint32_t get32(const BYTE* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void put16(BYTE* p, unsigned v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
unsigned get16(const BYTE* p) { return p[0] | p[1] << 8; }

// A BMP file's pixels per metre back to dots per inch, rounded to the
// nearest: saving truncates dpi * 10000 / 254, so truncating here as well
// would give 149 for a page saved at 150 dpi.
LONG dpiOfPixelsPerMetre(std::uint32_t ppm) { return static_cast<LONG>(ppm / 39.37 + 0.5); }

// The field order and offsets must match decodeHeader. The four bytes at offset 4 are written as
// zero and decodeHeader skips them, so no buffer address reaches the file.
void encodeHeader(BYTE* h, const IMAGEINFO& i) {
    put32(h + 0, i.cbSize);
    put32(h + 4, 0);
    put32(h + 8, static_cast<std::uint64_t>(i.lXpos));
    put32(h + 12, static_cast<std::uint64_t>(i.lYpos));
    put32(h + 16, static_cast<std::uint64_t>(i.lWidth));
    put32(h + 20, static_cast<std::uint64_t>(i.lHeight));
    put32(h + 24, static_cast<std::uint64_t>(i.lSync));
    put32(h + 28, i.tImageSize);
    put32(h + 32, static_cast<std::uint64_t>(i.lBps));
    put32(h + 36, static_cast<std::uint64_t>(i.lSpp));
    put32(h + 40, i.dwRGBOrder);
    put32(h + 44, static_cast<std::uint64_t>(i.lXResolution));
    put32(h + 48, static_cast<std::uint64_t>(i.lYResolution));
}

void decodeHeader(const BYTE* h, IMAGEINFO& i) {
    // Offset 4 is not read back, so this is what leaves lpImage null; without it the record would
    // carry an uninitialised pointer.
    std::memset(&i, 0, sizeof i);
    i.cbSize = get32(h + 0);
    i.lXpos = get32(h + 8);
    i.lYpos = get32(h + 12);
    i.lWidth = get32(h + 16);
    i.lHeight = get32(h + 20);
    i.lSync = get32(h + 24);
    i.tImageSize = get32(h + 28);
    i.lBps = get32(h + 32);
    i.lSpp = get32(h + 36);
    i.dwRGBOrder = get32(h + 40);
    i.lXResolution = get32(h + 44);
    i.lYResolution = get32(h + 48);
}

// A read-only file of known size; regular files only.
struct InFile {
    std::FILE* f = nullptr;
    std::uint64_t size = 0;
    explicit InFile(const char* path) {
        if (!path) return;
        // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the type is tested
        // on the open descriptor afterwards, so the test concerns the very file that will be read.
        int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return;
        }
        size = static_cast<std::uint64_t>(st.st_size);
        // On success the stream owns the descriptor and the destructor's fclose closes both. On
        // failure it has to be closed by hand; f stays null and read and seek then return false.
        f = ::fdopen(fd, "rb");
        if (!f) ::close(fd);
    }
    ~InFile() {
        if (f) std::fclose(f);
    }
    // A short read counts as failure, so a caller never takes a partly filled buffer for a whole
    // one.
    bool read(void* p, std::size_t n) { return f && std::fread(p, 1, n, f) == n; }
    bool seek(std::uint64_t off) { return f && off <= size && std::fseek(f, static_cast<long>(off), SEEK_SET) == 0; }
};

bool writeAll(std::FILE* f, const void* p, std::size_t n) { return n == 0 || std::fwrite(p, 1, n, f) == n; }

// The file comes to exactly kRawHeader + tImageSize bytes, which loadRaw insists on: an image of
// 1000 bytes gives 1052.
bool saveRawTo(std::FILE* f, const IMAGEINFO& info) {
    BYTE h[kRawHeader];
    encodeHeader(h, info);
    return writeAll(f, h, sizeof h) && writeAll(f, info.lpImage, info.tImageSize);
}

}  // namespace

bool CImgFile::saveRaw(const char* path) const {
    if (!path || m_Info.cbSize == 0 || isNull()) return false;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = saveRawTo(f, m_Info);
    // fclose stands first so that it runs even after a failed write. Its result counts because
    // buffered bytes may reach the disk only here, where a full disk would show.
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

bool CImgFile::saveRawNumbered(const char* prefix) const {
    if (!prefix || m_Info.cbSize == 0 || isNull()) return false;
    // Tries prefix000.zel to prefix999.zel and writes the first name that is free; when all
    // thousand are taken the result is false.
    for (int n = 0; n < 1000; ++n) {
        char name[4096];
        int len = std::snprintf(name, sizeof name, "%s%03d.zel", prefix, n);
        // A cut-off name would point at a different file, so a prefix that is too long is refused.
        if (len < 0 || static_cast<std::size_t>(len) >= sizeof name) return false;
        // O_EXCL makes the test for a free name and its creation one step, so an existing dump is
        // not overwritten even when two processes count at once. Only EEXIST moves on to the next
        // number; any other error ends the search.
        int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        std::FILE* f = ::fdopen(fd, "wb");
        if (!f) {
            ::close(fd);
            return false;
        }
        bool ok = saveRawTo(f, m_Info);
        ok = (std::fclose(f) == 0) && ok;
        return ok;
    }
    return false;
}

// Hands out the fields as stored, without checkInfo and without comparing tImageSize to the file's
// length. When the read fails *info is left untouched.
bool CImgFile::readHeader(const char* path, IMAGEINFO* info) {
    if (!info) return false;
    InFile in(path);
    BYTE h[kRawHeader];
    if (!in.read(h, sizeof h)) return false;
    decodeHeader(h, *info);
    return true;
}

bool CImgFile::writeHeader(const char* path, const IMAGEINFO* info) {
    if (!path || !info || info->cbSize == 0) return false;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    BYTE h[kRawHeader];
    encodeHeader(h, *info);
    bool ok = writeAll(f, h, sizeof h);
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

bool CImgFile::loadRaw(const char* path) {
    deleteImage();
    InFile in(path);
    BYTE h[kRawHeader];
    // The size test must come before the subtraction below: sizes are unsigned, and a file of 40
    // bytes would wrap to a huge pixel count.
    if (in.size < kRawHeader || !in.read(h, sizeof h)) return false;
    IMAGEINFO info;
    decodeHeader(h, info);
    // The header must describe a valid image whose bytes the file holds.
    if (info.tImageSize != in.size - kRawHeader || !checkInfo(info)) return false;
    // createImage returns true even when the allocation failed, so isNull has to be asked as well
    // before reading into the buffer.
    if (!createImage(info) || isNull()) {
        deleteImage();
        return false;
    }
    if (!in.read(m_Info.lpImage, m_Info.tImageSize)) {
        deleteImage();
        return false;
    }
    return true;
}

// An unreadable dump and an empty image both count as different. The descriptions are compared
// first, so by the time the pixels are compared both buffers hold a.tImageSize bytes.
bool CImgFile::compare(const CImg& image, const char* path) {
    CImgFile dump;
    if (!dump.loadRaw(path)) return false;
    IMAGEINFO a = *image.getInfo();
    IMAGEINFO b = *dump.getInfo();
    if (image.isNull()) return false;
    // The dump keeps the low 32 bits of each field.
    auto low = [](IMAGEINFO& i) {
        // The two buffers lie at different addresses, so the pointers must be cleared in the
        // copies or equal images would differ.
        i.lpImage = nullptr;
        i.cbSize &= 0xffffffffu;
    };
    low(a);
    low(b);
    if (std::memcmp(&a, &b, sizeof a) != 0) return false;
    return std::memcmp(image.getImage(), dump.getImage(), a.tImageSize) == 0;
}

// Bits are rounded up to bytes, then bytes to a multiple of four, as BMP rows require. Ten pixels
// take 2, then 4 bytes at 1 bit, and 30, then 32 bytes at 24 bits. The width limit keeps the
// product from overflowing for depths up to 24; 0 means refused.
LONG CImgFile::BmpLineBytes(LONG width, LONG bitsPerPixel) {
    if (width <= 0 || bitsPerPixel <= 0 || width > std::numeric_limits<LONG>::max() / 32) return 0;
    LONG bytes = (width * bitsPerPixel + 7) / 8;
    return (bytes + 3) / 4 * 4;
}

bool CImgFile::saveBmp(const char* path) const {
    if (!path || isNull() || m_Info.lHeight <= 0 || m_Info.lWidth <= 0) return false;
    const LONG bpp = m_Info.lBps * m_Info.lSpp;
    if (bpp != 1 && bpp != 8 && bpp != 24) return false;
    if (m_Info.lWidth > 0x7fffffff || m_Info.lHeight > 0x7fffffff) return false;
    const LONG row = BmpLineBytes(m_Info.lWidth, bpp);
    // Palette entries are four bytes: 2 entries for 1 bit, 256 for 8 bits, none for 24. The pixels
    // therefore start at 62, 1078 or 54.
    const std::uint64_t paletteBytes = bpp == 1 ? 8 : bpp == 8 ? 1024 : 0;
    const std::uint64_t offset = 54 + paletteBytes;
    const std::uint64_t imageBytes = static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(m_Info.lHeight);
    // The header stores the file size in 32 bits, so palette, headers and rows together must fit.
    if (imageBytes > 0xffffffffu - offset) return false;
    // Every source row must lie inside the buffer.
    const LONG rowsPerLine = (bpp == 24 && m_Info.dwRGBOrder == 1) ? 3 : 1;
    // With order 1 a colour line occupies three rows of lSync bytes, so 100 lines with lSync 40
    // need 12000 bytes.
    if (static_cast<std::uint64_t>(m_Info.lSync) * m_Info.lHeight * rowsPerLine > m_Info.tImageSize) return false;

    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    BYTE h[54] = {};
    h[0] = 0x42;
    h[1] = 0x4D;
    put32(h + 2, offset + imageBytes);
    put32(h + 10, offset);
    put32(h + 14, 40);
    put32(h + 18, static_cast<std::uint64_t>(m_Info.lWidth));
    put32(h + 22, static_cast<std::uint64_t>(m_Info.lHeight));
    put16(h + 26, 1);
    put16(h + 28, static_cast<unsigned>(bpp));
    put32(h + 30, 0);
    put32(h + 34, imageBytes);
    // Dots per inch to pixels per metre, multiplying first to keep precision: 300 gives 11811, and
    // 150 gives 5905, which dpiOfPixelsPerMetre rounds back to 150.
    put32(h + 38, static_cast<std::uint64_t>(m_Info.lXResolution * 10000 / 254));
    put32(h + 42, static_cast<std::uint64_t>(m_Info.lYResolution * 10000 / 254));
    put32(h + 46, bpp == 1 ? 2 : bpp == 8 ? 256 : 0);
    put32(h + 50, 0);
    bool ok = writeAll(f, h, sizeof h);
    if (bpp == 1) {
        // Entry 0 is white and entry 1 black, so a set bit shows as black.
        const BYTE pal[8] = {255, 255, 255, 0, 0, 0, 0, 0};
        ok = ok && writeAll(f, pal, sizeof pal);
    } else if (bpp == 8) {
        BYTE pal[1024];
        for (int i = 0; i < 256; ++i) {
            // Entry i is the grey i,i,i, so the sample bytes can be written unchanged as palette
            // indexes.
            pal[4 * i] = pal[4 * i + 1] = pal[4 * i + 2] = static_cast<BYTE>(i);
            pal[4 * i + 3] = 0;
        }
        ok = ok && writeAll(f, pal, sizeof pal);
    }
    std::vector<BYTE> line(static_cast<std::size_t>(row));
    // A BMP with positive height stores its bottom line first. A failed write ends the loop, but
    // the file is still closed below.
    for (LONG y = m_Info.lHeight - 1; ok && y >= 0; --y) {
        // Clears the padding at the end of the row, which the copies below may not reach.
        std::fill(line.begin(), line.end(), 0);
        if (bpp == 24) {
            for (LONG x = 0; x < m_Info.lWidth; ++x) {
                BYTE r, g, b;
                if (m_Info.dwRGBOrder == 1) {
                    const BYTE* base = m_Info.lpImage + y * 3 * m_Info.lSync;
                    r = base[x];
                    g = base[m_Info.lSync + x];
                    b = base[2 * m_Info.lSync + x];
                } else {
                    const BYTE* p = m_Info.lpImage + y * m_Info.lSync + 3 * x;
                    r = p[0];
                    g = p[1];
                    b = p[2];
                }
                line[3 * x] = b;
                line[3 * x + 1] = g;
                line[3 * x + 2] = r;
            }
        } else {
            // The image's line may be shorter or longer than the BMP row. With lSync 2 and a row
            // of 4, two bytes are copied and two stay zero; with lSync 8 only the first four are
            // taken.
            const LONG n = m_Info.lSync < row ? m_Info.lSync : row;
            std::memcpy(line.data(), m_Info.lpImage + y * m_Info.lSync, static_cast<std::size_t>(n));
        }
        ok = writeAll(f, line.data(), line.size());
    }
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

// The pixels are built in a local image and handed over at the end, so after any failure the
// caller's image is empty, not half filled.
bool CImgFile::loadBmp(CImg& image, const char* path) {
    image.deleteImage();
    InFile in(path);
    BYTE h[54];
    if (in.size < sizeof h || !in.read(h, sizeof h)) return false;
    if (h[0] != 0x42 || h[1] != 0x4D) return false;
    const std::uint32_t offset = get32(h + 10);
    const std::int32_t width = static_cast<std::int32_t>(get32(h + 18));
    const std::int32_t height = static_cast<std::int32_t>(get32(h + 22));
    const unsigned bpp = get16(h + 28);
    const std::uint32_t compression = get32(h + 30);
    // A negative height marks a top-down file; it is refused, as the loop below assumes bottom-up
    // rows.
    if (width <= 0 || height <= 0 || compression != 0) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return false;
    const LONG row = BmpLineBytes(width, bpp);
    // The rows must be in the file before anything is allocated.
    const std::uint64_t need = static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(height);
    // offset is compared with the file size before it is subtracted, since the unsigned difference
    // would otherwise wrap and let the test pass.
    if (row == 0 || offset < sizeof h || offset > in.size || need > in.size - offset) return false;
    CImg img;
    const LONG bps = bpp == 24 ? 8 : bpp;
    const LONG spp = bpp == 24 ? 3 : 1;
    const LONG xres = dpiOfPixelsPerMetre(get32(h + 38));
    const LONG yres = dpiOfPixelsPerMetre(get32(h + 42));
    // The padded BMP row serves as lSync, so source and destination lines have the same length and
    // can be copied whole.
    if (!img.createImage(width, height, row, bps, spp, 0, xres, yres) || img.isNull()) return false;
    std::vector<BYTE> line(static_cast<std::size_t>(row));
    // Jumps over the palette and any header bytes beyond the 54 already read.
    if (!in.seek(offset)) return false;
    for (LONG y = height - 1; y >= 0; --y) {
        if (!in.read(line.data(), line.size())) return false;
        BYTE* dst = img.getImage() + y * row;
        if (bpp == 24) {
            for (LONG x = 0; x < width; ++x) {
                // BMP stores blue, green, red; the image holds red first.
                dst[3 * x] = line[3 * x + 2];
                dst[3 * x + 1] = line[3 * x + 1];
                dst[3 * x + 2] = line[3 * x];
            }
        } else {
            std::memcpy(dst, line.data(), line.size());
        }
    }
    // Moves the buffer without copying pixels; img ends empty, so its destructor does not free
    // what image now owns.
    image.attach(img);
    return true;
}

}  // namespace Pixam
}  // namespace Zel
