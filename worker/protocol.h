// Handlers of the SANE network procedures served on the request channel.
// Each reads its request fields (after the procedure number, which the
// request loop has read) and writes its whole reply; the loop flushes it.
// SANE_NET_START and SANE_NET_CANCEL are in startcancel.h.
#pragma once

// Procedure numbers of the SANE network protocol.
enum SaneNetProcedure {
  SANE_NET_INIT = 0,
  SANE_NET_GET_DEVICES = 1,
  SANE_NET_OPEN = 2,
  SANE_NET_CLOSE = 3,
  SANE_NET_GET_OPTION_DESCRIPTORS = 4,
  SANE_NET_CONTROL_OPTION = 5,
  SANE_NET_GET_PARAMETERS = 6,
  SANE_NET_START = 7,
  SANE_NET_CANCEL = 8,
  SANE_NET_AUTHORIZE = 9,
  SANE_NET_EXIT = 10,
};

// Byte-order word of the start reply.
constexpr int kSaneNetByteOrder = 0x1234;

// Request: version word, user name. Reply: status 0, version 0x01000004.
// Then the five job rings are emptied.
void handleInit();
// Request: device name (NULL ends the process with exit code 2). Reply:
// status, handle (0 when the open failed), NULL resource. After an open that
// opened the device the job rings are emptied, so the parameters request
// describes the current options at once; an open of the device that is
// already open leaves them (and any scan running on it) alone.
void handleOpen();
// Request: handle. Ends the device's page stream (both pipes closed, so no
// page of this device reaches a later scan), waits until every stage has let
// go of a page that was on its way, closes the device and replies the word 0.
void handleClose();
// Request: handle. Reply: the count of visible options and each descriptor.
void handleGetOptionDescriptors();
// Request: handle, option, action, value type, size, length, value. Reply:
// status, info, value type, value, NULL resource. A value size larger than
// the option's own size is answered 4 with an empty value and nothing
// allocated for it. A get of a string option cuts the text to the client's
// buffer (its last byte the NUL). A set while a page or a batch is on its
// way changes nothing and is answered 3 (device busy); after a set that was
// served the job rings are emptied.
void handleControlOption();
// Request: handle. Reply: status (0 with a device, else 4) and the six
// words of the client's parameters (zeros with status 4).
void handleGetParameters();
// No request fields and no reply; closes the device.
void handleExit();
