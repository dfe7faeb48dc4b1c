// The preset tone tables of the colour detector, shared by the detector
// (CDetectColor, mode 2 and its defaults) and the reducer's whole-image
// fringe filter (RemoveColorFringe). A table is indexed by a pixel's
// brightest channel and gives the largest spread of its channels that is not
// yet colour; each starts with t[i] = i, so dark pixels are never coloured.
#pragma once

#include "ZelIp/ZelTypes.h"

// Preset table 1, 2 or 3 (256 entries, static); any other value gives 2.
const Zel::BYTE* DetectColorPresetTable(int which);
