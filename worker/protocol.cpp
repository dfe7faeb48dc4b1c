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

// A close waits for the device calls in progress. While a page is on its way
// the writer may be waiting for a client that no longer reads the data pipe;
// closing the pipes first makes such a call return, so the close cannot wait
// for ever.
void stopPageForClose() {
  if (!stagesIdle()) {
    abortTransfer();
    abortWriter();
  }
}

}  // namespace

void handleClose() {
  wireGetWord();
  stopPageForClose();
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

  // The handlers read and write as much as the option's own size (a word, or
  // the string option's size), whatever the client announced; the buffer
  // covers both, plus a NUL that always ends a string in it.
  const SANE_Option_Descriptor *desc = saneGetOptionDescriptor(currentDevice(), option);
  size_t bufferSize = static_cast<size_t>(valueSize);
  if (desc != nullptr && desc->size > 0 && static_cast<size_t>(desc->size) > bufferSize)
    bufferSize = static_cast<size_t>(desc->size);
  if (bufferSize < sizeof(SANE_Word)) bufferSize = sizeof(SANE_Word);
  auto *buffer = static_cast<unsigned char *>(std::calloc(bufferSize + 1, 1));
  if (buffer == nullptr) wireFatal();

  if (hasValue) {
    if (wordType) {
      for (int32_t i = 0; i < valueLength; ++i) {
        SANE_Word w = wireGetWord();
        std::memcpy(buffer + 4 * static_cast<size_t>(i), &w, sizeof w);
      }
    } else {
      wireRead(buffer, static_cast<size_t>(valueSize));
    }
  }

  SANE_Int info = 0;
  SANE_Status status;
  if (action == SANE_ACTION_GET_VALUE || action == SANE_ACTION_SET_VALUE)
    status = saneControlOption(currentDevice(), option, static_cast<SANE_Action>(action), buffer,
                               &info);
  else
    status = SANE_STATUS_INVAL;

  wirePutWord(status);
  wirePutWord(info);
  wirePutWord(valueType);
  if (wordType) {
    const int32_t words = valueSize / 4;
    wirePutWord(valueSize);
    wirePutWord(words);
    for (int32_t i = 0; i < words; ++i) {
      SANE_Word w;
      std::memcpy(&w, buffer + 4 * static_cast<size_t>(i), sizeof w);
      wirePutWord(w);
    }
  } else if (valueType == SANE_TYPE_STRING) {
    const int32_t length = static_cast<int32_t>(std::strlen(reinterpret_cast<char *>(buffer))) + 1;
    wirePutWord(length);
    wirePutWord(length);
    wireWrite(buffer, static_cast<size_t>(length));
  } else {
    wirePutWord(0);
    wirePutWord(0);
  }
  wirePutString(nullptr);
  std::free(buffer);

  if (action == SANE_ACTION_SET_VALUE) resetAllJobRings();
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
