// Option table, get and set rules, scan geometry and the parameter sets.
#include "worker/options.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "worker/jpeg.h"
#include "worker/records.h"
#include "worker/scandevice.h"

namespace {

// The null at the end marks the length: copyConstraint counts up to it and freeDescriptor walks to
// it. applyOptions compares the mode text with these spellings, so a name changed here but not
// there falls through to gray.
const SANE_String_Const kModeList[] = {"Gray", "Color", "Black & White", "Error Diffusion",
                                       "Clarex", nullptr};
// The first word is the number of values that follow, not a resolution. copyConstraint copies that
// many words plus one, so adding or removing a value means changing the 7 as well.
const SANE_Word kResolutionList[] = {7, 600, 400, 300, 240, 200, 150, 100};
const SANE_String_Const kScanModeList[] = {"Simplex", "Duplex", nullptr};
const SANE_String_Const kSizeList[] = {"A4", nullptr};
const SANE_Range kJpegQualityRange = {0, 100, 1};
// Fixed-point options carry 16 fraction bits, so a limit in millimetres is multiplied by 65536:
// this range runs from -9 mm to 100 mm.
const SANE_Range kTopLeftRange = {-9 * 65536, 100 * 65536, 0};
const SANE_Range kBottomRightRange = {0, 100 * 65536, 0};

// SANE_CAP_SOFT_SELECT is what setOptionValue looks for before it accepts a value; a record
// without it can be read but not set.
constexpr SANE_Int kCapSelect = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;

// Starts from a zeroed record, so word is 0 and text is null until a with... helper fills them.
// Those helpers take the record by value and return the changed copy, which lets the table nest
// them in one expression per row.
OptionRecord makeRecord(const char *name, const char *title, const char *desc,
                        SANE_Value_Type type, SANE_Unit unit, SANE_Int size, SANE_Int cap) {
  OptionRecord r{};
  r.visible = 1;
  r.descriptor.name = name;
  r.descriptor.title = title;
  r.descriptor.desc = desc;
  r.descriptor.type = type;
  r.descriptor.unit = unit;
  r.descriptor.size = size;
  r.descriptor.cap = cap;
  r.descriptor.constraint_type = SANE_CONSTRAINT_NONE;
  r.descriptor.constraint.range = nullptr;
  r.setHandler = setOptionValue;
  r.getHandler = getOptionValue;
  return r;
}

OptionRecord withWord(OptionRecord r, SANE_Word w) {
  r.word = w;
  return r;
}
OptionRecord withText(OptionRecord r, const char *t) {
  r.text = const_cast<char *>(t);  // never written or freed in the static table
  return r;
}
// The constraint type and the pointer are set together because copyConstraint and freeDescriptor
// choose the pointer to follow by the type; a mismatch would make them copy or free the wrong kind
// of data.
OptionRecord withRange(OptionRecord r, const SANE_Range *range) {
  r.descriptor.constraint_type = SANE_CONSTRAINT_RANGE;
  r.descriptor.constraint.range = range;
  return r;
}
OptionRecord withWords(OptionRecord r, const SANE_Word *list) {
  r.descriptor.constraint_type = SANE_CONSTRAINT_WORD_LIST;
  r.descriptor.constraint.word_list = list;
  return r;
}
OptionRecord withStrings(OptionRecord r, const SANE_String_Const *list) {
  r.descriptor.constraint_type = SANE_CONSTRAINT_STRING_LIST;
  r.descriptor.constraint.string_list = list;
  return r;
}

// A yes/no option, off at first.
OptionRecord boolOption(const char *name, const char *title, const char *desc) {
  return withWord(
      makeRecord(name, title, desc, SANE_TYPE_BOOL, SANE_UNIT_NONE, 4, kCapSelect), 0);
}

// One corner coordinate of the scan area in millimetres, named by its own
// name, 0 at first.
OptionRecord areaCoordinate(const char *name, const char *desc, const SANE_Range *range) {
  return withWord(withRange(makeRecord(name, name, desc, SANE_TYPE_FIXED, SANE_UNIT_MM, 4,
                                       kCapSelect),
                            range),
                  0);
}

// The rows must stay in the order of OptionIndex, since applyOptions and the other functions reach
// options by index. The word of row 0 is the row count that copyOptionTable reads; in a device's
// copy, buildVisibleOptions replaces it with the count of visible options. Row 0 and the group row
// lack SANE_CAP_SOFT_SELECT, so setOptionValue refuses both.
const OptionRecord kOptionTable[kOptionCount] = {
    withWord(makeRecord("", "Number of options", "Number of options", SANE_TYPE_INT,
                        SANE_UNIT_NONE, 4, SANE_CAP_SOFT_DETECT),
             kOptionCount),
    boolOption("preview", "Preview", "Preview"),
    withText(withStrings(makeRecord("mode", "Scan mode", "Scan mode", SANE_TYPE_STRING,
                                    SANE_UNIT_NONE, 256, kCapSelect),
                         kModeList),
             "Gray"),
    withWord(withWords(makeRecord("resolution", "Scan resolution", "Scan resolution",
                                  SANE_TYPE_INT, SANE_UNIT_DPI, 4, kCapSelect),
                       kResolutionList),
             300),
    withText(withStrings(makeRecord("ScanMode", "ScanMode",
                                    "scanmode,choose simplex or duplex scan", SANE_TYPE_STRING,
                                    SANE_UNIT_NONE, 256, kCapSelect),
                         kScanModeList),
             "Simplex"),
    withWord(makeRecord("batchMode", "batch mode",
                        "Number of pages in batch mode: -1(Non batch mode), 0(unlimited page)",
                        SANE_TYPE_INT, SANE_UNIT_NONE, 4, kCapSelect),
             -1),
    boolOption("Deskew", "Deskew", "Image skew collection"),
    boolOption("UltrasonicDoubleFeedDetect", "Ultrasonic double feed detection",
               "Double-fed detect by ultrasonic"),
    boolOption("LengthDoubleFeedDetect", "Length double feed detection",
               "Double-fed detect by Length"),
    boolOption("StapleDetect", "Staple detection", "Detect Stapled document at feeding"),
    boolOption("qualityPriority", "Image quality priority",
               "Image quality priority (yes) or Speed priority (no)"),
    boolOption("jpegFromScanner", "jpeg transfer from scanner ",
               "jpeg transfer mode from scanner to backend"),
    boolOption("jpegToFrontend", "jpeg transfer to frontend",
               "jpeg transfer mode from backend to frontend: NOTE:When a frontend does "
               "not support JPEG from a backend,Don't use this."),
    withWord(withRange(makeRecord("jpegQuality", "jpeg quality",
                                  "jpeg quality:not efective when jpeg option is No",
                                  SANE_TYPE_INT, SANE_UNIT_PERCENT, 4, kCapSelect),
                       &kJpegQualityRange),
             70),
    makeRecord("Scan Area", "Scan Area", "Select scan document area", SANE_TYPE_GROUP,
               SANE_UNIT_NONE, 0, 0),
    withText(withStrings(makeRecord("Size", "Size",
                                    "value add to define the size of scanner paper, A4 usually",
                                    SANE_TYPE_STRING, SANE_UNIT_NONE, 256, kCapSelect),
                         kSizeList),
             "A4"),
    areaCoordinate("tl-x",
                   "Top-left x position of scan area.You should use it in "
                   "\"User defined\" mode only!",
                   &kTopLeftRange),
    areaCoordinate("tl-y",
                   "Top-left y position of scan area.You should use it in "
                   "\"User defined\" mode only!",
                   &kTopLeftRange),
    areaCoordinate("br-x",
                   "Bottom-right x position of scan area.You should use it in "
                   "\"User defined\" mode only!",
                   &kBottomRightRange),
    areaCoordinate("br-y",
                   "Bottom-right y position of scan area.You should use it in "
                   "\"User defined\" mode only!",
                   &kBottomRightRange),
};

// Process-wide page sizes. The built-in names are literals; names made by
// the model configuration are allocated (gSizesFromConfig).
const char *gPageSizeNames[kMaxPageSizes];
PageSize gPageSizes[kMaxPageSizes];
// True means the names are heap memory that resetPageSizes must free. Setting it while the
// built-in literals are in place would hand literals to free.
bool gSizesFromConfig = false;
bool gPageSizesReady = false;

// Overwrites the name pointers without freeing them, so allocated names must be released first, as
// resetPageSizes does. Clearing every slot also provides the null after the last name that ends
// the search in applyOptions.
void installBuiltinPageSizes() {
  for (int i = 0; i < kMaxPageSizes; ++i) {
    gPageSizeNames[i] = nullptr;
    gPageSizes[i] = PageSize{};
  }
  gPageSizeNames[0] = "User Defined";
  // A placeholder entry that makes the name known: applyOptions handles this text before it
  // searches the list and takes the area from the four corner options instead.
  gPageSizes[0] = PageSize{0, 0, 1, 0, 0};
  gPageSizeNames[1] = "A4";
  gPageSizes[1] = PageSize{210, 296.97, 0, 0, 0};
  gPageSizeNames[2] = "Letter";
  gPageSizes[2] = PageSize{215.9, 279.4, 0, 0, 0};
  gPageSizesReady = true;
}

// Installs the built-in list on first use. The flag stays set afterwards, so later calls leave
// sizes put in by a model configuration alone.
void ensurePageSizes() {
  if (!gPageSizesReady) installBuiltinPageSizes();
}

// A null text matches nothing, so an option without a value takes the default branch of its caller
// instead of reaching strcmp.
bool textIs(const char *text, const char *literal) {
  return text != nullptr && std::strcmp(text, literal) == 0;
}

// A 64-bit intermediate brought back to the 32-bit words of the parameter
// sets; values out of range (only reachable with absurd option values) are
// held at the limits instead of wrapping.
int32_t clampToInt32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so those cases are
// settled before the cast. A NaN is the one value that differs from itself, and it becomes 0.
int32_t floatToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);  // truncates toward zero
}

