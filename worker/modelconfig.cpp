// Model configuration file reader.
#include "worker/modelconfig.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "worker/options.h"
#include "worker/scandevice.h"

namespace {

// Gives a device its own option table and adjusts it from a text file: keys hide options, replace
// the page-size and mode lists, or set the scan-area ranges. loadModelConfig forms the path,
// loadModelConfigFile copies the table, and applyFile hands the lines to applyLine, which picks
// the handler by the first token. The handlers read on through skipBlanks and getToken, which pass
// a cursor along the line. The first failing line stops the reading and the table is released.
// Visible options and parameters are worked out only after the last line, since they follow from
// the adjusted table.
constexpr size_t kPathSize = 4096;
constexpr size_t kLineSize = 4096;
constexpr size_t kTokenSize = 256;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Option hidden by a "false" value of each switch key.
struct SwitchKey {
  const char *key;
  int option;
};
const SwitchKey kSwitchKeys[] = {
    {"preview", OPT_PREVIEW},
    {"duplex", OPT_SCAN_MODE},
    {"qualityPriority", OPT_QUALITY_PRIORITY},
    {"jpegFromScanner", OPT_JPEG_FROM_SCANNER},
    {"jpegToFrontend", OPT_JPEG_TO_FRONTEND},
    {"deSkew", OPT_DESKEW},
    {"ultrasonic", OPT_ULTRASONIC},
    {"DFDLength", OPT_LENGTH_DOUBLE_FEED},
    {"staple", OPT_STAPLE},
};

// SANE_Fixed holds 16 fraction bits, so 210.5 becomes 210.5 * 65536 = 13795328. Values out of
// range are clamped first, because casting a double that does not fit is undefined.
SANE_Fixed mmToFixed(double v) {
  double f = std::trunc(v * 65536.0);
  // Only NaN differs from itself; strtod accepts "nan", so a file can bring one here.
  if (!(f == f)) return 0;
  if (f >= 2147483647.0) return INT32_MAX;
  if (f <= -2147483648.0) return INT32_MIN;
  return static_cast<SANE_Fixed>(f);
}

void reportNoPageSizes() { std::fputs("ostrine:no page size values in model config\n", stderr); }

// Frees a NULL-terminated list of allocated strings and the list itself.
void freeStringList(SANE_String_Const *list) {
  if (list == nullptr) return;
  for (SANE_String_Const *s = list; *s != nullptr; ++s) std::free(const_cast<char *>(*s));
  std::free(list);
}

// Copies n names into a new NULL-terminated list; NULL when memory runs out.
SANE_String_Const *copyNames(const char *const *names, size_t n) {
  // The zeroed extra entry is the terminator. Entries not yet filled are NULL too, so
  // freeStringList can release a half-built list.
  auto *list = static_cast<SANE_String_Const *>(std::calloc(n + 1, sizeof(SANE_String_Const)));
  if (list == nullptr) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    char *s = nullptr;
    if (dupString(&s, names[i]) != SANE_STATUS_GOOD) {
      freeStringList(list);
      return nullptr;
    }
    list[i] = s;
  }
  return list;
}

// Replaces the string list and the value of a string option.
SANE_Status replaceStringList(OptionRecord &opt, SANE_String_Const *list, const char *value) {
  // The list belongs to this function from the call on: the option owns it on success, and it is
  // freed on failure. Copying the value first means that a failed allocation leaves the option
  // untouched.
  char *text = nullptr;
  if (dupString(&text, value) != SANE_STATUS_GOOD) {
    freeStringList(list);
    return SANE_STATUS_NO_MEM;
  }
  // The constraint is a union, so its string_list member may be read and freed only when the type
  // says that it is in use.
  if (opt.descriptor.constraint_type == SANE_CONSTRAINT_STRING_LIST)
    freeStringList(const_cast<SANE_String_Const *>(opt.descriptor.constraint.string_list));
  opt.descriptor.constraint_type = SANE_CONSTRAINT_STRING_LIST;
  opt.descriptor.constraint.string_list = list;
  std::free(opt.text);
  opt.text = text;
  return SANE_STATUS_GOOD;
}

