// The remote folder as the upload enters it.
#include "upload/remote_path.h"

#include <utility>

#include <gtest/gtest.h>

namespace subir {
namespace {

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

}  // namespace
}  // namespace subir
