// The folder upload where only Windows sets the case up: a file another
// program holds open without sharing it, and paths past 260 characters.
#include "upload/upload_directory.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cleanup/delete_local_files.h"
#include "upload_directory_fixture.h"

// After Asio's headers, which must see winsock2.h before windows.h.
#include <windows.h>

namespace subir {
namespace {

using namespace subir::testing;

// Another program holds a file open without sharing it (a database, a
// backup still being written): that file fails on its own line and stays,
// the others go on.
TEST_F(UploadDirectory, FileHeldOpenByAnotherProgramFailsOnItsOwnLine)
{
    tree.write("a.txt", "uno");
    const auto held = tree.write("bloqueado.txt", "dos");
    tree.write("c.txt", "tres");
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    const auto uploaded = upload();

    CloseHandle(holder);
    EXPECT_EQ(uploaded.size(), 2u);
    const std::string all = console.text();
    EXPECT_NE(all.find("] bloqueado.txt... \u2717 "), std::string::npos) << all;
    EXPECT_EQ(server.files().count("/ftpbrax/bloqueado.txt"), 0u);
    EXPECT_EQ(server.files().at("/ftpbrax/a.txt"), "uno");
    EXPECT_EQ(server.files().at("/ftpbrax/c.txt"), "tres");
    EXPECT_TRUE(fs::exists(held));
}

// A path past 260 characters is walked, stored, and removed afterwards.
TEST_F(UploadDirectory, PathsPast260CharactersAreStoredAndRemoved)
{
    std::wstring deep;
    std::string deep_remote;
    for (wchar_t letter = L'a'; letter < L'e'; ++letter) {
        deep += std::wstring(80, letter) + L"\\";
        deep_remote += std::string(80, static_cast<char>(letter)) + "/";
    }
    const std::wstring extended = LR"(\\?\)" + fs::absolute(tree.root()).wstring() + L"\\";
    fs::create_directories(extended + deep);
    const fs::path file = extended + deep + L"hondo.txt";
    std::ofstream(file, std::ios::binary) << "abajo";
    // A backup finished long before the night, as the clean-up removes it.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));

    const auto uploaded = upload();

    ASSERT_EQ(uploaded.size(), 1u) << console.text();
    EXPECT_EQ(server.files().at("/ftpbrax/" + deep_remote + "hondo.txt"), "abajo");
    console.reset();
    delete_local_files(local_folder(tree.root()), uploaded, status);
    EXPECT_EQ(console.lines()[2], "[OK] 1 archivos eliminados") << console.text();
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace subir
