// The model configuration file: a small text file per model that edits a
// device's copy of the option table at open (hide options, narrow or reorder
// the scan modes, replace the page sizes, set the scan-area ranges).
#pragma once

#include <cstddef>

#include "worker/sane.h"

struct ScanDevice;

// Where the file of a model lives; %s is the model name.
constexpr const char *kModelConfigPathFormat = "/opt/Halvren/etc/sane.d/ostrine/%s.conf";

// Copies the option table into the device, applies the model's file (if it
// exists), builds the visible options and computes all parameters.
// Returns 0, 4 (bad contents, with a message on standard error) or 10 (no
// memory); on failure the device's option copies are released.
SANE_Status loadModelConfig(ScanDevice *dev, const char *modelName);
// The same with the file given by its path.
SANE_Status loadModelConfigFile(ScanDevice *dev, const char *path);

// Position of the first character at p that is not a blank (space, tab,
// line feed, vertical tab, form feed, carriage return).
const char *skipBlanks(const char *p);
// Skips blanks, then copies one token into buffer (at most size - 1
// characters and a NUL; the rest of a longer token is skipped). A double
// quote switches quoting on or off and is not part of the token. Returns the
// position of the blank or end that stopped the token.
const char *getToken(char *buffer, size_t size, const char *p);
