// Whole runs of the run driver against the scripted server, compared line
// by line with what the user must see.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/failure.h"
#include "local_tree.h"
#include "base/password_mask.h"
#include "run/run_driver.h"
#include "test_session.h"
#include "upload/list_files.h"

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;
using strings = std::vector<std::string>;

class RunDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        interrupt::clear();
        config.LOCAL_FOLDER = tree.root().string();
    }

    strings run()
    {
        subir::main(config, test_timeout);
        return console.lines();
    }

    strings opening_and_connection() const
    {
        return {"",
                equals_line,
                "SUBIDA DE ARCHIVOS A FTP",
                equals_line,
                "Local:  " + config.LOCAL_FOLDER,
                "Remoto: /ftpbrax",
                equals_line,
                "",
                "Conectando a " + server.host() + ":" + std::to_string(server.port()) + "...",
                "[OK] Conectado",
                ""};
    }

    std::vector<std::string> snapshot_names() const
    {
        strings names;
        for (const fs::path file : list_files(tree.root()))
            names.push_back(file.filename().string());
        return names;
    }

    static strings joined(strings head, const strings& tail)
    {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }

    const strings closing = {equals_line, "COMPLETADO", equals_line};
    fake_ftps_server server;
    captured_console console;
    local_tree tree;
    ftp_config config = config_for(server);
};

TEST_F(RunDriver, NormalRunWritesTheTwentySixLinesAndRemovesTheFiles)
{
    const auto first = tree.write("uno.txt", "1");
    const auto second = tree.write("sub/dos.txt", "22");
    const auto names = snapshot_names();

    const strings lines = run();

    EXPECT_EQ(lines, joined(opening_and_connection(),
                            {"Archivos a subir: 2", "", dash_line,
                             "[1/2] " + names[0] + " (0.00 MB)... \u2713",
                             "[2/2] " + names[1] + " (0.00 MB)... \u2713", dash_line, "",
                             "[OK] Archivos subidos: 2", "", "Borrando archivos locales...",
                             "[OK] 2 archivos eliminados", "", equals_line, "COMPLETADO",
                             equals_line}));
    EXPECT_EQ(lines.size(), 26u);
    EXPECT_EQ(server.transcript().back(), "QUIT");
    EXPECT_TRUE(server.wait_control_closed());
    EXPECT_EQ(server.files().at("/ftpbrax/sub/dos.txt"), "22");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::is_directory(tree.root() / "sub"));
    EXPECT_EQ(console.text().find("secreto"), std::string::npos);
}

TEST_F(RunDriver, RefusedLoginIsOneErrorLineAndNoQuit)
{
    tree.write("uno.txt");
    config.FTP_PASS = "clave-equivocada";

    const strings lines = run();

    strings expected = opening_and_connection();
    expected.resize(9);  // no "[OK] Conectado"
    EXPECT_EQ(lines, joined(expected, joined({"", "[ERROR] 530 Login incorrect."}, closing)));
    EXPECT_EQ(server.transcript().back(), "PASS clave-equivocada");
    EXPECT_EQ(console.text().find("clave-equivocada"), std::string::npos);
    EXPECT_TRUE(fs::exists(tree.root() / "uno.txt"));
}

// Whatever carries the password back, a server's reply or a TLS error
// naming a path, the console shows the mask in its place.
TEST_F(RunDriver, ThePasswordInAnErrorTextIsMasked)
{
    struct echo_case {
        const char* name;
        std::function<void()> arrange;
        std::string error_line;
    };
    const echo_case cases[] = {
        {"server echoes it",
         [this] { server.script("PASS secreto", {.reply = "530 Contraseña incorrecta: secreto"}); },
         "[ERROR] 530 Contraseña incorrecta: ********"},
        {"server echoes one holding a tab, which the reply's escaping would hide from the mask",
         [this] {
             config.FTP_PASS = "se\tcreto";
             server.script("PASS se\tcreto", {.reply = "530 Contraseña incorrecta: se\tcreto"});
         },
         "[ERROR] 530 Contraseña incorrecta: ********"},
        {"TLS layer names a path holding it",
         [this] { config.CA_FILE = tree.root() / "secreto.pem"; },
         "[ERROR] SSL: no se pudo cargar CA_FILE " + (tree.root() / "********.pem").string()},
    };
    tree.write("uno.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.reset();
        config = config_for(server);
        config.LOCAL_FOLDER = tree.root().string();
        c.arrange();

        const strings lines = run();

        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[lines.size() - 4].rfind(c.error_line, 0), 0u) << lines[lines.size() - 4];
        EXPECT_EQ(console.text().find("secreto"), std::string::npos) << console.text();
        EXPECT_TRUE(fs::exists(tree.root() / "uno.txt"));
    }
}

