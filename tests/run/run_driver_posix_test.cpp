// Whole runs of the run driver while the local folder changes under them,
// where only POSIX can set the case up: FIFOs, links to folders, and the
// system's own messages.
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "as_nobody.h"
#include "local_tree.h"
#include "log/verdict.h"
#include "run/run_driver.h"
#include "run_driver_fixture.h"
#include "test_session.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;
using strings = std::vector<std::string>;

std::string content_of(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A local folder closed to the account the run goes by: a Spanish line
// that names it and says what to do, inside the banners, and a failed
// night; nothing in it is read or removed, and nothing is sent.
TEST_F(RunDriverServerPerCase, LocalFolderClosedToTheAccountSaysWhatToDo)
{
    local_tree tree;
    fake_ftps_server own;
    const fs::path closed = tree.root() / "cerrada";
    const fs::path file = tree.write("cerrada/a.txt");
    fs::permissions(closed, fs::perms::none);
    ftp_config config = config_for(own);
    config.LOCAL_FOLDER = closed.string();
    const std::string reason = "Carpeta local no se puede leer: " + closed.string() +
                               ": acceso denegado; d\u00e9 a la cuenta con la que se ejecuta la "
                               "tarea permiso para leer esa carpeta y borrar en ella";
    const std::string equals(60, '=');
    const strings expected = {"", equals, "SUBIDA DE ARCHIVOS A FTP", equals,
                              "Local:  " + config.LOCAL_FOLDER, "Remoto: /ftpbrax", equals, "",
                              "[ERROR] " + reason, equals, "COMPLETADO", equals};

    expect_as_nobody([&] {
        const strings lines = run(config);
        return lines == expected && status->decide() == verdict::with_failures &&
               status->end_record(exit_status::with_failures)
                   .ends_with("; resultado: con fallos (" + reason + ")");
    });
    EXPECT_TRUE(own.transcript().empty());

    fs::permissions(closed, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(file));
}

// What the local folder does to a run: a file that changes, vanishes or
// changes kind, a folder that becomes a link. Each case is a fixture, one
// event at one moment of a whole run, and then what must hold: the lines
// of its files (without "[i/n] ", sorted, since the listing's order is
// the file system's), the clean-up's lines, the local files left and the
// server's bytes. Whatever happens, a local file goes only when the server
// holds its very bytes, and nothing outside the local folder is touched.
TEST_F(RunDriverServerPerCase, LocalFolderChangingDuringTheRun)
{
    enum class moment { after_the_walk, before_the_clean_up };
    struct local_case {
        const char* name;
        std::map<std::string, std::string> fixture;  // relative path -> bytes
        moment when;
        // The event, given the local folder and a folder outside it.
        std::function<void(const fs::path& local, const fs::path& outside)> event;
        strings file_lines;     // sorted, without "[i/n] "
        strings clean_up_lines; // "{local}" stands for the local folder's path
        std::map<std::string, std::string> left;     // local files afterwards
        std::map<std::string, std::string> stored;   // below /ftpbrax afterwards
        std::map<std::string, std::string> outside;  // the outside folder afterwards
    };
    const std::string kept = ": el archivo cambi\u00f3 despu\u00e9s de subirlo; se conserva";
    const local_case cases[] = {
        {"replaced after its upload by a file of the same size and time (cp -p)",
         {{"a.bak", "version 1"}, {"b.bak", "otro"}}, moment::before_the_clean_up,
         [](const fs::path& local, const fs::path&) {
             const auto time = fs::last_write_time(local / "a.bak");
             std::ofstream(local / "a.tmp", std::ios::binary) << "version 2";
             fs::last_write_time(local / "a.tmp", time);
             fs::rename(local / "a.tmp", local / "a.bak");
         },
         {"a.bak (0.00 MB)... \u2713", "b.bak (0.00 MB)... \u2713"},
         {"[\u2717] Error borrando {local}/a.bak" + kept, "[OK] 1 archivos eliminados"},
         {{"a.bak", "version 2"}},
         {{"a.bak", "version 1"}, {"b.bak", "otro"}},
         {}},
        {"rewritten in place with its size and time set back",
         {{"a.bak", "version 1"}}, moment::before_the_clean_up,
         [](const fs::path& local, const fs::path&) {
             const auto time = fs::last_write_time(local / "a.bak");
             std::ofstream(local / "a.bak", std::ios::binary | std::ios::in) << "VERSION 2";
             fs::last_write_time(local / "a.bak", time);
         },
         {"a.bak (0.00 MB)... \u2713"},
         {"[\u2717] Error borrando {local}/a.bak" + kept, "[OK] 0 archivos eliminados"},
         {{"a.bak", "VERSION 2"}},
         {{"a.bak", "version 1"}},
         {}},
        // The folder moves out whole and a link takes its place: behind the
        // link lie the very files that were stored, outside the folder now.
        {"sub-folder moved out and replaced by a link before the clean-up",
         {{"sub/b.txt", "dos"}, {"a.txt", "uno"}}, moment::before_the_clean_up,
         [](const fs::path& local, const fs::path& outside) {
             fs::rename(local / "sub", outside / "sub");
             fs::create_directory_symlink(outside / "sub", local / "sub");
         },
         {"a.txt (0.00 MB)... \u2713", "b.txt (0.00 MB)... \u2713"},
         {"[\u2717] Error borrando {local}/sub/b.txt: una carpeta del camino es ahora un enlace",
          "[OK] 1 archivos eliminados"},
         {},
         {{"a.txt", "uno"}, {"sub/b.txt", "dos"}},
         {{"sub/b.txt", "dos"}}},
        {"file removed after the walk, before its turn",
         {{"a.txt", "uno"}, {"b.txt", "dos"}}, moment::after_the_walk,
         [](const fs::path& local, const fs::path&) { fs::remove(local / "b.txt"); },
         {"a.txt (0.00 MB)... \u2713", "b.txt... \u2717 No such file or directory"},
         {"[OK] 1 archivos eliminados"},
         {},
         {{"a.txt", "uno"}},
         {}},
        // Opening a FIFO for reading would wait for a writer for ever.
        {"file replaced by a FIFO and one by a folder before its turn",
         {{"a.txt", "uno"}, {"b.txt", "dos"}, {"c.txt", "tres"}}, moment::after_the_walk,
         [](const fs::path& local, const fs::path&) {
             fs::remove(local / "b.txt");
             ASSERT_EQ(::mkfifo((local / "b.txt").c_str(), 0600), 0);
             fs::remove(local / "c.txt");
             fs::create_directory(local / "c.txt");
         },
         {"a.txt (0.00 MB)... \u2713", "b.txt... \u2717 no es un archivo regular",
          "c.txt... \u2717 no es un archivo regular"},
         {"[OK] 1 archivos eliminados"},
         {},
         {{"a.txt", "uno"}},
         {}},
        // A link to a folder outside appears where a file was.
        {"sub-folder replaced by a link before its file's turn",
         {{"sub/b.txt", "dos"}}, moment::after_the_walk,
         [](const fs::path& local, const fs::path& outside) {
             fs::rename(local / "sub", outside / "sub");
             fs::create_directory_symlink(outside / "sub", local / "sub");
         },
         {"b.txt... \u2717 una carpeta del camino es ahora un enlace"},
         {},
         {},
         {},
         {{"sub/b.txt", "dos"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        local_tree local;
        local_tree outside;
        for (const auto& [path, bytes] : c.fixture)
            local.write(path, bytes);
        fake_ftps_server own;
        const auto event = [&] { c.event(local.root(), outside.root()); };
        if (c.when == moment::after_the_walk) {
            // The second PWD comes right after the walk, before any file.
            own.script("PWD", {.times = 1});
            own.script("PWD", {.before_reply = event, .times = 1});
        } else {
            own.script("QUIT", {.before_reply = event});
        }
        ftp_config config = config_for(own);
        config.LOCAL_FOLDER = local.root().string();
        console.reset();

        const strings lines = run(config);

        const auto first_dash = std::find(lines.begin(), lines.end(), dash_line);
        ASSERT_NE(first_dash, lines.end()) << console.text();
        const auto second_dash = std::find(first_dash + 1, lines.end(), dash_line);
        ASSERT_NE(second_dash, lines.end()) << console.text();
        strings file_lines;
        for (auto line = first_dash + 1; line != second_dash; ++line)
            file_lines.push_back(line->substr(line->find("] ") + 2));
        std::sort(file_lines.begin(), file_lines.end());
        EXPECT_EQ(file_lines, c.file_lines);

        strings clean_up;
        const auto header = std::find(lines.begin(), lines.end(), "Borrando archivos locales...");
        for (auto line = header == lines.end() ? header : header + 1;
             line != lines.end() && !line->empty(); ++line)
            clean_up.push_back(*line);
        strings expected_clean_up;
        for (std::string line : c.clean_up_lines) {
            if (const auto at = line.find("{local}"); at != std::string::npos)
                line.replace(at, 7, local.root().string());
            expected_clean_up.push_back(line);
        }
        EXPECT_EQ(clean_up, expected_clean_up);

        const auto files_below = [](const fs::path& root) {
            std::map<std::string, std::string> files;
            for (auto entry = fs::recursive_directory_iterator(root);
                 entry != fs::recursive_directory_iterator(); ++entry)
                if (entry->is_regular_file() && !entry->is_symlink())
                    files[entry->path().lexically_relative(root).generic_string()] =
                        content_of(entry->path());
            return files;
        };
        EXPECT_EQ(files_below(local.root()), c.left);
        EXPECT_EQ(files_below(outside.root()), c.outside);
        std::map<std::string, std::string> stored;
        for (const auto& [path, bytes] : own.files())
            if (path.starts_with("/ftpbrax/"))
                stored[path.substr(9)] = bytes;
        EXPECT_EQ(stored, c.stored);
    }
}

}  // namespace
}  // namespace subir