// "size" followed by page sizes: replaces the page-size list.
SANE_Status applySizeKey(ScanDevice *dev, const char *p) {
  const char **names = pageSizeNames();
  PageSize *sizes = pageSizes();
  // Start from an empty list; names of an earlier "size" line are released.
  if (pageSizesFromConfig()) {
    // Only names allocated by an earlier call may be freed, which the flag records. Unused slots
    // are NULL, which free accepts, so no count is needed.
    for (int i = 0; i < kMaxPageSizes; ++i) std::free(const_cast<char *>(names[i]));
  }
  for (int i = 0; i < kMaxPageSizes; ++i) names[i] = nullptr;
  // Set before parsing, so that names stored by a line that fails halfway still count as
  // allocated.
  setPageSizesFromConfig(true);

  bool userDefined = false;
  int count = 0;
  char token[kTokenSize];
  for (;;) {
    p = skipBlanks(p);
    if (*p == '\0') break;
    p = getToken(token, sizeof token, p);
    // The last slot stays NULL as the end of the names. Surplus tokens are still consumed, so the
    // loop reaches the end of the line, but their form is not checked.
    if (count >= kMaxPageSizes - 1) continue;  // further sizes are ignored
    PageSize size{};
    const char *nameEnd = nullptr;
    if (std::strcmp(token, "User Defined") == 0) {
      userDefined = true;
    } else if (std::strcmp(token, "Auto Size") == 0) {
      // a name only: the scanner detects the page
    } else {
      nameEnd = std::strchr(token, '=');
      if (nameEnd == nullptr) {
        reportNoPageSizes();
        return SANE_STATUS_INVAL;
      }
      double w = 0, h = 0, x = 0, y = 0;
      // For "A4=210x297" the scan starts after the '=', n is 2 and the offsets stay 0;
      // "A4=210x297+5+10" gives n = 4 with x = 5 and y = 10.
      int n = std::sscanf(nameEnd + 1, "%lgx%lg+%lg+%lg", &w, &h, &x, &y);
      if (n < 2 || w < 0 || h < 0) {
        reportNoPageSizes();
        return SANE_STATUS_INVAL;
      }
      size.width = w;
      size.height = h;
      size.hasOffset = n >= 3 ? 1 : 0;
      size.x = n >= 3 ? x : 0;
      size.y = n >= 4 ? y : 0;
    }
    // Only the part before '=' is the name, 2 characters for "A4=210x297"; the two special names
    // have no '=' and are kept whole.
    size_t nameLength = nameEnd ? static_cast<size_t>(nameEnd - token) : std::strlen(token);
    char *name = static_cast<char *>(std::malloc(nameLength + 1));
    if (name == nullptr) return SANE_STATUS_NO_MEM;
    std::memcpy(name, token, nameLength);
    name[nameLength] = '\0';
    sizes[count] = size;
    names[count] = name;
    ++count;
  }
  if (count == 0) {
    reportNoPageSizes();
    return SANE_STATUS_INVAL;
  }

  OptionRecord &opt = dev->options[OPT_SIZE];
  // The option gets copies of its own, because its list and the page-size names are released
  // separately.
  SANE_String_Const *list = copyNames(names, static_cast<size_t>(count));
  if (list == nullptr) return SANE_STATUS_NO_MEM;
  SANE_Status status = replaceStringList(opt, list, names[0]);
  if (status != SANE_STATUS_GOOD) return status;
  // Without a "User Defined" entry the four corner options are hidden, leaving the size list as
  // the way to choose an area.
  if (!userDefined) {
    dev->options[OPT_TL_X].visible = 0;
    dev->options[OPT_TL_Y].visible = 0;
    dev->options[OPT_BR_X].visible = 0;
    dev->options[OPT_BR_Y].visible = 0;
  }
  return SANE_STATUS_GOOD;
}

// "scanmode" followed by mode names: narrows or reorders the mode list.
SANE_Status applyScanModeKey(ScanDevice *dev, const char *p) {
  OptionRecord &opt = dev->options[OPT_MODE];
  const SANE_String_Const *current =
      opt.descriptor.constraint_type == SANE_CONSTRAINT_STRING_LIST
          ? opt.descriptor.constraint.string_list
          : nullptr;
  // The current list's length bounds the new one: names past that number are consumed without
  // being checked.
  size_t limit = 0;
  if (current != nullptr)
    while (current[limit] != nullptr) ++limit;

  char token[kTokenSize];
  p = skipBlanks(p);
  if (*p == '\0') return SANE_STATUS_GOOD;  // no mode named: nothing changes

  auto *list = static_cast<SANE_String_Const *>(std::calloc(limit + 1, sizeof(SANE_String_Const)));
  if (list == nullptr) return SANE_STATUS_NO_MEM;
  size_t count = 0;
  while (*p != '\0') {
    p = getToken(token, sizeof token, p);
    if (count < limit) {
      bool known = false;
      for (size_t i = 0; i < limit && !known; ++i) known = std::strcmp(current[i], token) == 0;
      if (!known) {
        std::fprintf(stderr, "ostrine:illegal %s value %s in model config\n", "scanmode", token);
        freeStringList(list);
        return SANE_STATUS_INVAL;
      }
      char *s = nullptr;
      if (dupString(&s, token) != SANE_STATUS_GOOD) {
        freeStringList(list);
        return SANE_STATUS_NO_MEM;
      }
      list[count++] = s;
    }
    // Steps over the line's trailing newline; otherwise it would yield an empty token, which would
    // be refused as an unknown mode.
    p = skipBlanks(p);
  }
  if (count == 0) {
    // Only reachable when the current list is empty.
    freeStringList(list);
    return SANE_STATUS_GOOD;
  }
  // The modes keep the order of the line, and the first one named becomes the option's value.
  return replaceStringList(opt, list, list[0]);
}