// Resolutions that every geometry computation divides by must be positive.
bool geometryUsable(const ScanDevice *dev) {
  return dev->baseResolution > 0 && dev->resolution > 0;
}

// Depth and line bytes of a frame of p.pixels_per_line pixels: 8 bits a
// sample and 'samples' samples a pixel, or 1 bit a pixel packed into bytes.
void setDepth(SANE_Parameters &p, int depth, int samples) {
  // pixels_per_line must be set before this is called. With 2550 pixels, 1-bit gives (2550 + 7) /
  // 8 = 319 bytes, rounded up so the last 6 pixels have a byte, and 8-bit with 3 samples gives
  // 7650. The 64-bit copy keeps the product from overflowing before it is clamped.
  const int64_t ppl = p.pixels_per_line;
  p.depth = depth;
  p.bytes_per_line = clampToInt32(depth == 1 ? (ppl + 7) / 8 : samples * ppl);
}

}  // namespace

const OptionRecord *optionTable() { return kOptionTable; }

const char **pageSizeNames() {
  ensurePageSizes();
  return gPageSizeNames;
}
PageSize *pageSizes() {
  ensurePageSizes();
  return gPageSizes;
}
bool pageSizesFromConfig() { return gSizesFromConfig; }
void setPageSizesFromConfig(bool fromConfig) { gSizesFromConfig = fromConfig; }

