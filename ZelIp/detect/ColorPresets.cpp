// The colour detector's preset tone tables (see ColorPresets.h).
#include "ZelIp/detect/ColorPresets.h"

#include <cstddef>

using Zel::BYTE;

namespace {

// A tone table: t[i] = i up to `identityEnd`, then stretches given by their
// last index and value.
struct Stretch {
    // Inclusive; a stretch starts right after the previous one's last index.
    int last;
    int value;
};

struct ToneTable {
    BYTE t[256];
    template <std::size_t N>
    ToneTable(int identityEnd, const Stretch (&s)[N]) {
        // The index runs on through all the loops, so the stretches must be in ascending order and
        // the last must end at 255, or the tail of the table stays unset.
        int i = 0;
        for (; i <= identityEnd; ++i) t[i] = static_cast<BYTE>(i);
        for (const Stretch& st : s)
            for (; i <= st.last; ++i) t[i] = static_cast<BYTE>(st.value);
    }
};

// Used with identity up to 60: t[60] is 60, t[61] drops to 55, the minimum of 18 covers 96 to 152,
// and the values climb again to 24.
const Stretch kTable1[] = {{61, 55},  {62, 49},  {63, 44},  {64, 40},  {65, 37},  {66, 35},  {67, 33},
                           {68, 31},  {69, 29},  {70, 28},  {71, 27},  {72, 26},  {74, 25},  {75, 24},
                           {77, 23},  {80, 22},  {83, 21},  {87, 20},  {95, 19},  {152, 18}, {174, 19},
                           {192, 20}, {210, 21}, {227, 22}, {243, 23}, {255, 24}};
// Also follows identity up to 60; its minimum of 26 covers 89 to 109 and it ends at 45.
const Stretch kTable2[] = {{61, 60},  {62, 54},  {63, 49},  {64, 45},  {65, 42},  {66, 40},  {67, 38},  {68, 36},
                           {69, 35},  {70, 34},  {71, 33},  {72, 32},  {74, 31},  {75, 30},  {78, 29},  {81, 28},
                           {88, 27},  {109, 26}, {123, 27}, {133, 28}, {142, 29}, {150, 30}, {159, 31}, {166, 32},
                           {174, 33}, {182, 34}, {189, 35}, {197, 36}, {204, 37}, {211, 38}, {218, 39}, {225, 40},
                           {233, 41}, {240, 42}, {247, 43}, {254, 44}, {255, 45}};
// Follows identity up to 62, so its first entry sets t[63]. The minimum of 38 covers 80 to 95, and
// the rise to 78 makes it the most tolerant table for bright pixels: at 200 it gives 63, against
// 21 and 37 in tables 1 and 2.
const Stretch kTable3[] = {{63, 57},  {64, 53},  {65, 51},  {66, 48},  {67, 47},  {68, 45},  {69, 44},  {70, 43},
                           {71, 42},  {73, 41},  {75, 40},  {79, 39},  {95, 38},  {102, 39}, {108, 40}, {113, 41},
                           {118, 42}, {123, 43}, {127, 44}, {131, 45}, {136, 46}, {140, 47}, {144, 48}, {148, 49},
                           {152, 50}, {156, 51}, {160, 52}, {164, 53}, {168, 54}, {171, 55}, {175, 56}, {179, 57},
                           {183, 58}, {187, 59}, {190, 60}, {194, 61}, {198, 62}, {202, 63}, {205, 64}, {209, 65},
                           {213, 66}, {217, 67}, {220, 68}, {224, 69}, {228, 70}, {231, 71}, {235, 72}, {239, 73},
                           {242, 74}, {246, 75}, {250, 76}, {253, 77}, {255, 78}};

}  // namespace

// All three tables are built together on the first call, which the language makes thread-safe for
// local statics. The pointer refers to static storage and must not be freed.
const Zel::BYTE* DetectColorPresetTable(int which) {
    static const ToneTable t1(60, kTable1), t2(60, kTable2), t3(62, kTable3);
    return (which == 1 ? t1 : which == 3 ? t3 : t2).t;
}
