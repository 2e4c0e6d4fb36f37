// LOCAL_FOLDER on a POSIX system as it really is: top folders that are
// links into /usr, a disk mounted whole, another account's home. Each row
// is a folder whose files must never be uploaded and removed, and beside
// it one that may be.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "local_tree.h"
#include "settings/settings_file.h"
#include "settings/usable_settings.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using testing::local_tree;

const std::string system_folder = "es una carpeta del sistema";
const std::string file_system_root = "es la raíz de un sistema de archivos";
const std::string home_folder = "es la carpeta personal de un usuario";

// The refusal's text for LOCAL_FOLDER `folder`, or "" when it passes.
std::string refusal(const std::string& folder)
{
    ftp_config config;
    config.LOCAL_FOLDER = folder;
    try {
        check_usable_settings(config, {});
    } catch (const settings_error& refused) {
        return refused.what();
    }
    return "";
}

struct folder_row {
    const char* name;
    std::string folder;
    std::string reason;  // "" accepted
};

void expect_rows(const std::vector<folder_row>& rows, const std::vector<std::string>& refusals)
{
    ASSERT_EQ(refusals.size(), rows.size());
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(rows[row].name);
        if (rows[row].reason.empty()) {
            EXPECT_EQ(refusals[row], "");
            continue;
        }
        EXPECT_TRUE(refusals[row].starts_with("LOCAL_FOLDER " + rows[row].folder +
                                              " no sirve como carpeta de respaldos: " +
                                              rows[row].reason))
            << refusals[row];
    }
}

// Each row's refusal, worked out in a child process with a mount namespace
// of its own, once `arrange` has set it up there (a mount, another
// /etc/passwd): nothing of it outlives the child, whatever happens to the
// test. Empty when the namespace cannot be made (not root).
std::vector<std::string> refusals_in_own_mounts(const std::function<bool()>& arrange,
                                                const std::vector<folder_row>& rows)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !arrange())
            ::_exit(2);
        for (const folder_row& row : rows) {
            const std::string text = refusal(row.folder);
            if (::write(channel[1], text.c_str(), text.size() + 1) !=
                static_cast<ssize_t>(text.size() + 1))
                ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string received;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    std::vector<std::string> refusals;
    for (std::size_t from = 0; from < received.size();) {
        const std::size_t end = received.find('\0', from);
        refusals.push_back(received.substr(from, end - from));
        from = end + 1;
    }
    return refusals;
}

// On a merged-/usr system /bin, /sbin and /lib are links into /usr: the
// folder they lead to is a system folder by its identity, whatever name
// it is given.
TEST(UsableSettingsPosix, TopFoldersThatAreLinksIntoUsr)
{
    std::vector<folder_row> rows;
    for (const char* top : {"/bin", "/sbin", "/lib"})
        if (fs::is_symlink(top) && fs::is_directory(top))
            rows.push_back({top, top, system_folder});
    if (rows.empty())
        GTEST_SKIP() << "not a merged-/usr system";
    if (fs::is_symlink("/bin") && fs::equivalent("/bin", "/usr/bin"))
        rows.push_back({"/usr/bin, which /bin is", "/usr/bin", system_folder});
    rows.push_back({"a folder below /usr, no top folder", "/usr/share", ""});
    std::vector<std::string> refusals;
    for (const folder_row& row : rows)
        refusals.push_back(refusal(row.folder));
    expect_rows(rows, refusals);
}

// A data disk or a USB disk mounted in a folder and chosen as a whole:
// everything on it would be uploaded and removed. A folder on it is fine.
TEST(UsableSettingsPosix, TheRootOfAMountedFileSystem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs takes root";
    local_tree tree;
    const fs::path disk = tree.root() / "disco";
    fs::create_directories(disk);
    const std::vector<folder_row> rows = {
        {"the mounted disk", disk.string(), file_system_root},
        {"a folder on it", (disk / "respaldos").string(), ""},
        {"the folder that holds the mount point", tree.root().string(), ""},
    };
    const auto refusals = refusals_in_own_mounts(
        [&] {
            return ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") == 0 &&
                   fs::create_directory(disk / "respaldos");
        },
        rows);
    if (refusals.empty())
        GTEST_SKIP() << "no mount namespace or tmpfs here";
    expect_rows(rows, refusals);
}

// Run as root (a system service), the folder may be another account's
// home: that account's whole home would be emptied. Its owner is found
// from the folder; the account here comes from an /etc/passwd of the
// child's own.
TEST(UsableSettingsPosix, AnotherAccountsHomeForARunAsRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's folder takes root to make";
    local_tree tree;
    const fs::path home = tree.root() / "home" / "contable";
    const fs::path backups = home / "respaldos";
    fs::create_directories(backups);
    const uid_t other = 4242;
    for (const fs::path& folder : {home, backups})
        ASSERT_EQ(::chown(folder.c_str(), other, other), 0);
    const fs::path passwd = tree.root() / "passwd";
    {
        std::ifstream system_passwd("/etc/passwd");
        std::ofstream own(passwd);
        own << system_passwd.rdbuf();
        own << "contable:x:" << other << ":" << other << "::" << home.string()
            << ":/usr/sbin/nologin\n";
    }
    const std::vector<folder_row> rows = {
        {"its home", home.string(), home_folder},
        {"a folder below it", backups.string(), ""},
    };
    const auto refusals = refusals_in_own_mounts(
        [&] {
            return ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
        },
        rows);
    if (refusals.empty())
        GTEST_SKIP() << "no mount namespace here";
    expect_rows(rows, refusals);
}

}  // namespace
}  // namespace subir
