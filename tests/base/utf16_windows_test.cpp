// The UTF-8 <-> UTF-16 conversion where Windows meets it: its wide text and
// its paths.
#include "base/utf16.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/local_path.h"

namespace subir {
namespace {

// The Windows API's wide text and its paths go through the same conversion.
TEST(Utf16, WideTextAndPathsOnWindows)
{
    EXPECT_EQ(wide_from_utf8("Año 𝄞"), std::wstring(L"Año 𝄞"));
    EXPECT_EQ(utf8_from_wide(L"Año 𝄞"), "Año 𝄞");
    EXPECT_FALSE(wide_from_utf8("contrase\xF1" "a"));
    const std::wstring lone = L"a" + std::wstring(1, static_cast<wchar_t>(0xD834));
    EXPECT_FALSE(utf8_from_wide(lone));

    EXPECT_EQ(path_from_utf8("C:/Año/𝄞.txt").native(), L"C:/Año/𝄞.txt");
    EXPECT_EQ(utf8_from_path(std::filesystem::path(L"C:\\Año\\𝄞.txt")), "C:\\Año\\𝄞.txt");
    EXPECT_THROW(path_from_utf8("C:/A\xF1o"), std::filesystem::filesystem_error);
    EXPECT_THROW(utf8_from_path(std::filesystem::path(lone)), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace subir
