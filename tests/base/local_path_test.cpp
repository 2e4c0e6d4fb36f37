// Local paths between the program's UTF-8 text and the file system's own
// form, and the system's messages for a failed file-system step.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/failure.h"
#include "base/local_path.h"

namespace subir {
namespace {

TEST(LocalPath, Utf8TextAndPathsRoundTrip)
{
    for (const std::string text :
         {"respaldo/a.txt", "Sistema BRAX/Respaldo/A\u00f1o 2026/caf\u00e9.bak",
          "\u4e2d\u6587/\U0001F600.txt", "C:/Sistema BRAX/Respaldo/Actual"}) {
        SCOPED_TRACE(text);
        const std::filesystem::path path = path_from_utf8(text);
        EXPECT_EQ(utf8_from_path(path), text);
#ifdef _WIN32
        // The file system's own form is UTF-16, never the ANSI code page.
        EXPECT_EQ(path.native().find(L'?'), std::wstring::npos);
#else
        EXPECT_EQ(path.native(), text);  // on Linux a path is its bytes
#endif
    }
#ifdef _WIN32
    // Text with no form in the other encoding fails as std::filesystem does.
    EXPECT_THROW(path_from_utf8("mal\xff.txt"), std::filesystem::filesystem_error);
    EXPECT_THROW(utf8_from_path(std::filesystem::path(L"mal\xD800.txt")),
                 std::filesystem::filesystem_error);
#else
    EXPECT_EQ(utf8_from_path(path_from_utf8("mal\xff.txt")), "mal\xff.txt");
#endif
}

TEST(LocalPath, FileErrorsNameTheSystemsWordsAndThePath)
{
    const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
    const std::string message = system_message(missing);
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message.back(), '\n');
    EXPECT_NE(message.back(), '\r');
    EXPECT_NE(message.back(), ' ');
    try {
        throw_file_error(missing, path_from_utf8("respaldo/a\u00f1o\n.txt"));
        ADD_FAILURE() << "no failure thrown";
    } catch (const failure& thrown) {
        // The path's control characters are shown escaped, as on every line.
        EXPECT_EQ(std::string(thrown.what()), message + ": respaldo/a\u00f1o\\x0A.txt");
    }
}

}  // namespace
}  // namespace subir