void resetPageSizes() {
  // The allocated names must be freed before installBuiltinPageSizes overwrites the pointers, or
  // they would leak. Clearing the flag keeps a second call from freeing the literals installed
  // below.
  if (gSizesFromConfig) {
    for (int i = 0; i < kMaxPageSizes; ++i) {
      std::free(const_cast<char *>(gPageSizeNames[i]));
      gPageSizeNames[i] = nullptr;
    }
    gSizesFromConfig = false;
  }
  installBuiltinPageSizes();
}

// Base units are steps of 1/baseResolution inch. For example, 210 mm at 1200 is 252000 / 25.4 =
// 9921.26, cut to 9921; the fraction is dropped, not rounded.
int mmToUnits(double mm, int baseResolution) {
  // The product is formed in single precision, the division in double.
  float product = static_cast<float>(mm) * static_cast<float>(baseResolution);
  return floatToInt32(static_cast<double>(product) / 25.4);
}

// Because mmToUnits truncates, a round trip can come back slightly smaller: 210 mm at 1200 becomes
// 9921 units and returns as about 209.9945 mm. Multiplying by 25.4 first moves the product to
// double, so it cannot overflow an int.
SANE_Fixed unitsToFixed(int units, int baseResolution) {
  if (baseResolution <= 0) return 0;
  float mm = static_cast<float>(units * 25.4 / baseResolution);
  return floatToInt32(mm * 65536.0f);
}

// Start and extent are converted and rounded separately, so the result can differ in the last bits
// from unitsToFixed(start + extent).
SANE_Fixed unitsSumToFixed(int start, int extent, int baseResolution) {
  if (baseResolution <= 0) return 0;
  float a = static_cast<float>(start * 25.4 / baseResolution);
  float b = static_cast<float>(extent * 25.4 / baseResolution);
  float sum = a + b;
  return floatToInt32(sum * 65536.0f);
}

// With base 1200 and resolution 300 the cap is 1200 * 65500 / 300 = 262000 units, which is 65500
// lines at 300 dpi; at 600 dpi it halves to 131000.
int lineCap(int baseResolution, int resolution) {
  if (resolution <= 0) return 0;
  return clampToInt32(static_cast<int64_t>(baseResolution) * 65500 / resolution);
}

// Without quality priority 600 becomes 300 while 200 stays 200; with it 600 stays 600.
int workingResolution(int resolution, int qualityPriority) {
  if (qualityPriority) return resolution;
  return resolution < 300 ? resolution : 300;
}

