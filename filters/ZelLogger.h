// The filter log and the dumps of the page filter module.
//
// Logging is decided once per process: the chain's constructor calls
// OpenLog("/tmp/Pixam.log"), and the log is on only when that file already
// exists then. The file is opened without following a symbolic link, only
// when it is a regular file, and never created. Each WriteLog call writes one
// line and flushes. Everything here runs on the filter thread only.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "filters/CImg.h"
#include "filters/model/PixamRecords.h"

namespace Zel {

class ZelLogger {
public:
    ZelLogger();
    // Opens an existing regular file for writing (truncating it); the logger
    // stays closed when the path is absent, a symbolic link, not a regular
    // file, or cannot be read and written.
    explicit ZelLogger(const char* path);
    virtual ~ZelLogger();
    ZelLogger(const ZelLogger&) = delete;
    ZelLogger& operator=(const ZelLogger&) = delete;

    bool isOpen() const { return m_File != nullptr; }
    // One line: the formatted text (cut to 2047 characters) and a line end.
    void writeLine(const char* format, std::va_list args);
    void write(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    std::FILE* m_File;
};

// The default log path.
extern const char* const kPixamLogPath;

// Sets up the process logger once; later calls do nothing.
void OpenLog(const char* path);
void OpenLogFile(const char* path);  // forwards to OpenLog
bool IsLogOpen();
void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Record dumps into the log (nothing when logging is off).
void DumpFilterSimplexInfo(const Pixam::VK3300M::FILTERSIMPLEXINFO* info);
void DumpFilterDuplexInfo(const Pixam::VK3300M::FILTERDUPLEXINFO* info);
void DumpNormalFilterInfo(const Pixam::NORMALFILTERINFO* info);
void DumpSpecialFilterInfo(const Pixam::VK3300M::SPECIALFILTERINFO* info);
void DumpImageInfo(const IMAGEINFO* info);
// The image's description to standard error.
void DumpCImage(const Pixam::CImg& image);
// The image into the first free "<prefix>NNN.zel" (000 to 999), only while
// logging is on; the name is taken with an exclusive create.
void DumpImageFile(const Pixam::CImg& image, const char* prefix);

// For tests: formatting into a logger of their own.
void DumpImageInfoTo(ZelLogger& log, const IMAGEINFO* info);
void DumpNormalFilterInfoTo(ZelLogger& log, const Pixam::NORMALFILTERINFO* info);
void DumpSpecialFilterInfoTo(ZelLogger& log, const Pixam::VK3300M::SPECIALFILTERINFO* info);
void DumpFilterSimplexInfoTo(ZelLogger& log, const Pixam::VK3300M::FILTERSIMPLEXINFO* info);
void DumpFilterDuplexInfoTo(ZelLogger& log, const Pixam::VK3300M::FILTERDUPLEXINFO* info);

}  // namespace Zel
