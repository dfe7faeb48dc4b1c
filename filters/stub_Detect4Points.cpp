// Placeholder until the filter exists: the chain answers RTN_NOTSUPPORT for
// the step when it is switched on. See filters/Steps.h.
#include "filters/Steps.h"

namespace Zel {
namespace Pixam {

std::unique_ptr<CIPBase> makeDetect4Points() { return nullptr; }

}  // namespace Pixam
}  // namespace Zel
