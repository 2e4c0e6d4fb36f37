// The size a progress line shows.
#include "report/progress_line.h"

#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

namespace subir {
namespace {

TEST(FormatMegabytes, TwoDecimalsRoundedHalfToEven)
{
    const std::pair<std::uintmax_t, const char*> cases[] = {
        {0, "0.00"},
        {5242, "0.00"},        // just under half a hundredth
        {5243, "0.01"},        // just over
        {131072, "0.12"},      // 0.125: a tie, goes to the even 2
        {393216, "0.38"},      // 0.375: a tie, goes to the even 8
        {1048576, "1.00"},
        {1572864, "1.50"},
        {1048575, "1.00"},     // rounds up across the unit
        {10433331, "9.95"},    // 9.9499...
        {1073741824, "1024.00"},
        {std::uintmax_t{5} << 40, "5242880.00"},  // no overflow on huge files
    };
    for (const auto& [bytes, shown] : cases)
        EXPECT_EQ(format_megabytes(bytes), shown) << bytes << " bytes";
}

}  // namespace
}  // namespace subir
