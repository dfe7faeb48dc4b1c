// The result of every flat filter function and every filter operation of the
// page filter module. The flat interface and the library share the values.
#pragma once

#include <cstdint>

typedef std::int32_t RTN;
enum : std::int32_t {
    RTN_OK = 0,          // success
    RTN_NOTSUPPORT = 1,  // a format or call type the step does not handle
    RTN_PAR = 2,         // bad parameter, record, format or resolution
    RTN_NOMEM = 3,       // an allocation failed
    RTN_ERR = 4,         // any other failure
    RTN_COND = 5,        // a forbidden combination of steps or missing prerequisite
};

namespace Zel {
namespace Pixam {
using ::RTN;
}  // namespace Pixam
}  // namespace Zel
