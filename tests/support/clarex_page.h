// Gray pages for the tests of the Clarex binarization through the filter
// module, and the page as the library's adaptive binarization makes it in
// one piece: what the module's result must equal.
#pragma once

#include <vector>

namespace testsupport {

// A w x h gray page of text-like strokes (value 20) on light paper (200 to
// 239) drawn from the seed.
std::vector<unsigned char> strokePage(long w, long h, unsigned seed);

// The adaptive-region binarization of the page (brightness and contrast
// 128) straight through Binarize into a cleared 1-bit image.
std::vector<unsigned char> bareBinarized(const std::vector<unsigned char>& page, long w, long h, long dpi);

}  // namespace testsupport