// "xrange" / "yrange" min max: ranges and values of the scan-area options.
void applyRangeKey(ScanDevice *dev, const char *p, int topLeft, int bottomRight) {
  char token[kTokenSize];
  p = getToken(token, sizeof token, p);
  double min = std::strtod(token, nullptr);
  getToken(token, sizeof token, p);
  double max = std::strtod(token, nullptr);
  // "xrange 0 215.9" gives 0 and 14149222, the fraction of 14149222.4 being cut off.
  const SANE_Fixed fmin = mmToFixed(min);
  const SANE_Fixed fmax = mmToFixed(max);
  for (int index : {topLeft, bottomRight}) {
    OptionRecord &opt = dev->options[index];
    if (opt.descriptor.constraint_type == SANE_CONSTRAINT_RANGE &&
        opt.descriptor.constraint.range != nullptr) {
      auto *range = const_cast<SANE_Range *>(opt.descriptor.constraint.range);
      range->min = fmin;
      range->max = fmax;
    }
  }
  // The corners start at the two ends of the range, so the preset area is the largest one.
  dev->options[topLeft].word = fmin;
  dev->options[bottomRight].word = fmax;
}

// Applies one line that is not skipped. Returns 0 or the failure.
SANE_Status applyLine(ScanDevice *dev, const char *p) {
  char key[kTokenSize];
  p = getToken(key, sizeof key, p);
  for (const SwitchKey &k : kSwitchKeys) {
    if (std::strcmp(key, k.key) != 0) continue;
    char value[kTokenSize];
    getToken(value, sizeof value, p);
    // Any value other than "false" changes nothing, so a later "true" does not bring a hidden
    // option back.
    if (std::strcmp(value, "false") == 0) dev->options[k.option].visible = 0;
    return SANE_STATUS_GOOD;
  }
  if (std::strcmp(key, "size") == 0) return applySizeKey(dev, p);
  if (std::strcmp(key, "scanmode") == 0) return applyScanModeKey(dev, p);
  if (std::strcmp(key, "xrange") == 0) {
    applyRangeKey(dev, p, OPT_TL_X, OPT_BR_X);
  } else if (std::strcmp(key, "yrange") == 0) {
    applyRangeKey(dev, p, OPT_TL_Y, OPT_BR_Y);
  }
  // An unknown key is passed over without an error.
  return SANE_STATUS_GOOD;
}

SANE_Status applyFile(ScanDevice *dev, FILE *file) {
  char line[kLineSize];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    const char *p = skipBlanks(line);
    if (*p == '\0' || *p == '#') continue;
    SANE_Status status = applyLine(dev, p);
    if (status != SANE_STATUS_GOOD) return status;
  }
  return SANE_STATUS_GOOD;
}

}  // namespace

const char *skipBlanks(const char *p) {
  while (isBlank(*p)) ++p;
  return p;
}

// Quotes may open and close anywhere in a token and are dropped: "My Size"=100x200 is read as My
// Size=100x200. At the end of the line the result is an empty string.
const char *getToken(char *buffer, size_t size, const char *p) {
  p = skipBlanks(p);
  size_t n = 0;
  bool quoted = false;
  while (*p != '\0' && (quoted || !isBlank(*p))) {
    if (*p == '"') {
      // Inside quotes blanks belong to the token; an unclosed quote therefore runs to the end of
      // the line.
      quoted = !quoted;
    } else if (n + 1 < size) {
      // One byte is kept for the terminator. A token that is too long is cut, yet read to its end,
      // so its tail is not taken for the next token.
      buffer[n++] = *p;
    }
    ++p;
  }
  if (size > 0) buffer[n] = '\0';
  return p;
}

SANE_Status loadModelConfigFile(ScanDevice *dev, const char *path) {
  dev->options = copyOptionTable();
  if (dev->options == nullptr) return SANE_STATUS_NO_MEM;

  SANE_Status status = SANE_STATUS_GOOD;
  // A file that cannot be opened is no error: the copied table is then used unchanged.
  FILE *file = path ? std::fopen(path, "r") : nullptr;
  if (file != nullptr) {
    status = applyFile(dev, file);
    std::fclose(file);
  }
  if (status == SANE_STATUS_GOOD) status = buildVisibleOptions(dev);
  if (status == SANE_STATUS_GOOD) status = updateParameters(dev);
  // A failure at any step releases the table, so no half-configured options remain.
  if (status != SANE_STATUS_GOOD) freeOptions(dev);
  return status;
}

SANE_Status loadModelConfig(ScanDevice *dev, const char *modelName) {
  char path[kPathSize];
  // The null check matters because passing NULL for a string conversion is undefined.
  std::snprintf(path, sizeof path, kModelConfigPathFormat, modelName ? modelName : "");
  return loadModelConfigFile(dev, path);
}
