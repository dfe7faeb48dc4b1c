// Placeholder until the filter exists: the chain answers RTN_NOTSUPPORT for
// the step when it is switched on. See filters/Steps.h.
#include "filters/Steps.h"

namespace Zel {
namespace Pixam {

std::unique_ptr<CIPBase> makeIsBlankPage(std::uint64_t, const double (*)[2], BYTE) { return nullptr; }
bool getBlankPageResult(CIPBase&) { return false; }

}  // namespace Pixam
}  // namespace Zel