// c is the working resolution. The length is first cut to whole pixels at c and then scaled to the
// output resolution, so the order of the divisions matters: 9923 units with c 300, base 1200 and
// resolution 600 give 2480, then 2480 * 600 / 300 = 4960, whereas scaling in one step would give
// 4961.
int unitsToPixels(int v, int c, int baseResolution, int resolution) {
  if (c <= 0 || baseResolution <= 0) return 0;
  int64_t scaled = (static_cast<int64_t>(v) * c) / baseResolution;
  int64_t product = 0;
  // The first product fits 64 bits because both factors are 32-bit, but multiplying again by the
  // resolution may not. On overflow the signs of the two factors decide which limit is returned.
  if (__builtin_mul_overflow(scaled, static_cast<int64_t>(resolution), &product))
    return (scaled < 0) != (resolution < 0) ? INT32_MIN : INT32_MAX;
  return clampToInt32(product / c);
}

// Stores the value in the device's record and then recomputes the settings and parameter sets that
// depend on it. The returned status is therefore that of updateParameters, not just of the store.
SANE_Status setOptionValue(ScanDevice *dev, OptionRecord *opt, void *value, SANE_Int *info) {
  if (info) *info = 0;
  const SANE_Int cap = opt->descriptor.cap;
  if ((cap & SANE_CAP_INACTIVE) || !(cap & SANE_CAP_SOFT_SELECT)) return SANE_STATUS_INVAL;
  switch (opt->descriptor.type) {
    case SANE_TYPE_BOOL:
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED:
      std::memcpy(&opt->word, value, sizeof(SANE_Word));
      break;
    case SANE_TYPE_STRING: {
      char *copy = nullptr;
      // The new text is duplicated before the old one is freed, so running out of memory leaves
      // the previous value in place.
      if (dupString(&copy, static_cast<const char *>(value)) != SANE_STATUS_GOOD)
        return SANE_STATUS_NO_MEM;
      std::free(opt->text);
      opt->text = copy;
      break;
    }
    default:
      return SANE_STATUS_INVAL;
  }
  if (info) *info = SANE_INFO_RELOAD_PARAMS;
  return updateParameters(dev);
}

SANE_Status getOptionValue(ScanDevice *, OptionRecord *opt, void *value, SANE_Int *info) {
  if (info) *info = 0;
  switch (opt->descriptor.type) {
    case SANE_TYPE_BOOL:
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED:
      std::memcpy(value, &opt->word, sizeof(SANE_Word));
      return SANE_STATUS_GOOD;
    case SANE_TYPE_STRING: {
      // The caller's buffer holds the option's size; the text is cut to it.
      char *out = static_cast<char *>(value);
      const SANE_Int size = opt->descriptor.size;
      // A size of 0 or less has no room for the NUL, and size - 1 would turn into a huge unsigned
      // length in the cut below. With the table's size of 256, at most 255 characters are copied.
      if (size <= 0) return SANE_STATUS_INVAL;
      const char *text = opt->text ? opt->text : "";
      size_t n = std::strlen(text);
      if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
      std::memcpy(out, text, n);
      out[n] = '\0';
      return SANE_STATUS_GOOD;
    }
    default:
      return SANE_STATUS_INVAL;
  }
}

