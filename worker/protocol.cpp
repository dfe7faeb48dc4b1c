// Request handlers of the SANE network protocol.
#include "worker/protocol.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "worker/device.h"
#include "worker/pipeline.h"
#include "worker/sane.h"
#include "worker/wire.h"

namespace {

// Handle reported for the open device; requests' handles are read and
// ignored, since every call acts on the one device.
constexpr int32_t kDeviceHandle = 1;

void putDescriptor(const SANE_Option_Descriptor *d) {
  wirePutString(d->name);
  wirePutString(d->title);
  wirePutString(d->desc);
  wirePutWord(d->type);
  wirePutWord(d->unit);
  wirePutWord(d->size);
  wirePutWord(d->cap);
  wirePutWord(d->constraint_type);
  switch (d->constraint_type) {
    case SANE_CONSTRAINT_RANGE:
      if (d->constraint.range == nullptr) {
        wirePutWord(1);
      } else {
        wirePutWord(0);
        wirePutWord(d->constraint.range->min);
        wirePutWord(d->constraint.range->max);
        wirePutWord(d->constraint.range->quant);
      }
      break;
    case SANE_CONSTRAINT_WORD_LIST: {
      const SANE_Word *list = d->constraint.word_list;
      SANE_Word count = list ? list[0] : 0;
      if (count < 0) count = 0;
      wirePutWord(count + 1);
      wirePutWord(count);
      for (SANE_Word i = 1; i <= count; ++i) wirePutWord(list[i]);
      break;
    }
    case SANE_CONSTRAINT_STRING_LIST: {
      const SANE_String_Const *list = d->constraint.string_list;
      int32_t m = 0;
      if (list)
        while (list[m] != nullptr) ++m;
      wirePutWord(m + 1);
      for (int32_t i = 0; i < m; ++i) wirePutString(list[i]);
      wirePutString(nullptr);
      break;
    }
    default:
      break;
  }
}

}  // namespace

void handleInit() {
  wireGetWord();  // the client's version code, replaced by ours
  const char *user = nullptr;
  wireGetString(&user);
  SANE_Int version = 0;
  SANE_Status status = saneInit(&version);
  wirePutWord(status);
  wirePutWord(version);
  resetAllJobRings();
}

void handleOpen() {
  const char *name = nullptr;
  wireGetString(&name);
  if (name == nullptr) wireFatal();
  // An open of the device that is already open changes nothing: a scan may
  // be running on it, with pages queued in the job rings.
  const bool wasOpen = currentDevice() != nullptr;
  ScanDevice *dev = nullptr;
  SANE_Status status = saneOpen(name, &dev);
  wirePutWord(status);
  wirePutWord(status == SANE_STATUS_GOOD ? kDeviceHandle : 0);
  wirePutString(nullptr);
  // The rings hold the parameters that SANE_NET_GET_PARAMETERS answers;
  // refill them from the device that has just been opened.
  if (status == SANE_STATUS_GOOD && !wasOpen) resetAllJobRings();
}

namespace {

// A close ends the device's page stream: both pipes close, so neither a
// page on its way nor pages the reader has read ahead in a batch (waiting in
// the data pipe while every stage is idle) can reach a later scan. It also
// comes before the waits of the close: while a page is on its way the
// writer may be waiting for a client that no longer reads the data pipe,
// and closing the pipes makes such a call return, so the close cannot wait
// for ever.
void stopPageForClose() {
  abortTransfer();
  abortWriter();
}

}  // namespace

void handleClose() {
  wireGetWord();
  stopPageForClose();
  // The stages let go of the aborted page before the device goes: the reader
  // reads it to its end and the filter thread resets the filters, and both
  // read the device record. A new open then finds every stage idle.
  waitStagesIdle(nullptr);
  saneClose(currentDevice());
  wirePutWord(0);
}

void handleGetOptionDescriptors() {
  wireGetWord();
  ScanDevice *dev = currentDevice();
  int32_t count = 0;
  if (dev != nullptr && dev->options != nullptr) count = dev->options[OPT_NUM_OPTS].word;
  // Count only descriptors that exist, so the reply always holds what it
  // announces.
  int32_t available = 0;
  while (available < count && saneGetOptionDescriptor(dev, available) != nullptr) ++available;
  wirePutWord(available);
  for (int32_t i = 0; i < available; ++i) {
    wirePutWord(0);
    putDescriptor(saneGetOptionDescriptor(dev, i));
  }
}

namespace {

// Reads and drops n bytes of a request, a piece at a time: a value that is
// refused still leaves the request channel in step, without a buffer of the
// size the client announced.
void skipRequestBytes(size_t n) {
  unsigned char scratch[4096];
  while (n > 0) {
    const size_t k = n < sizeof scratch ? n : sizeof scratch;
    wireRead(scratch, k);
    n -= k;
  }
}

// A client that has read a page's end record may send its next request
// while the stages are still putting the page away (the writer going back
// to wait after that record). A set waits this long for them before the page
// counts as still on its way.
constexpr int kStagesSettleMs = 200;

// A set rewrites the device's settings, its parameter sets and its data
// callbacks, which the stages read while they carry a page, and after it
// the job rings are emptied. So a set is served only while no page is on
// its way: all four stages idle, and no batch running (the reader starts
// the batch's next pages by itself with the settings they began with, and
// pages the client has not released yet wait in the rings until the
// cancel).
bool pageInFlight() {
  if (pipelineBatchRunning()) return true;
  return !waitStagesIdleFor(kStagesSettleMs);
}

}  // namespace

