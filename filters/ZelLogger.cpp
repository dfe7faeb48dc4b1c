// The filter log: one process logger, set up once, and the record dumps.
#include "filters/ZelLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "filters/CImgFile.h"

namespace Zel {

const char* const kPixamLogPath = "/tmp/Pixam.log";

namespace {
// Null means logging is off. OpenLog stores only a logger whose file is open, so the functions
// below test this pointer and need not ask isOpen.
ZelLogger* g_Logger = nullptr;
}

// A logger without a file: isOpen answers false and writeLine returns before it formats anything.
ZelLogger::ZelLogger() : m_File(nullptr) {}

ZelLogger::ZelLogger(const char* path) : m_File(nullptr) {
    if (!path) return;
    // Only an existing regular file is used: no create, no symbolic link, and
    // the type is checked on the opened descriptor before anything is cut.
    int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // O_NONBLOCK keeps the open from waiting on special files, such as a terminal line with no
    // carrier, so that control reaches the type check below.
    if (fd < 0) return;
    struct stat st;
    // The order of the three tests matters. st has no contents until fstat succeeds, and ftruncate
    // must come after S_ISREG so that nothing but a regular file is cut.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return;
    }
    // Non-blocking mode was wanted for the open alone. The flags are read first so that the others
    // survive the change; if they cannot be read, the descriptor is used as it is.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // fdopen with "w" does not truncate, which is why ftruncate ran above. On success the stream
    // owns the descriptor and fclose closes both; on failure the descriptor still belongs to this
    // function and is closed by hand.
    m_File = ::fdopen(fd, "w");
    if (!m_File) ::close(fd);
}

ZelLogger::~ZelLogger() {
    if (m_File) std::fclose(m_File);
}

// Uses up args, so a caller must not read from the list again and still has to call va_end, as
// write and WriteLog do.
void ZelLogger::writeLine(const char* format, std::va_list args) {
    if (!m_File) return;
    char buf[2048];
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    // A negative count is a formatting error and drops the whole line, line end included. A count
    // of 2048 or more only means the text was cut and is let through: for 3000 characters, buf
    // holds the first 2047 and the terminator.
    if (n < 0) return;
    // The finished text goes out through fputs, so a percent sign that an argument brought in is
    // not read as a format again.
    std::fputs(buf, m_File);
    std::fputc('\n', m_File);
    // Handing the line to the system now keeps it in the file even if the process later ends in
    // abort, as PixamAssertFail does, where buffered text could be lost.
    std::fflush(m_File);
}

