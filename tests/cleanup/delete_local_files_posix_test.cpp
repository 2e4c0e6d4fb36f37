// Removal of the uploaded local files where only POSIX can set the case
// up: a file of another account, which this one may remove but not lease.
#include "cleanup/delete_local_files.h"

#include <string>

#include <gtest/gtest.h>

#include <unistd.h>

#include "as_nobody.h"
#include "base/event_loop.h"
#include "local_tree.h"
#include "test_session.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;

class DeleteLocalFilesPosix : public ::testing::Test {
protected:
    void SetUp() override { interrupt::clear(); }
    captured_console console;
    local_tree tree;
    const local_folder folder{tree.root()};
    status_printer status;
};

// Where the system cannot tell whether another program writes the file
// (no leases on the file system, or, as here, a file of another account
// that this one may remove but not lease), the file stays.
TEST_F(DeleteLocalFilesPosix, FileTheWritersCheckCannotBeMadeOnIsKept)
{
    const auto file = tree.write("ajeno.bak");
    const auto entries = uploaded_file_list{tree.uploaded("ajeno.bak")};
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the folder to nobody";
    // The folder is nobody's, so nobody may remove the file; the file is
    // root's, so nobody may not lease it.
    ASSERT_EQ(::chown(tree.root().c_str(), 65534, 65534), 0);
    expect_as_nobody([&] {
        delete_local_files(folder, entries, status);
        const std::string text = console.text();
        return fs::exists(file) &&
               text.find("[\u2717] Error borrando " + file.string() +
                         ": no se puede comprobar que ning\u00fan otro programa lo est\u00e9 "
                         "escribiendo (") != std::string::npos &&
               text.find("); se conserva\n[OK] 0 archivos eliminados") != std::string::npos;
    });
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace subir