// Derives the scan settings from the device's option records. It must run before
// computeParameters, which reads the mode, area, window, JPEG flags and quality priority set here.
// Unusable resolutions do not end it early: the other settings are still derived and the status is
// returned at the end.
SANE_Status applyOptions(ScanDevice *dev) {
  OptionRecord *o = dev->options;
  dev->duplex = textIs(o[OPT_SCAN_MODE].text, "Duplex") ? 1 : 0;
  dev->resolution = o[OPT_RESOLUTION].word;
  dev->ultrasonic = o[OPT_ULTRASONIC].word;
  dev->lengthDoubleFeed = o[OPT_LENGTH_DOUBLE_FEED].word;
  dev->staple = o[OPT_STAPLE].word;

  const char *mode = o[OPT_MODE].text;
  if (textIs(mode, "Color"))
    dev->mode = MODE_COLOR;
  else if (textIs(mode, "Black & White"))
    dev->mode = MODE_BW;
  else if (textIs(mode, "Error Diffusion"))
    dev->mode = MODE_ERROR_DIFFUSION;
  else if (textIs(mode, "Clarex"))
    dev->mode = MODE_CLAREX;
  else
    dev->mode = MODE_GRAY;

  // Cleared on each run so that unusable resolutions or a size name found nowhere leave an empty
  // area, not the one from the previous run.
  dev->autoSize = 0;
  dev->marginX = dev->marginY = 0;
  dev->areaX = dev->areaY = dev->areaWidth = dev->areaHeight = 0;

  SANE_Status status = SANE_STATUS_GOOD;
  if (!geometryUsable(dev)) {
    // Without a positive base and scan resolution there is no geometry; the
    // area stays empty and the caller learns it from the status. The scanner
    // layer reports a base resolution of 0 as an I/O error; a resolution
    // option of 0 or less is an invalid value.
    status = dev->baseResolution > 0 ? SANE_STATUS_INVAL : SANE_STATUS_IO_ERROR;
  } else {
    const int base = dev->baseResolution;
    const int cap = lineCap(base, dev->resolution);
    const char *size = o[OPT_SIZE].text;
    bool rewrite = false;
    // Here the corner options are input and are left as the client set them. Both edges are
    // converted first and then subtracted: at base 1200, 10 mm and 110 mm become 472 and 5196, a
    // width of 4724.
    if (textIs(size, "User Defined")) {
      dev->areaX = mmToUnits(saneUnfix(o[OPT_TL_X].word), base);
      dev->areaY = mmToUnits(saneUnfix(o[OPT_TL_Y].word), base);
      dev->areaWidth = clampToInt32(
          static_cast<int64_t>(mmToUnits(saneUnfix(o[OPT_BR_X].word), base)) - dev->areaX);
      int height = clampToInt32(
          static_cast<int64_t>(mmToUnits(saneUnfix(o[OPT_BR_Y].word), base)) - dev->areaY);
      dev->areaHeight = height < cap ? height : cap;
    } else if (textIs(size, "Auto Size")) {
      // The area starts at 0, 0 and spans the full scanner width; its length is the smaller of the
      // scanner's maximum and the line cap.
      dev->autoSize = 1;
      dev->areaWidth = dev->maxWidth;
      dev->areaHeight = cap < dev->maxLength ? cap : dev->maxLength;
      rewrite = true;
    } else if (size != nullptr) {
      // This call also makes sure the built-in sizes are installed, which the direct read of
      // gPageSizes below relies on.
      const char **names = pageSizeNames();
      for (int i = 0; i < kMaxPageSizes && names[i] != nullptr; ++i) {
        if (std::strcmp(names[i], size) != 0) continue;
        const PageSize &ps = gPageSizes[i];
        dev->areaWidth = mmToUnits(ps.width, base);
        dev->areaHeight = mmToUnits(ps.height, base);
        if (ps.hasOffset) {
          dev->areaX = mmToUnits(ps.x, base);
          dev->areaY = mmToUnits(ps.y, base);
        } else {
          dev->areaY = 0;
          // Centres the page: a maxWidth of 10200 and a page of 9921 units leave 279, so the area
          // starts at 139. A page wider than maxWidth by two units or more gets a negative start.
          dev->areaX = clampToInt32((static_cast<int64_t>(dev->maxWidth) - dev->areaWidth) / 2);
        }
        if (dev->areaHeight > cap) dev->areaHeight = cap;
        rewrite = true;
        break;
      }
    }
    // For named and automatic sizes the corners are output, so a client reading them sees the area
    // in use, and switching to "User Defined" later starts from it. The words are written directly
    // because setOptionValue would call updateParameters and enter this function again.
    if (rewrite) {
      o[OPT_TL_X].word = unitsToFixed(dev->areaX, base);
      o[OPT_TL_Y].word = unitsToFixed(dev->areaY, base);
      o[OPT_BR_X].word = unitsSumToFixed(dev->areaX, dev->areaWidth, base);
      o[OPT_BR_Y].word = unitsSumToFixed(dev->areaY, dev->areaHeight, base);
    }
  }

  // The window starts as a copy of the area. computeParameters sizes the scan parameters from the
  // window and the client parameters from the area.
  dev->windowX = dev->areaX;
  dev->windowY = dev->areaY;
  dev->windowWidth = dev->areaWidth;
  dev->windowHeight = dev->areaHeight;
  dev->windowMarginX = dev->marginX;
  dev->windowMarginY = dev->marginY;

  dev->deskew = o[OPT_DESKEW].word;
  const SANE_Word batchMode = o[OPT_BATCH_MODE].word;
  // -1 gives batch 0; 0 gives batch 1 with count 0, the unlimited case of the option's
  // description; 5 gives batch 1 with count 5.
  dev->batch = batchMode >= 0 ? 1 : 0;
  dev->batchCount = batchMode >= 0 ? batchMode : 0;

  const int to = o[OPT_JPEG_TO_FRONTEND].word ? 1 : 0;
  const int from = o[OPT_JPEG_FROM_SCANNER].word ? 1 : 0;
  // For color and gray the two JPEG options combine. With both on, the scanner's JPEG passes
  // through without decoding or encoding; with just the scanner side on it is decoded here; with
  // just the frontend side on, raw data is encoded here.
  switch (dev->mode) {
    case MODE_COLOR:
    case MODE_GRAY:
      dev->jpegQuality = o[OPT_JPEG_QUALITY].word;
      dev->jpegFromScanner = from;
      dev->jpegDecompress = from && !to;
      dev->jpegCompress = to && !from;
      break;
    case MODE_CLAREX:
      // Above 300 dpi the page arrives as 8-bit gray and still has to become 1-bit, so scanner
      // JPEG is decoded whatever the frontend option says, and nothing is compressed again. At 300
      // or below the case falls through to the settings without JPEG.
      if (dev->resolution > 300) {
        dev->jpegQuality = o[OPT_JPEG_QUALITY].word;
        dev->jpegFromScanner = from;
        dev->jpegDecompress = from;
        dev->jpegCompress = 0;
        break;
      }
      [[fallthrough]];
    default:
      dev->jpegQuality = -1;
      dev->jpegFromScanner = 0;
      dev->jpegDecompress = 0;
      dev->jpegCompress = 0;
      break;
  }

  // Data callbacks of the transfer and writer stages.
  dev->inputBegin = beginNoop;
  dev->inputData = writeRecord;
  dev->inputEnd = endNoop;
  dev->outputBegin = beginNoop;
  dev->outputData = writeRecord;
  dev->outputEnd = endNoop;
  // Tests whether the scanner sends JPEG, not whether it will be decoded, so the pass-through case
  // for gray and color uses the JPEG input callbacks too. The plain callbacks assigned above are
  // restored on each run, so choices made for earlier options do not linger.
  const bool scannerJpeg =
      ((dev->mode == MODE_GRAY || dev->mode == MODE_COLOR) && dev->jpegFromScanner) ||
      (dev->mode == MODE_CLAREX && dev->resolution > 300 && dev->jpegDecompress);
  if (scannerJpeg) {
    dev->inputBegin = scannerJpegBegin;
    dev->inputData = scannerJpegData;
    dev->inputEnd = scannerJpegEnd;
  }
  // These two modes have jpegFromScanner at 0, so this cannot replace the JPEG data callback
  // chosen just above.
  if (dev->mode == MODE_BW || dev->mode == MODE_ERROR_DIFFUSION) dev->inputData = writeRecordInverted;
  if ((dev->mode == MODE_GRAY || dev->mode == MODE_COLOR) && dev->jpegCompress) {
    dev->outputBegin = jpegCompressBegin;
    dev->outputData = jpegCompressData;
    dev->outputEnd = jpegCompressEnd;
  }

  dev->qualityPriority = o[OPT_QUALITY_PRIORITY].word;
  return status;
}

