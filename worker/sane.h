// SANE types and codes used by the worker: statuses, value types, units,
// capabilities, constraints, option descriptors, fixed-point values and the
// frame parameters. Values are those of the SANE standard (version 1), plus
// the JPEG frame format that this backend family adds.
#pragma once

#include <cstdint>

typedef int32_t SANE_Word;
typedef SANE_Word SANE_Int;
typedef SANE_Word SANE_Bool;
typedef SANE_Word SANE_Fixed;
typedef char SANE_Char;
typedef SANE_Char *SANE_String;
typedef const SANE_Char *SANE_String_Const;
typedef void *SANE_Handle;

enum SANE_Status : int32_t {
  SANE_STATUS_GOOD = 0,
  SANE_STATUS_UNSUPPORTED = 1,
  SANE_STATUS_CANCELLED = 2,
  SANE_STATUS_DEVICE_BUSY = 3,
  SANE_STATUS_INVAL = 4,
  SANE_STATUS_EOF = 5,
  SANE_STATUS_JAMMED = 6,
  SANE_STATUS_NO_DOCS = 7,
  SANE_STATUS_COVER_OPEN = 8,
  SANE_STATUS_IO_ERROR = 9,
  SANE_STATUS_NO_MEM = 10,
  SANE_STATUS_ACCESS_DENIED = 11,
};

enum SANE_Value_Type : int32_t {
  SANE_TYPE_BOOL = 0,
  SANE_TYPE_INT = 1,
  SANE_TYPE_FIXED = 2,
  SANE_TYPE_STRING = 3,
  SANE_TYPE_BUTTON = 4,
  SANE_TYPE_GROUP = 5,
};

enum SANE_Unit : int32_t {
  SANE_UNIT_NONE = 0,
  SANE_UNIT_PIXEL = 1,
  SANE_UNIT_BIT = 2,
  SANE_UNIT_MM = 3,
  SANE_UNIT_DPI = 4,
  SANE_UNIT_PERCENT = 5,
  SANE_UNIT_MICROSECOND = 6,
};

enum SANE_Constraint_Type : int32_t {
  SANE_CONSTRAINT_NONE = 0,
  SANE_CONSTRAINT_RANGE = 1,
  SANE_CONSTRAINT_WORD_LIST = 2,
  SANE_CONSTRAINT_STRING_LIST = 3,
};

enum SANE_Action : int32_t {
  SANE_ACTION_GET_VALUE = 0,
  SANE_ACTION_SET_VALUE = 1,
  SANE_ACTION_SET_AUTO = 2,
};

enum SANE_Frame : int32_t {
  SANE_FRAME_GRAY = 0,
  SANE_FRAME_RGB = 1,
  SANE_FRAME_RED = 2,
  SANE_FRAME_GREEN = 3,
  SANE_FRAME_BLUE = 4,
  // Not in the standard: the page travels as a JPEG (JFIF) byte stream.
  SANE_FRAME_JPEG = 11,
};

// Option capabilities (bit set).
constexpr SANE_Int SANE_CAP_SOFT_SELECT = 1 << 0;
constexpr SANE_Int SANE_CAP_HARD_SELECT = 1 << 1;
constexpr SANE_Int SANE_CAP_SOFT_DETECT = 1 << 2;
constexpr SANE_Int SANE_CAP_EMULATED = 1 << 3;
constexpr SANE_Int SANE_CAP_AUTOMATIC = 1 << 4;
constexpr SANE_Int SANE_CAP_INACTIVE = 1 << 5;
constexpr SANE_Int SANE_CAP_ADVANCED = 1 << 6;

// Info bits returned by a control-option call.
constexpr SANE_Int SANE_INFO_INEXACT = 1 << 0;
constexpr SANE_Int SANE_INFO_RELOAD_OPTIONS = 1 << 1;
constexpr SANE_Int SANE_INFO_RELOAD_PARAMS = 1 << 2;

// Fixed-point values: 16 integer bits and 16 fraction bits.
constexpr int SANE_FIXED_SCALE_SHIFT = 16;
constexpr SANE_Fixed saneFix(double v) {
  return static_cast<SANE_Fixed>(v * (1 << SANE_FIXED_SCALE_SHIFT));
}
constexpr double saneUnfix(SANE_Fixed v) {
  return static_cast<double>(v) / (1 << SANE_FIXED_SCALE_SHIFT);
}

constexpr SANE_Word saneVersionCode(int major, int minor, int build) {
  return static_cast<SANE_Word>(((static_cast<uint32_t>(major) & 0xff) << 24) |
                                ((static_cast<uint32_t>(minor) & 0xff) << 16) |
                                (static_cast<uint32_t>(build) & 0xffff));
}

struct SANE_Range {
  SANE_Word min;
  SANE_Word max;
  SANE_Word quant;
};

struct SANE_Option_Descriptor {
  SANE_String_Const name;
  SANE_String_Const title;
  SANE_String_Const desc;
  SANE_Value_Type type;
  SANE_Unit unit;
  SANE_Int size;
  SANE_Int cap;
  SANE_Constraint_Type constraint_type;
  union {
    // NULL-terminated list of strings.
    const SANE_String_Const *string_list;
    // Element 0 is the count of the values that follow it.
    const SANE_Word *word_list;
    const SANE_Range *range;
  } constraint;
};

struct SANE_Parameters {
  SANE_Int format;  // a SANE_Frame value
  SANE_Bool last_frame;
  SANE_Int bytes_per_line;
  SANE_Int pixels_per_line;
  SANE_Int lines;
  SANE_Int depth;
};
