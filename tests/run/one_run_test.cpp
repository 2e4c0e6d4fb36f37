// One run at a time per local folder, tried with the real program: a night
// held in the middle of a store by the scripted server while a second run
// starts beside it. The second touches nothing, says so on one line, logs
// its own records and ends with status 5; --comprobar runs beside a night;
// a night killed with SIGKILL leaves the folder free for the next.
// Whatever the row, no local file is gone unless the server holds its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fake_ftps_server.h"
#include "local_tree.h"

extern char** environ;

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::local_tree;

std::string read_text(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// The program, started with `settings` and `arguments`, its output to `out`.
pid_t start_program(const fs::path& settings, const fs::path& out,
                    const std::vector<std::string>& arguments = {})
{
    std::vector<std::string> environment = {"SUBIR_RESPALDO_CONF=" + settings.string()};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        if (!entry.starts_with("SUBIR_RESPALDO_CONF=") && !entry.starts_with("FTP_HOST=") &&
            !entry.starts_with("FTP_PASS="))
            environment.push_back(entry);
    }
    std::vector<std::string> words = {SUBIR_RESPALDO_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> list;
        for (auto& text : texts)
            list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    auto argv = pointers(words);
    auto envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// The exit status, or -signal for a process ended by one.
int wait_for(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

class OneRunPerFolder : public ::testing::Test {
protected:
    OneRunPerFolder()
    {
        tree.write("Actual/a.txt", std::string(100000, 'a'));
        tree.write("Actual/sub/b.txt", "contenido de b");
        for (const auto& entry : fs::recursive_directory_iterator(local()))
            if (entry.is_regular_file())
                originals[fs::relative(entry.path(), local()).string()] = read_text(entry.path());
        // The night stops once a.txt's bytes are on the server, before the
        // store's final reply, until the test lets it go on.
        server.script("STOR a.txt", {.before_reply = [this] {
                                         in_store.set_value();
                                         (void)let_go.wait_for(15s);
                                     },
                                     .times = 1});
    }

    fs::path local() const { return tree.root() / "Actual"; }

    fs::path settings(const std::string& name, const std::string& local_folder,
                      const testing::fake_ftps_server& to, const std::string& extra = "")
    {
        return tree.write("conf/" + name,
                          "FTP_HOST = localhost\nFTP_PORT = " + std::to_string(to.port()) +
                              "\nFTP_PASS = secreto\nCA_FILE = " +
                              (testing::certs_dir() / "ca.pem").string() +
                              "\nLOCAL_FOLDER = " + local_folder +
                              "\nAUTO_DELETE = sí\nLOG_FILE = " +
                              (tree.root() / "registro.log").string() + "\n" + extra);
    }

    // The invariant: a local file that is gone is on the server, the same bytes.
    void expect_nothing_lost()
    {
        const auto stored = server.files();
        for (const auto& [relative, bytes] : originals) {
            if (fs::exists(local() / relative))
                continue;
            const auto on_server = stored.find("/ftpbrax/" + relative);
            ASSERT_NE(on_server, stored.end()) << relative << " removed but not stored";
            EXPECT_EQ(on_server->second, bytes) << relative << " removed, stored otherwise";
        }
    }

    local_tree tree;
    testing::fake_ftps_server server;
    std::map<std::string, std::string> originals;
    std::promise<void> in_store;
    std::promise<void> released;
    std::shared_future<void> let_go = released.get_future().share();
};

TEST_F(OneRunPerFolder, SecondRunBesideANight)
{
    testing::fake_ftps_server other_server;
    std::error_code no_link;
    fs::create_directory_symlink(local(), tree.root() / "enlace", no_link);
    ASSERT_FALSE(no_link);
    const std::string busy_line = "[ERROR] Ya hay otra ejecución en curso sobre la carpeta local ";

    const struct {
        const char* name;
        std::string local_folder;
        std::vector<std::string> arguments;
        std::string extra;
        int status;
        bool refused;
    } rows[] = {
        {"two nights on one settings file", local().string(), {}, "", 5, true},
        {"a manual run, the folder by another name, status by verdict",
         (tree.root() / "enlace" / "sub" / "..").string(), {}, "EXIT_STATUS_BY_VERDICT = sí\n", 5,
         true},
        {"--comprobar takes no lock", local().string(), {"--comprobar"}, "", 0, false},
    };
    const fs::path night_settings = settings("noche.conf", local().string(), server);
    const pid_t night = start_program(night_settings, tree.root() / "noche.out");
    ASSERT_GT(night, 0);
    ASSERT_EQ(in_store.get_future().wait_for(15s), std::future_status::ready)
        << read_text(tree.root() / "noche.out");

    int index = 0;
    for (const auto& row : rows) {
        ++index;
        // The check talks to a server of its own: this one is busy with the night.
        const fs::path second_settings =
            settings("segunda" + std::to_string(index) + ".conf", row.local_folder,
                     row.arguments.empty() ? server : other_server, row.extra);
        const fs::path out = tree.root() / ("segunda" + std::to_string(index) + ".out");
        const pid_t second = start_program(second_settings, out, row.arguments);
        ASSERT_GT(second, 0);
        EXPECT_EQ(wait_for(second), row.status) << row.name << ":\n" << read_text(out);
        const std::string said = read_text(out);
        if (row.refused) {
            EXPECT_EQ(said, busy_line + row.local_folder +
                                "; esta termina sin conectar, sin subir y sin borrar nada\n")
                << row.name;
        } else {
            EXPECT_EQ(said.find(busy_line), std::string::npos) << row.name << ":\n" << said;
        }
    }
    // The two refused runs logged their own records; neither connected.
    const std::string log = read_text(tree.root() / "registro.log");
    std::size_t busy_records = 0;
    for (std::size_t at = log.find("estado de salida 5: 0 subidos, 0 fallidos, 0 eliminados");
         at != std::string::npos; at = log.find("estado de salida 5: 0 subidos", at + 1)) {
        ++busy_records;
        EXPECT_NE(log.find("resultado: ocupado (Ya hay otra ejecución", at), std::string::npos);
    }
    EXPECT_EQ(busy_records, 2u) << log;

    released.set_value();
    EXPECT_EQ(wait_for(night), 0) << read_text(tree.root() / "noche.out");
    const auto transcript = server.transcript();
    EXPECT_EQ(std::count(transcript.begin(), transcript.end(), "USER ftpbrax"), 1)
        << "only the night logged in";
    expect_nothing_lost();
    EXPECT_FALSE(fs::exists(local() / "a.txt")) << "the night finished its work";
}

TEST_F(OneRunPerFolder, NightKilledLeavesTheFolderToTheNext)
{
    const fs::path night_settings = settings("noche.conf", local().string(), server);
    const pid_t night = start_program(night_settings, tree.root() / "noche.out");
    ASSERT_GT(night, 0);
    ASSERT_EQ(in_store.get_future().wait_for(15s), std::future_status::ready);
    ::kill(night, SIGKILL);
    EXPECT_EQ(wait_for(night), -SIGKILL);
    released.set_value();
    expect_nothing_lost();
    EXPECT_EQ(originals.size(), 2u);
    for (const auto& [relative, bytes] : originals)
        EXPECT_TRUE(fs::exists(local() / relative)) << "the killed night removed " << relative;

    const pid_t next = start_program(night_settings, tree.root() / "siguiente.out");
    EXPECT_EQ(wait_for(next), 0) << read_text(tree.root() / "siguiente.out");
    EXPECT_NE(read_text(tree.root() / "siguiente.out").find("[OK] 2 archivos eliminados"),
              std::string::npos)
        << read_text(tree.root() / "siguiente.out");
    expect_nothing_lost();
}

}  // namespace
}  // namespace subir
