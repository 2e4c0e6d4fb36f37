// The log file where only POSIX can set the case up: a link another account
// planted, a FIFO, a device, and a disk that fills during the night (a small
// tmpfs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "log/run_identity.h"
#include "log/run_log.h"
#include "log/verdict.h"
#include "report/status_printer.h"
#include "run/run_driver.h"
#include "run_log_fixture.h"

namespace subir {
namespace {

using namespace subir::testing;

// Where LOG_FILE points, a night run as root appends: never through a link
// another account planted, never to a FIFO (which would block) or a device,
// and a new log is private to the account.
TEST_F(RunLog, OpensOnlyARegularFileThroughNoOneElsesLink)
{
    const fs::path target = tree.write("otro.txt", "ajeno\n");
    const auto refusal = [](const fs::path& path) -> std::string {
        try {
            run_log log(path);
        } catch (const failure& error) {
            return error.what();
        }
        return "opened";
    };
    const auto prefix = [](const fs::path& path) {
        return "No se puede abrir el archivo de registro de LOG_FILE " + path.string() + ": ";
    };
    struct open_case {
        const char* name;
        std::function<fs::path(RunLog&)> arrange;
        std::string reason;  // empty: opened
        bool needs_root = false;
    };
    const open_case cases[] = {
        {"a new file",
         [](RunLog& t) { return t.tree.root() / "nuevo.log"; }, ""},
        {"a link by another user",
         [&](RunLog& t) {
             const fs::path link = t.tree.root() / "ajeno.log";
             fs::create_symlink(target, link);
             EXPECT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
             return link;
         },
         "es un enlace simb\u00f3lico de otro usuario (uid 65534), que no se sigue", true},
        {"a link by the user",
         [&](RunLog& t) {
             const fs::path link = t.tree.root() / "propio.log";
             fs::create_symlink(target, link);
             return link;
         },
         ""},
        // Relative, as the link's own folder reads it, and to a log not yet made.
        {"a relative link by the user, to a new file",
         [](RunLog& t) {
             fs::create_directories(t.tree.root() / "enlaces");
             const fs::path link = t.tree.root() / "enlaces" / "relativo.log";
             fs::create_symlink("../por-enlace.log", link);
             return link;
         },
         ""},
        {"a FIFO without a reader",
         [](RunLog& t) {
             const fs::path fifo = t.tree.root() / "fifo.log";
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             return fifo;
         },
         "no es un archivo normal (es una FIFO, un dispositivo o una carpeta)"},
        {"a link to a device",
         [](RunLog& t) {
             const fs::path link = t.tree.root() / "nulo.log";
             fs::create_symlink("/dev/null", link);
             return link;
         },
         "no es un archivo normal (es una FIFO, un dispositivo o una carpeta)"},
        {"a folder", [](RunLog& t) { return t.tree.root(); }, "Is a directory"},
        {"a missing folder", [](RunLog& t) { return t.tree.root() / "no-existe" / "registro.log"; },
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0)
            continue;
        const fs::path path = c.arrange(*this);
        const std::string result = refusal(path);
        EXPECT_EQ(result, c.reason.empty() ? "opened" : prefix(path) + c.reason);
    }
    EXPECT_EQ(read_file(target), "ajeno\n") << "only the user's own link is followed";
    EXPECT_TRUE(fs::is_regular_file(tree.root() / "por-enlace.log"));

    // Opened through the user's link: the lines land in its target.
    {
        status_printer status;
        run_log log(tree.root() / "propio.log");
        log.begin(start_record(config));
        log.end(status.end_record(exit_status::success));
    }
    EXPECT_TRUE(read_file(target).starts_with("ajeno\n")) << read_file(target);
    EXPECT_NE(read_file(target).find("--- Fin"), std::string::npos);
    // Created private, whatever the umask lets through.
    EXPECT_EQ(fs::status(tree.root() / "nuevo.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A disk that fills during the night: the console says so once, the run
// goes on, its verdict is its own, and the log picks up again with a line
// of its own when there is room.
TEST_F(RunLog, AFullDiskIsSaidOnceAndTheNightGoesOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs takes root";
    const fs::path small = tree.root() / "lleno";
    fs::create_directories(small);
    const std::string mount = "mount -t tmpfs -o size=16k tmpfs '" + small.string() + "'";
    if (std::system(mount.c_str()) != 0)
        GTEST_SKIP() << "no tmpfs here";
    const fs::path path = small / "registro.log";
    const fs::path filler = small / "relleno";
    std::ofstream(filler, std::ios::binary) << std::string(12 * 1024, 'x');
    write_two_files();
    verdict night = verdict::no_session;
    {
        status_printer status;
        run_log log(path);
        log.begin(start_record(config));
        // The disk fills with the lines of the run.
        out().line(std::string(8 * 1024, '.'));
        subir::main(config, status, test_timeout);
        fs::remove(filler);  // room again, for the end record
        log.end(status.end_record(exit_status::success));
        night = status.decide();
    }
    const std::string said = "[ERROR] No se puede escribir en el archivo de registro " +
                             path.string() + ": No space left on device; la subida sigue, "
                             "sin registro completo";
    const strings lines = console.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1) << console.text();
    EXPECT_EQ(night, verdict::correct);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "COMPLETADO"), lines.end());
    // Every line the log holds is whole and stamped, its end record last.
    const strings logged = unstamped_lines(path);
    ASSERT_FALSE(logged.empty());
    EXPECT_TRUE(logged.back().starts_with("--- Fin, estado de salida 0: 2 subidos")) << logged.back();
    std::system(("umount '" + small.string() + "'").c_str());
}

}  // namespace
}  // namespace subir
