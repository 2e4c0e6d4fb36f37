// The local folder on Windows: a share's path.
#include "base/local_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "local_folder_fixture.h"
#include "local_tree.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;

// A share's path reaches the share, never the folder of the current drive
// that carries the same names, which is what this runtime's
// std::filesystem makes of "\\server\share\...": that folder's files
// would be uploaded and removed. Wine reaches \\server\share through its
// prefix's dosdevices\unc\server\share, which stands in for a share here.
TEST(LocalFolder, ASharesPathIsTheShareNotALookalikeOnTheCurrentDrive)
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr)
        GTEST_SKIP() << "needs Wine's stand-in for a share";
    local_tree tree;
    const std::string server = tree.root().filename().string();
    const fs::path share = fs::path("Z:" + std::string(prefix)).make_preferred() / "dosdevices" /
                           "unc" / server / "respaldos";
    fs::create_directories(share / "noche");
    std::ofstream(share / "noche" / "del-servidor.bak") << "compartido";
    // The look-alike, on the drive of the current folder.
    const fs::path saved = fs::current_path();
    fs::current_path(tree.root());
    const fs::path lookalike = tree.root().root_path() / server / "respaldos" / "noche";
    fs::create_directories(lookalike);
    std::ofstream(lookalike / "parecido.bak") << "de este disco";

    {
        const local_folder folder(fs::path(L"\\\\" + fs::path(server).native() +
                                           L"\\respaldos\\noche"));
        EXPECT_EQ(walk(folder).files, strings{"del-servidor.bak"});
        const file_identity read = folder.open_file(native("del-servidor.bak")).identity();
        EXPECT_EQ(folder.remove_file(native("del-servidor.bak"), read),
                  local_folder::removal::removed);
    }
    EXPECT_FALSE(fs::exists(share / "noche" / "del-servidor.bak"));
    EXPECT_TRUE(fs::exists(lookalike / "parecido.bak"));

    fs::current_path(saved);
    std::error_code ignored;
    fs::remove_all(tree.root().root_path() / server, ignored);
    fs::remove_all(share.parent_path(), ignored);
}

}  // namespace
}  // namespace subir