SANE_Status computeParameters(ScanDevice *dev) {
  // Zeroes all five sets so that none keeps sizes from an earlier, usable configuration. The
  // status follows the same rule as in applyOptions.
  if (!geometryUsable(dev)) {
    dev->clientParams = SANE_Parameters{};
    dev->scanParams = SANE_Parameters{};
    dev->transferParams = dev->scanParams;
    dev->resultParams = dev->clientParams;
    dev->outputParams = dev->clientParams;
    return dev->baseResolution > 0 ? SANE_STATUS_INVAL : SANE_STATUS_IO_ERROR;
  }
  const int base = dev->baseResolution;
  const int res = dev->resolution;
  const int c = workingResolution(res, dev->qualityPriority);
  // Frames leave as JPEG when scanner JPEG is passed through or when raw data is compressed here.
  // In MODE_CLAREX this is false, because there jpegDecompress equals jpegFromScanner and
  // jpegCompress is 0.
  const bool jpegFrames = (dev->jpegFromScanner && !dev->jpegDecompress) || dev->jpegCompress;

  SANE_Parameters &cp = dev->clientParams;
  cp.last_frame = 1;
  // An A4 page at base 1200 and 300 dpi measures 9921 by 14030 units, which gives 2480 pixels and
  // 3507 lines: 7440 bytes a line in color, 2480 in gray and 310 in 1-bit. The width must be known
  // before setDepth derives the line bytes from it.
  cp.pixels_per_line = unitsToPixels(dev->areaWidth, c, base, res);
  cp.lines = unitsToPixels(dev->areaHeight, c, base, res);
  switch (dev->mode) {
    case MODE_COLOR:
      setDepth(cp, 8, 3);
      cp.format = jpegFrames ? SANE_FRAME_JPEG : SANE_FRAME_RGB;
      break;
    case MODE_BW:
    case MODE_ERROR_DIFFUSION:
    case MODE_CLAREX:
      cp.format = SANE_FRAME_GRAY;
      setDepth(cp, 1, 1);
      break;
    default:
      setDepth(cp, 8, 1);
      cp.format = jpegFrames ? SANE_FRAME_JPEG : SANE_FRAME_GRAY;
      break;
  }

  // Starting from the client set carries last_frame over; size, format and depth are then
  // replaced. The format here stays RGB or gray even when the data travels as JPEG.
  SANE_Parameters &sp = dev->scanParams;
  sp = cp;
  sp.pixels_per_line = unitsToPixels(dev->windowWidth, c, base, res);
  sp.lines = unitsToPixels(dev->windowHeight, c, base, res);
  sp.format = dev->mode == MODE_COLOR ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
  switch (dev->mode) {
    case MODE_COLOR:
      setDepth(sp, 8, 3);
      break;
    case MODE_BW:
    case MODE_ERROR_DIFFUSION:
      setDepth(sp, 1, 1);
      break;
    // The 300 dpi limit must agree with the MODE_CLAREX case in applyOptions, which allows scanner
    // JPEG just where this set is 8-bit.
    case MODE_CLAREX:
      // Above 300 dpi the scanner sends 8-bit gray; the page is made
      // 1-bit on this side.
      setDepth(sp, res > 300 ? 8 : 1, 1);
      break;
    default:
      setDepth(sp, 8, 1);
      break;
  }

  dev->transferParams = dev->scanParams;
  dev->resultParams = dev->clientParams;
  dev->outputParams = dev->clientParams;
  return SANE_STATUS_GOOD;
}

