// The option table of the worker, the page sizes the "Size" option may
// select, and the two computations that turn option values into the device's
// scan settings (applyOptions) and its five parameter sets
// (computeParameters).
#pragma once

#include "worker/sane.h"
#include "worker/scandevice.h"

struct OptionRecord;

// Number of records in the option table.
constexpr int kOptionCount = 20;

// Index of each option in the table (and in a device's copy of it).
enum OptionIndex {
  OPT_NUM_OPTS = 0,
  OPT_PREVIEW = 1,
  OPT_MODE = 2,
  OPT_RESOLUTION = 3,
  OPT_SCAN_MODE = 4,
  OPT_BATCH_MODE = 5,
  OPT_DESKEW = 6,
  OPT_ULTRASONIC = 7,
  OPT_LENGTH_DOUBLE_FEED = 8,
  OPT_STAPLE = 9,
  OPT_QUALITY_PRIORITY = 10,
  OPT_JPEG_FROM_SCANNER = 11,
  OPT_JPEG_TO_FRONTEND = 12,
  OPT_JPEG_QUALITY = 13,
  OPT_SCAN_AREA_GROUP = 14,
  OPT_SIZE = 15,
  OPT_TL_X = 16,
  OPT_TL_Y = 17,
  OPT_BR_X = 18,
  OPT_BR_Y = 19,
};

// Set and get handlers of an option. value points to one word (bool, int,
// fixed) or to a text buffer (string); for a get of a string the buffer is
// descriptor.size bytes.
typedef SANE_Status (*OptionSetHandler)(ScanDevice *dev, OptionRecord *opt, void *value,
                                        SANE_Int *info);
typedef SANE_Status (*OptionGetHandler)(ScanDevice *dev, OptionRecord *opt, void *value,
                                        SANE_Int *info);

struct OptionRecord {
  int visible;  // 1 shown to the client, 0 hidden
  SANE_Option_Descriptor descriptor;
  // Word options use word; string options use text (NUL-terminated, owned by
  // the record in a device's copy). Buttons and groups have no value.
  SANE_Word word;
  char *text;
  OptionSetHandler setHandler;
  OptionGetHandler getHandler;
};

// One page size, in millimetres. With hasOffset the area starts at (x, y);
// otherwise it is centred across the scanner's width and starts at the top.
struct PageSize {
  double width;
  double height;
  int hasOffset;
  double x;
  double y;
};

constexpr int kMaxPageSizes = 256;

// The static option table (kOptionCount records). Read-only: a device works
// on its own copy (copyOptionTable).
const OptionRecord *optionTable();

// Page-size names (NULL after the last one) and the sizes at the same
// indices. The model configuration may replace them; pageSizesFromConfig
// says whether the names were allocated by it.
const char **pageSizeNames();
PageSize *pageSizes();
bool pageSizesFromConfig();
void setPageSizesFromConfig(bool fromConfig);
// Frees configuration-made names and restores the built-in list.
void resetPageSizes();

SANE_Status setOptionValue(ScanDevice *dev, OptionRecord *opt, void *value, SANE_Int *info);
SANE_Status getOptionValue(ScanDevice *dev, OptionRecord *opt, void *value, SANE_Int *info);

// Derives mode, area, flags, JPEG settings and data callbacks. Returns 0, or
// SANE_STATUS_IO_ERROR when the device has no usable base resolution.
SANE_Status applyOptions(ScanDevice *dev);
// Derives the five parameter sets. Returns 0, or SANE_STATUS_IO_ERROR when
// the device has no usable base resolution.
SANE_Status computeParameters(ScanDevice *dev);
// applyOptions, then computeParameters; the first non-zero result.
SANE_Status updateParameters(ScanDevice *dev);

// Geometry helpers (exposed for the tests).
// Millimetres to base-resolution units: truncate((float v * float base) / 25.4).
int mmToUnits(double mm, int baseResolution);
// Base units back to a fixed-point millimetre option value.
SANE_Fixed unitsToFixed(int units, int baseResolution);
// Sum of two extents (start and length, base units) as a fixed-point value;
// the millimetre values are added in single precision.
SANE_Fixed unitsSumToFixed(int start, int extent, int baseResolution);
// Highest area height in base units that keeps a page at most 65500 lines.
int lineCap(int baseResolution, int resolution);
// The scanner's working resolution: resolution with qualityPriority, else at
// most 300.
int workingResolution(int resolution, int qualityPriority);
// A length in base units to output pixels: ((v * c) / base) * resolution / c.
int unitsToPixels(int v, int c, int baseResolution, int resolution);

// Duplicate of text (NULL stays NULL). SANE_STATUS_NO_MEM when the copy
// cannot be allocated.
SANE_Status dupString(char **copy, const char *text);
void freeDescriptor(OptionRecord *opt);
void freeOption(OptionRecord *opt);
// Releases the visible list, every option copy and the array of the device.
void freeOptions(ScanDevice *dev);
// Deep copy of the static table into a new array of kOptionCount records
// (zero-filled, then filled). NULL when memory runs out (nothing leaks).
OptionRecord *copyOptionTable();
// Builds the device's visible list from the visible flags and stores the
// count as option 0's value. SANE_STATUS_NO_MEM when memory runs out.
SANE_Status buildVisibleOptions(ScanDevice *dev);
