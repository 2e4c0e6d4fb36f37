// The log's open where another account may race it: a night run as root
// appends to whatever LOG_FILE names, so a link swapped in between the
// check of the link and the open must never turn that append against
// another file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "local_tree.h"
#include "log/log_file.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string content_of(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// LOG_FILE is a link of the running account's to its log; another account
// swaps it, again and again, with a link of its own to a private file.
// Whenever the open meets the swap between its look at the link and its
// open, it must notice that the name it checked no longer leads where it
// opened: every open either reaches the log or is refused.
TEST(LogFilePosix, ALinkSwappedDuringTheOpenIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another account takes root to make";
    testing::local_tree tree;
    const fs::path log = tree.write("registro-real.log", "");
    const std::string kept = "clave privada de otra cuenta\n";
    const fs::path private_file = tree.write("privado.txt", kept);
    const fs::path name = tree.root() / "registro.log";
    const fs::path planted = tree.root() / "plantado";
    fs::create_symlink(log, name);
    fs::create_symlink(private_file, planted);
    ASSERT_EQ(::lchown(planted.c_str(), 4242, 4242), 0);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop)
            ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, planted.c_str(), RENAME_EXCHANGE);
    });
    int opened = 0, refused = 0;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until && content_of(private_file) == kept) {
        try {
            log_file file(name);
            file.append("x");
            ++opened;
        } catch (const std::runtime_error&) {
            ++refused;
        }
    }
    stop = true;
    swapper.join();

    EXPECT_EQ(content_of(private_file), kept) << "appended to through the swapped link";
    EXPECT_EQ(content_of(log).size(), static_cast<std::size_t>(opened));
    // Both ways were taken, or the race was not run.
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace subir