SANE_Status updateParameters(ScanDevice *dev) {
  SANE_Status status = applyOptions(dev);
  // Runs even when applyOptions failed, so that the parameter sets are zeroed and do not keep the
  // values of the previous options.
  SANE_Status params = computeParameters(dev);
  return status != SANE_STATUS_GOOD ? status : params;
}

// The output pointer is set on every path, to null on failure, so a caller may pass it to free
// without checking. The caller owns the copy.
SANE_Status dupString(char **copy, const char *text) {
  if (text == nullptr) {
    *copy = nullptr;
    return SANE_STATUS_GOOD;
  }
  size_t n = std::strlen(text) + 1;
  char *p = static_cast<char *>(std::malloc(n));
  if (p == nullptr) {
    *copy = nullptr;
    return SANE_STATUS_NO_MEM;
  }
  std::memcpy(p, text, n);
  *copy = p;
  return SANE_STATUS_GOOD;
}

// Meant for records whose strings and constraint are heap memory, not for the static table, which
// points at literals and constants. Pointers are cleared after freeing, so a second call does
// nothing harmful.
void freeDescriptor(OptionRecord *opt) {
  SANE_Option_Descriptor &d = opt->descriptor;
  std::free(const_cast<char *>(d.name));
  std::free(const_cast<char *>(d.title));
  std::free(const_cast<char *>(d.desc));
  d.name = d.title = d.desc = nullptr;
  switch (d.constraint_type) {
    case SANE_CONSTRAINT_RANGE:
      std::free(const_cast<SANE_Range *>(d.constraint.range));
      break;
    case SANE_CONSTRAINT_WORD_LIST:
      std::free(const_cast<SANE_Word *>(d.constraint.word_list));
      break;
    case SANE_CONSTRAINT_STRING_LIST:
      if (d.constraint.string_list != nullptr) {
        // The strings must be freed before the array that holds their pointers.
        for (const SANE_String_Const *s = d.constraint.string_list; *s != nullptr; ++s)
          std::free(const_cast<char *>(*s));
        std::free(const_cast<SANE_String_Const *>(d.constraint.string_list));
      }
      break;
    default:
      break;
  }
  d.constraint.range = nullptr;
}

void freeOption(OptionRecord *opt) {
  std::free(opt->text);
  opt->text = nullptr;
  freeDescriptor(opt);
}

// The visible list holds pointers into the options array, so just the list itself is freed here;
// the records are released once, through the array. The null checks let this be called again on a
// device already emptied.
void freeOptions(ScanDevice *dev) {
  std::free(dev->visibleOptions);
  dev->visibleOptions = nullptr;
  if (dev->options != nullptr) {
    for (int i = 0; i < kOptionCount; ++i) freeOption(&dev->options[i]);
    std::free(dev->options);
    dev->options = nullptr;
  }
  // Page sizes read from a model configuration belong to the device that
  // read them; the next open starts again from the built-in list.
  if (gSizesFromConfig) resetPageSizes();
}