TEST_F(RunDriver, ControlCharactersInALoginRefusalShowEscapedOnItsErrorLine)
{
    tree.write("uno.txt");
    for (const auto& hostile : hostile_replies) {
        SCOPED_TRACE(hostile.name);
        server.script("PASS secreto", {.reply = hostile.reply, .times = 1});
        console.reset();

        const strings lines = run();

        strings expected = opening_and_connection();
        expected.resize(9);  // no "[OK] Conectado"
        EXPECT_EQ(lines, joined(expected, joined({"", "[ERROR] " + hostile.shown}, closing)));
        EXPECT_FALSE(holds_control_bytes(console.text()));
    }
}

TEST(PasswordMask, EveryOccurrenceAndNothingWhenEmpty)
{
    EXPECT_EQ(mask_password("PASS s3 y s3s3", "s3"), "PASS ******** y ****************");
    EXPECT_EQ(mask_password("sin nada", "clave"), "sin nada");
    EXPECT_EQ(mask_password("texto", ""), "texto");
}

TEST_F(RunDriver, CtrlCDuringTheSecondOfThreeFilesCancelsAndRemovesNothing)
{
    tree.write("a.txt", "a");
    tree.write("b.txt", "b");
    tree.write("c.txt", "c");
    const auto names = snapshot_names();
    // Ctrl+C while the client waits for the final reply of the second store.
    server.script("STOR " + names[1], {.final_reply_delay = std::chrono::milliseconds(100),
                                       .before_reply = [] { interrupt::request(); }});

    const strings lines = run();

    EXPECT_EQ(lines, joined(opening_and_connection(),
                            joined({"Archivos a subir: 3", "", dash_line,
                                    "[1/3] " + names[0] + " (0.00 MB)... \u2713",
                                    "[2/3] " + names[1] + " (0.00 MB)... ",
                                    "[INFO] Cancelado por usuario"},
                                   closing)));
    const strings wire = server.transcript();
    ASSERT_GE(wire.size(), 2u);
    EXPECT_EQ(wire[wire.size() - 2], "CWD /");
    EXPECT_EQ(wire.back(), "QUIT");
    for (const auto& name : names)
        EXPECT_TRUE(fs::exists(tree.root() / name)) << name;
}

TEST_F(RunDriver, NothingToRemoveLeavesOutTheCleanUpLines)
{
    struct quiet_case {
        const char* name;
        bool local_missing;
        std::optional<bool> auto_delete;
        strings upload_lines;
        bool files_stay;
    };
    const quiet_case cases[] = {
        {"missing local folder", true, true,
         {"[ERROR] Carpeta local no existe: " + tree.root().string() + "/falta"}, true},
        {"AUTO_DELETE off", false, false,
         {"Archivos a subir: 1", "", dash_line, "[1/1] a.txt (0.00 MB)... \u2713", dash_line},
         true},
    };
    tree.write("a.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.reset();
        config.LOCAL_FOLDER = tree.root().string() + (c.local_missing ? "/falta" : "");
        config.AUTO_DELETE = c.auto_delete;

        const strings lines = run();

        EXPECT_EQ(lines, joined(opening_and_connection(),
                                joined(joined(c.upload_lines,
                                              {"", std::string("[OK] Archivos subidos: ") +
                                                       (c.local_missing ? "0" : "1")}),
                                       closing)));
        EXPECT_TRUE(fs::exists(tree.root() / "a.txt"));
    }
}

TEST_F(RunDriver, FailedSessionEndStillReachesTheCleanUp)
{
    const auto file = tree.write("a.txt");
    server.script("QUIT", {.reply = "500 No."});

    const strings lines = run();

    EXPECT_EQ(strings(lines.end() - 7, lines.end()),
              joined({"", "Borrando archivos locales...", "[OK] 1 archivos eliminados", ""},
                     closing));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(server.wait_control_closed());
}

TEST_F(RunDriver, CtrlCDuringTheOpeningBannerEndsTheRunBeforeConnecting)
{
    interrupt::request();
    EXPECT_THROW(subir::main(config, test_timeout), user_interrupt);
    strings banner = opening_and_connection();
    banner.resize(8);
    EXPECT_EQ(console.lines(), banner);
    EXPECT_TRUE(server.transcript().empty());
}

TEST_F(RunDriver, CleanUpPhaseRunsOnlyWithEntriesAndAutoDeleteOn)
{
    const auto file = tree.write("a.txt");
    const std::vector<UploadedFile> entries{
        {file.string(), std::nullopt, fs::file_size(file), fs::last_write_time(file)}};
    struct phase_case {
        std::optional<bool> auto_delete;
        bool with_entries;
    };
    for (const phase_case& c : {phase_case{false, true}, phase_case{std::nullopt, true},
                                phase_case{true, false}}) {
        ftp_config off;
        off.AUTO_DELETE = c.auto_delete;
        run_cleanup_phase(c.with_entries ? entries : std::vector<UploadedFile>{}, off);
    }
    EXPECT_EQ(console.text(), "");
    EXPECT_TRUE(fs::exists(file));

    ftp_config on;
    run_cleanup_phase(entries, on);
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace subir
