// The pure pieces of the upload: size display, remote folder name, marker test.
#include <gtest/gtest.h>

#include "run/progress_line.h"
#include "upload/remote_path.h"
#include "upload/upload_file.h"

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

TEST(NormaliseRemoteFolder, SlashesThenBackslashesOffBothEnds)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/ftpbrax", "ftpbrax"},
        {"/ftpbrax/", "ftpbrax"},
        {"\\ftpbrax\\", "ftpbrax"},
        {"\\/data/\\", "/data/"},   // each strip runs once, slashes first
        {"//a/b//", "a/b"},         // inner separators stay
        {"///", ""},
        {"", ""},
        {"ftpbrax", "ftpbrax"},
    };
    for (const auto& [given, normalised] : cases)
        EXPECT_EQ(normalise_remote_folder(given), normalised) << given;
}

TEST(FailureMarker, PlainSubstringInAnyLetterCase)
{
    EXPECT_TRUE(has_failure_marker("SSL: unexpected eof while reading"));
    EXPECT_TRUE(has_failure_marker("Eof"));
    EXPECT_TRUE(has_failure_marker("sslv3 alert"));
    EXPECT_TRUE(has_failure_marker("UNEXPECTED reply"));
    EXPECT_TRUE(has_failure_marker("geoffrey"));  // no word boundaries
    EXPECT_FALSE(has_failure_marker("550 Failed to open file."));
    EXPECT_FALSE(has_failure_marker("Connection timed out"));
    EXPECT_FALSE(has_failure_marker(""));
}

}  // namespace
}  // namespace subir