void handleControlOption() {
  wireGetWord();  // handle
  const int32_t option = wireGetWord();
  const int32_t action = wireGetWord();
  const int32_t valueType = wireGetWord();
  const int32_t valueSize = wireGetWord();
  const int32_t valueLength = wireGetWord();

  if (valueSize < 0) wireFatal();
  const bool wordType = valueType >= SANE_TYPE_BOOL && valueType <= SANE_TYPE_FIXED;
  const bool hasValue = valueLength > 0 && valueType >= SANE_TYPE_BOOL &&
                        valueType <= SANE_TYPE_STRING;
  if (hasValue && wordType && static_cast<int64_t>(valueSize) != 4 * static_cast<int64_t>(valueLength))
    wireFatal();

  // The client's buffer can be no larger than the option's own size; a
  // larger one (or a request for an option that does not exist) is refused
  // with nothing allocated for it. The handlers read and write as much as
  // the option's size (a word, or the string option's size), whatever the
  // client announced; the buffer covers that, plus a NUL that always ends a
  // string in it.
  const SANE_Option_Descriptor *desc = saneGetOptionDescriptor(currentDevice(), option);
  const int32_t optionSize = desc != nullptr && desc->size > 0 ? desc->size : 0;
  const bool valueFits = desc != nullptr && valueSize <= optionSize;
  unsigned char *buffer = nullptr;
  if (valueFits) {
    const size_t bufferSize = static_cast<size_t>(
        optionSize > static_cast<int32_t>(sizeof(SANE_Word)) ? optionSize : sizeof(SANE_Word));
    buffer = static_cast<unsigned char *>(std::calloc(bufferSize + 1, 1));
    if (buffer == nullptr) wireFatal();
  }

  if (hasValue) {
    if (!valueFits) {
      skipRequestBytes(static_cast<size_t>(valueSize));
    } else if (wordType) {
      for (int32_t i = 0; i < valueLength; ++i) {
        SANE_Word w = wireGetWord();
        std::memcpy(buffer + 4 * static_cast<size_t>(i), &w, sizeof w);
      }
    } else {
      wireRead(buffer, static_cast<size_t>(valueSize));
    }
  }

  SANE_Int info = 0;
  SANE_Status status = SANE_STATUS_INVAL;
  bool served = false;
  if (valueFits && (action == SANE_ACTION_GET_VALUE || action == SANE_ACTION_SET_VALUE)) {
    if (action == SANE_ACTION_SET_VALUE && pageInFlight()) {
      status = SANE_STATUS_DEVICE_BUSY;  // nothing changes
    } else {
      status = saneControlOption(currentDevice(), option, static_cast<SANE_Action>(action),
                                 buffer, &info);
      served = true;
    }
  }
  // The text of a string option is cut to the client's buffer, whose last
  // byte is its NUL.
  if (served && action == SANE_ACTION_GET_VALUE && desc->type == SANE_TYPE_STRING)
    buffer[valueSize > 0 ? valueSize - 1 : 0] = '\0';

  wirePutWord(status);
  wirePutWord(info);
  wirePutWord(valueType);
  if (!valueFits) {
    wirePutWord(0);
    wirePutWord(0);
  } else if (wordType) {
    const int32_t words = valueSize / 4;
    wirePutWord(valueSize);
    wirePutWord(words);
    for (int32_t i = 0; i < words; ++i) {
      SANE_Word w;
      std::memcpy(&w, buffer + 4 * static_cast<size_t>(i), sizeof w);
      wirePutWord(w);
    }
  } else if (valueType == SANE_TYPE_STRING) {
    // The string ends at its first NUL or at the end of the client's buffer.
    const size_t textLength =
        strnlen(reinterpret_cast<char *>(buffer), static_cast<size_t>(valueSize));
    const int32_t length = static_cast<int32_t>(textLength) + 1;
    const unsigned char nul = 0;
    wirePutWord(length);
    wirePutWord(length);
    wireWrite(buffer, textLength);
    wireWrite(&nul, 1);
  } else {
    wirePutWord(0);
    wirePutWord(0);
  }
  wirePutString(nullptr);
  std::free(buffer);

  if (action == SANE_ACTION_SET_VALUE && served) resetAllJobRings();
}

void handleGetParameters() {
  wireGetWord();
  SANE_Parameters p{};
  SANE_Status status = SANE_STATUS_INVAL;
  if (currentDevice() != nullptr) {
    readClientParams(&p);
    status = SANE_STATUS_GOOD;
  }
  wirePutWord(status);
  wirePutWord(p.format);
  wirePutWord(p.last_frame);
  wirePutWord(p.bytes_per_line);
  wirePutWord(p.pixels_per_line);
  wirePutWord(p.lines);
  wirePutWord(p.depth);
}

void handleExit() {
  stopPageForClose();
  saneExit();
}