void ZelLogger::write(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

void OpenLog(const char* path) {
    // Only a successful open makes later calls stop here. After a failed attempt the pointer is
    // still null, so the next call tries its own path.
    if (g_Logger) return;
    // With nothrow, running out of memory leaves logging off and raises no exception in the
    // caller.
    ZelLogger* log = new (std::nothrow) ZelLogger(path);
    if (!log) return;
    if (log->isOpen())
        g_Logger = log;  // kept for the life of the process
    else
        delete log;
}

void OpenLogFile(const char* path) { OpenLog(path); }

bool IsLogOpen() { return g_Logger != nullptr; }

void WriteLog(const char* format, ...) {
    // With logging off nothing is formatted, though the caller has already evaluated the
    // arguments.
    if (!g_Logger) return;
    std::va_list args;
    va_start(args, format);
    g_Logger->writeLine(format, args);
    va_end(args);
}

// ---- record dumps -----------------------------------------------------------

namespace {

// Keeps the low 32 bits so that the argument matches %u. A negative value wraps on its way in: -1
// prints as 4294967295, and 0x100000005 prints as 5.
unsigned u32(std::uint64_t v) { return static_cast<unsigned>(v & 0xffffffffu); }
// On a 64-bit platform the upper half of the address is lost: 0x7f0012345678 is logged as
// 305419896, which is 0x12345678. Null gives 0.
unsigned u32p(const void* p) { return u32(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

// A null record leaves no trace, not even the tags. The pixel pointer and cbSize are not listed
// here; DumpCImage prints both.
void DumpImageInfoTo(ZelLogger& log, const IMAGEINFO* info) {
    if (!info) return;
    log.write("<IMAGEINFO>");
    log.write("    .lXpos         %10u", u32(info->lXpos));
    log.write("    .lYpos         %10u", u32(info->lYpos));
    log.write("    .lWidth        %10u", u32(info->lWidth));
    log.write("    .lHeight       %10u", u32(info->lHeight));
    log.write("    .lSync         %10u", u32(info->lSync));
    log.write("    .tImageSize    %10u", u32(info->tImageSize));
    log.write("    .lBps          %10u", u32(info->lBps));
    log.write("    .lSpp          %10u", u32(info->lSpp));
    // The label is the flat record's name for this field; the library record calls it dwRGBOrder.
    log.write("    .ulRGBOrder    %10u", u32(info->dwRGBOrder));
    log.write("    .lXResolution  %10u", u32(info->lXResolution));
    log.write("    .lYResolution  %10u", u32(info->lYResolution));
    log.write("</IMAGEINFO>");
}

namespace {
// Serves both the drop-out and the emphasis record. c must not be null, which the caller tests in
// both cases. The two tables show as addresses with their count, and their contents are not read.
void dumpColorInfo(ZelLogger& log, const Pixam::DROPOUTCOLORINFO* c) {
    log.write("\t    .ulSize                   %10u", u32(c->ulSize));
    log.write("\t    .lpColor                  %10u", u32p(c->lpColor));
    log.write("\t    .lpNewColors              %10u", u32p(c->lpNewColors));
    log.write("\t    .nColorCount              %10u", u32(static_cast<std::uint32_t>(c->nColorCount)));
    log.write("\t    .nRange                   %10u", u32(static_cast<std::uint32_t>(c->nRange)));
}
}  // namespace

void DumpNormalFilterInfoTo(ZelLogger& log, const Pixam::NORMALFILTERINFO* n) {
    if (!n) return;
    log.write("<NORMALFILTERINFO>");
    log.write("\t.ulSize                   %10u", u32(n->ulSize));
    // Booleans are reduced to 1 or 0, so a stored value such as 5 shows as 1.
    log.write("\t.bReduceMoire             %10u", n->bReduceMoire ? 1u : 0u);
    // The pattern for the sub-records below: the pointer is logged first, then an indented block
    // only if it is not null. An absent sub-record therefore shows as 0 with no block after it.
    log.write("\t.pDetectColorOrGrayInfo   %10u", u32p(n->pDetectColorOrGrayInfo));
    if (const auto* d = n->pDetectColorOrGrayInfo) {
        log.write("\t    .ulSize                   %10u", u32(d->ulSize));
        log.write("\t    .lSensitivityOfAutoColor  %10u", u32(d->lSensitivityOfAutoColor));
        log.write("\t    .ulIntensityOfAutoColor   %10u", u32(d->ulIntensityOfAutoColor));
    }
    log.write("\t.pDropOutColorInfo        %10u", u32p(n->pDropOutColorInfo));
    if (n->pDropOutColorInfo) dumpColorInfo(log, n->pDropOutColorInfo);
    log.write("\t.pEmphasisColorInfo       %10u", u32p(n->pEmphasisColorInfo));
    if (n->pEmphasisColorInfo) dumpColorInfo(log, n->pEmphasisColorInfo);
    log.write("\t.pEraseBackPageInfo       %10u", u32p(n->pEraseBackPageInfo));
    if (const auto* e = n->pEraseBackPageInfo) {
        log.write("\t    .ulSize                   %10u", u32(e->ulSize));
        log.write("\t    .ulCoefficient            %10u", u32(e->ulCoefficient));
        log.write("\t    .ulThreshold              %10u", u32(e->ulThreshold));
    }
    log.write("\t.pGRCInfo                 %10u", u32p(n->pGRCInfo));
    if (const auto* g = n->pGRCInfo) {
        log.write("\t    .ulSize                   %10u", u32(g->ulSize));
        log.write("\t    .ucBrightness             %10u", static_cast<unsigned>(g->ucBrightness));
        log.write("\t    .ucContrast               %10u", static_cast<unsigned>(g->ucContrast));
    }
    log.write("\t.pEmphasisEdgeInfo        %10u", u32p(n->pEmphasisEdgeInfo));
    if (const auto* e = n->pEmphasisEdgeInfo) {
        log.write("\t    .ulSize                   %10u", u32(e->ulSize));
        log.write("\t    .ulEmphasisLevel          %10u", u32(e->ulEmphasisLevel));
    }
    log.write("\t.bAutoSize                %10u", n->bAutoSize ? 1u : 0u);
    log.write("\t.bSkewCorrection          %10u", n->bSkewCorrection ? 1u : 0u);
    log.write("\t.pTextImageDirectionInfo  %10u", u32p(n->pTextImageDirectionInfo));
    if (const auto* t = n->pTextImageDirectionInfo) {
        log.write("\t    .ulSize                   %10u", u32(t->ulSize));
        log.write("\t    .tidlang                  %10u", static_cast<std::uint32_t>(t->tidlang));
        log.write("\t    .tidcodepage              %10u", static_cast<std::uint32_t>(t->tidcodepage));
        // A negative angle wraps in the unsigned column: -90 is logged as 4294967206.
        log.write("\t    .nDeg                     %10u", static_cast<std::uint32_t>(t->nDeg));
        // A double under an unsigned column: its value truncated toward zero.
        log.write("\t    .dRad                     %10u", static_cast<unsigned>(static_cast<long long>(t->dRad)));
    }
    log.write("\t.pRotate90xInfo           %10u", u32p(n->pRotate90xInfo));
    if (const auto* r = n->pRotate90xInfo) {
        log.write("\t    .ulSize                   %10u", u32(r->ulSize));
        log.write("\t    .lDegree                  %10u", u32(r->lDegree));
    }
    log.write("\t.pGrayToBinaryInfo        %10u", u32p(n->pGrayToBinaryInfo));
    if (const auto* g = n->pGrayToBinaryInfo) {
        log.write("\t    .ulSize                   %10u", u32(g->ulSize));
        log.write("\t    .Method                   %10u", static_cast<std::uint32_t>(g->Method));
        log.write("\t    .ulBrightness             %10u", u32(g->ulBrightness));
        log.write("\t    .ulContrast               %10u", u32(g->ulContrast));
    }
    log.write("\t.bInverse                 %10u", n->bInverse ? 1u : 0u);
    // This label is padded with tabs and spaces where its neighbours use spaces alone, so a tool
    // that reads the log should accept any run of white space before the number.
    log.write("\t.pBlankPageInfo\t\t      %10u", u32p(n->pBlankPageInfo));
    if (const auto* b = n->pBlankPageInfo) {
        log.write("\t    .ulSize                   %10u", u32(b->ulSize));
        log.write("\t    .lBlankSkipSlice          %10u", u32(b->lBlankSkipSlice));
        log.write("\t    .bBlankPage               %10u", b->bBlankPage ? 1u : 0u);
    }
    log.write("</NORMALFILTERINFO>");
}

void DumpSpecialFilterInfoTo(ZelLogger& log, const Pixam::VK3300M::SPECIALFILTERINFO* s) {
    if (!s) return;
    log.write("<SPECIALFILTER>");
    log.write("\t.ulSize                   %10u", u32(s->ulSize));
    log.write("\t.pDetect4PointsInfo       %10u", u32p(s->pDetect4PointsInfo));
    if (const auto* d = s->pDetect4PointsInfo) {
        log.write("\t    .ulSize                   %10u", u32(d->ulSize));
        log.write("\t    .LeftTop                  %10u, %10u", u32(d->LeftTop[0]), u32(d->LeftTop[1]));
        log.write("\t    .RightTop                 %10u, %10u", u32(d->RightTop[0]), u32(d->RightTop[1]));
        log.write("\t    .LeftBottom               %10u, %10u", u32(d->LeftBottom[0]), u32(d->LeftBottom[1]));
        log.write("\t    .RightBottom              %10u, %10u", u32(d->RightBottom[0]), u32(d->RightBottom[1]));
        // The elements are written from index 1 on, with index 0 last: 10, 20, 30, 40 in memory
        // appears as 20, 30, 40, 10.
        log.write("\t    .rectDoc                  %10u, %10u, %10u, %10u", u32(d->rectDoc[1]), u32(d->rectDoc[2]),
                  u32(d->rectDoc[3]), u32(d->rectDoc[0]));
        log.write("\t    .vectorSlant              %10u, %10u", u32(d->vectorSlant[0]), u32(d->vectorSlant[1]));
        log.write("\t    .Size                     %10u, %10u", u32(d->Size[0]), u32(d->Size[1]));
        log.write("\t    .lTopMargin               %10u", u32(d->lTopMargin));
        log.write("\t    .lBottomMargin            %10u", u32(d->lBottomMargin));
        log.write("\t    .lLeftMargin              %10u", u32(d->lLeftMargin));
        log.write("\t    .lRightMargin             %10u", u32(d->lRightMargin));
    }
    log.write("</SPECIALFILTER>");
}

// Writes the nested records between its own tags, in one flat sequence without further
// indentation. They are passed by address and so are not null; the null tests in the called
// functions serve direct calls.
void DumpFilterSimplexInfoTo(ZelLogger& log, const Pixam::VK3300M::FILTERSIMPLEXINFO* f) {
    if (!f) return;
    log.write("<FILTERSIMPLEXINFO>");
    log.write("\t.ulSize                   %10u", u32(f->ulSize));
    DumpImageInfoTo(log, &f->ImageInfo[0]);
    DumpImageInfoTo(log, &f->ImageInfo[1]);
    DumpNormalFilterInfoTo(log, &f->NormalFilterInfo);
    DumpSpecialFilterInfoTo(log, &f->SpecialFilterInfo);
    log.write("</FILTERSIMPLEXINFO>");
}

// Records of one kind stay together: both images, both normal sets, then both special sets. The
// tags carry no index, so a reader tells element 0 from element 1 by order alone.
void DumpFilterDuplexInfoTo(ZelLogger& log, const Pixam::VK3300M::FILTERDUPLEXINFO* f) {
    if (!f) return;
    log.write("<FILTERDUPLEXINFO>");
    log.write("\t.ulSize                   %10u", u32(f->ulSize));
    DumpImageInfoTo(log, &f->ImageInfo[0]);
    DumpImageInfoTo(log, &f->ImageInfo[1]);
    DumpNormalFilterInfoTo(log, &f->NormalFilterInfo[0]);
    DumpNormalFilterInfoTo(log, &f->NormalFilterInfo[1]);
    DumpSpecialFilterInfoTo(log, &f->SpecialFilterInfo[0]);
    DumpSpecialFilterInfoTo(log, &f->SpecialFilterInfo[1]);
    log.write("</FILTERDUPLEXINFO>");
}

// This wrapper and the four after it test g_Logger before dereferencing it, because the formatting
// functions take the logger by reference. A null info is left to those functions.
void DumpFilterSimplexInfo(const Pixam::VK3300M::FILTERSIMPLEXINFO* info) {
    if (g_Logger) DumpFilterSimplexInfoTo(*g_Logger, info);
}
void DumpFilterDuplexInfo(const Pixam::VK3300M::FILTERDUPLEXINFO* info) {
    if (g_Logger) DumpFilterDuplexInfoTo(*g_Logger, info);
}
void DumpNormalFilterInfo(const Pixam::NORMALFILTERINFO* info) {
    if (g_Logger) DumpNormalFilterInfoTo(*g_Logger, info);
}
void DumpSpecialFilterInfo(const Pixam::VK3300M::SPECIALFILTERINFO* info) {
    if (g_Logger) DumpSpecialFilterInfoTo(*g_Logger, info);
}
void DumpImageInfo(const IMAGEINFO* info) {
    if (g_Logger) DumpImageInfoTo(*g_Logger, info);
}

// Does not depend on the process logger, so it prints even when logging is off. getInfo has to
// return a record, as its result is dereferenced at once.
void DumpCImage(const Pixam::CImg& image) {
    const IMAGEINFO& i = *image.getInfo();
    // Reads the low 32 bits as signed, unlike the log dumps: 0xFFFFFFFF prints as -1 here and as
    // 4294967295 there.
    auto s32 = [](std::uint64_t v) { return static_cast<int>(static_cast<std::uint32_t>(v)); };
    std::fprintf(stderr, "----ZELIMAGEINFO----\n");
    std::fprintf(stderr, "infoSrc.cbSize = %d\n", s32(i.cbSize));
    std::fprintf(stderr, "infoSrc.lpImage = %Xh\n", u32p(i.lpImage));
    std::fprintf(stderr, "infoSrc.lXpos = %d\n", s32(i.lXpos));
    std::fprintf(stderr, "infoSrc.lYpos = %d\n", s32(i.lYpos));
    std::fprintf(stderr, "infoSrc.lWidth = %d\n", s32(i.lWidth));
    std::fprintf(stderr, "infoSrc.lHeight = %d\n", s32(i.lHeight));
    std::fprintf(stderr, "infoSrc.lSync = %d\n", s32(i.lSync));
    std::fprintf(stderr, "infoSrc.tImageSize = %d\n", s32(i.tImageSize));
    std::fprintf(stderr, "infoSrc.lBps = %d\n", s32(i.lBps));
    std::fprintf(stderr, "infoSrc.lSpp = %d\n", s32(i.lSpp));
    std::fprintf(stderr, "infoSrc.dwRGBOrder = %d\n", s32(i.dwRGBOrder));
    std::fprintf(stderr, "infoSrc.lXResolution = %d\n", s32(i.lXResolution));
    std::fprintf(stderr, "infoSrc.lYResolution = %d\n", s32(i.lYResolution));
    std::fprintf(stderr, "--------------------\n");
}

void DumpImageFile(const Pixam::CImg& image, const char* prefix) {
    // Tested before the image is assigned, so a call with logging off does no image work.
    if (!g_Logger || !prefix) return;
    Pixam::CImgFile file;
    // saveRawNumbered is called on a CImgFile while the caller has a plain CImg. The cast selects
    // the CImg part of the local object, so CImg's own assignment fills it and the save then works
    // from that.
    static_cast<Pixam::CImg&>(file) = image;
    file.saveRawNumbered(prefix);
}

}  // namespace Zel