namespace {

// Deep copy of one constraint; false when memory runs out.
bool copyConstraint(SANE_Option_Descriptor &to, const SANE_Option_Descriptor &from) {
  // Cleared first so that a failed allocation leaves a null pointer, which freeDescriptor can
  // handle.
  to.constraint.range = nullptr;
  switch (from.constraint_type) {
    case SANE_CONSTRAINT_RANGE: {
      if (from.constraint.range == nullptr) return true;
      auto *r = static_cast<SANE_Range *>(std::malloc(sizeof(SANE_Range)));
      if (r == nullptr) return false;
      *r = *from.constraint.range;
      to.constraint.range = r;
      return true;
    }
    case SANE_CONSTRAINT_WORD_LIST: {
      if (from.constraint.word_list == nullptr) return true;
      const SANE_Word count = from.constraint.word_list[0];
      // Adds one for the leading count: the resolution list with its count of 7 is copied as 8
      // words. A negative count is treated as 0, so one word is copied.
      const size_t n = static_cast<size_t>(count < 0 ? 0 : count) + 1;
      auto *w = static_cast<SANE_Word *>(std::malloc(n * sizeof(SANE_Word)));
      if (w == nullptr) return false;
      std::memcpy(w, from.constraint.word_list, n * sizeof(SANE_Word));
      to.constraint.word_list = w;
      return true;
    }
    case SANE_CONSTRAINT_STRING_LIST: {
      if (from.constraint.string_list == nullptr) return true;
      size_t n = 0;
      while (from.constraint.string_list[n] != nullptr) ++n;
      auto *list = static_cast<SANE_String_Const *>(std::calloc(n + 1, sizeof(SANE_String_Const)));
      if (list == nullptr) return false;
      // The zero-filled list is attached before its strings are copied. If a copy fails midway,
      // the remaining nulls end the list, and freeDescriptor releases exactly what was made.
      to.constraint.string_list = list;
      for (size_t i = 0; i < n; ++i) {
        char *s = nullptr;
        if (dupString(&s, from.constraint.string_list[i]) != SANE_STATUS_GOOD) return false;
        list[i] = s;
      }
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

OptionRecord *copyOptionTable() {
  const int count = kOptionTable[OPT_NUM_OPTS].word;
  // Zero-filled so that, after a failure partway, records not yet reached hold null pointers and
  // can go through freeOption like the filled ones.
  auto *copy = static_cast<OptionRecord *>(std::calloc(static_cast<size_t>(count), sizeof(OptionRecord)));
  if (copy == nullptr) return nullptr;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    const OptionRecord &from = kOptionTable[i];
    OptionRecord &to = copy[i];
    to.visible = from.visible;
    char *name = nullptr, *title = nullptr, *desc = nullptr;
    // Once ok is false the later copies are skipped, but the null locals are still stored, so the
    // record stays fit for release.
    ok = dupString(&name, from.descriptor.name) == SANE_STATUS_GOOD;
    to.descriptor.name = name;
    ok = ok && dupString(&title, from.descriptor.title) == SANE_STATUS_GOOD;
    to.descriptor.title = title;
    ok = ok && dupString(&desc, from.descriptor.desc) == SANE_STATUS_GOOD;
    to.descriptor.desc = desc;
    to.descriptor.type = from.descriptor.type;
    to.descriptor.unit = from.descriptor.unit;
    to.descriptor.size = from.descriptor.size;
    to.descriptor.cap = from.descriptor.cap;
    // Set before copyConstraint so that the cleanup below frees a partly copied constraint by its
    // right type.
    to.descriptor.constraint_type = from.descriptor.constraint_type;
    ok = ok && copyConstraint(to.descriptor, from.descriptor);
    to.word = from.word;
    if (ok && from.descriptor.type == SANE_TYPE_STRING)
      ok = dupString(&to.text, from.text) == SANE_STATUS_GOOD;
    to.setHandler = from.setHandler;
    to.getHandler = from.getHandler;
  }
  if (!ok) {
    for (int i = 0; i < count; ++i) freeOption(&copy[i]);
    std::free(copy);
    return nullptr;
  }
  return copy;
}

// Call again after changing a visible flag or replacing the options array, since the list points
// into that array. Once an option is hidden, positions in the list no longer match OptionIndex.
// Hidden options keep their effect, because applyOptions reads the full array.
SANE_Status buildVisibleOptions(ScanDevice *dev) {
  std::free(dev->visibleOptions);
  dev->visibleOptions = nullptr;
  int count = 0;
  for (int i = 0; i < kOptionCount; ++i)
    if (dev->options[i].visible) ++count;
  // The extra zeroed slot leaves a null after the last entry.
  auto *list = static_cast<OptionRecord **>(std::calloc(static_cast<size_t>(count) + 1,
                                                         sizeof(OptionRecord *)));
  if (list == nullptr) return SANE_STATUS_NO_MEM;
  int k = 0;
  for (int i = 0; i < kOptionCount; ++i)
    if (dev->options[i].visible) list[k++] = &dev->options[i];
  dev->visibleOptions = list;
  dev->options[OPT_NUM_OPTS].word = count;
  return SANE_STATUS_GOOD;
}
