// The program itself, as a scheduled task or a user at the console starts
// it: the real binary with its settings file, its arguments and an
// environment of its own. What it prints, the exit status it ends with,
// what it logs, what reaches the scripted server and the local files it
// leaves are what each case looks at. Every case starts it through
// started_program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/folder_lock.h"
#include "base/version.h"
#include "fake_https_server.h"
#include "local_tree.h"
#include "log/last_run.h"
#include "log/run_log.h"
#include "run/arguments.h"
#include "test_session.h"

extern char** environ;

namespace subir {
namespace {

namespace fs = std::filesystem;
using namespace subir::testing;
using namespace std::chrono_literals;
using strings = std::vector<std::string>;

std::string read_file(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// How a run of the program ended.
struct program_result {
    int status = -1;     // the exit status; 128 + the signal for a run a signal ended
    std::string output;  // its standard output
};

// The program, started with SUBIR_RESPALDO_CONF naming `settings` and with
// `arguments`. The rest of its environment is the tests' own, less the
// variables that would stand in for the settings file's keys or lend it a
// password. Its standard input is empty; its standard output goes to a
// file of its own, read by output(). A run that has not ended run_limit
// after its start is killed as a failure of the case (a FIFO waited on, a
// server that holds it); one still running when its case ends is killed
// with it.
class started_program {
public:
    static constexpr std::chrono::seconds run_limit{10};

    // `program`: the binary to start; a copy of it stands where a case
    // needs the program inside a folder of its own.
    explicit started_program(const fs::path& settings, const strings& arguments = {},
                             const fs::path& program = SUBIR_RESPALDO_BINARY)
    {
        std::string output_template =
            (fs::temp_directory_path() / "subir-respaldo-salida-XXXXXX").string();
        const int output_fd = ::mkostemp(output_template.data(), O_CLOEXEC);
        if (output_fd < 0) {
            ADD_FAILURE() << "no file for the program's output";
            return;
        }
        output_ = output_template;

        std::vector<std::string> environment = {"SUBIR_RESPALDO_CONF=" + settings.string()};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string entry = *variable;
            if (!entry.starts_with("SUBIR_RESPALDO_CONF=") && !entry.starts_with("FTP_HOST=") &&
                !entry.starts_with("FTP_PASS=") && !entry.starts_with("CREDENTIALS_DIRECTORY="))
                environment.push_back(entry);
        }
        std::vector<std::string> words = {program.string()};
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
        posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        started_ = std::chrono::steady_clock::now();
        const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(output_fd);
        if (failed != 0) {
            pid_ = -1;
            ADD_FAILURE() << "the program did not start: " << std::strerror(failed);
        }
    }

    ~started_program()
    {
        if (running())
            end(true);
        if (!output_.empty()) {
            std::error_code ignored;
            fs::remove(output_, ignored);
        }
    }
    started_program(const started_program&) = delete;
    started_program& operator=(const started_program&) = delete;

    // -1 when it did not start.
    pid_t pid() const { return pid_; }

    // What it has printed so far.
    std::string output() const { return output_.empty() ? "" : read_file(output_); }

    // Waits for its end, run_limit after its start at the most.
    program_result wait()
    {
        if (running()) {
            const bool on_time = end(false);
            if (!on_time)
                ADD_FAILURE() << "the program ran past " << run_limit.count()
                              << " s and was killed";
        }
        return {status_, output()};
    }

private:
    bool running() const { return pid_ > 0 && !ended_; }

    // Reaps the program; kills it first when `kill_now`, or once run_limit
    // has passed. False when it had to be killed for running too long.
    bool end(bool kill_now)
    {
        int status = 0;
        bool on_time = true;
        for (;;) {
            if (kill_now || std::chrono::steady_clock::now() - started_ > run_limit) {
                on_time = kill_now;
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                break;
            std::this_thread::sleep_for(2ms);
        }
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status)
                                    : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        return on_time;
    }

    fs::path output_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
    std::chrono::steady_clock::time_point started_;
};

// The program started and waited for.
program_result run_program(const fs::path& settings, const strings& arguments = {},
                           const fs::path& program = SUBIR_RESPALDO_BINARY)
{
    return started_program(settings, arguments, program).wait();
}

// Every regular file below `root`, by its path relative to it, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
    return files;
}

// The program itself, with settings that would upload and remove a file:
// it answers or refuses on its own lines, and the file stays.
TEST(MainCommandLine, ProgramAnswersOrRefusesWithoutRunning)
{
    testing::local_tree tree;
    const auto file = tree.write("Actual/respaldo.bak", "datos");
    const auto settings = tree.write("respaldo.conf", "FTP_HOST = 127.0.0.1\nFTP_PORT = 9\n"
                                                      "FTP_PASS = secreto\nLOCAL_FOLDER = " +
                                                          (tree.root() / "Actual").string() +
                                                          "\nAUTO_DELETE = true\n");
    struct case_ {
        strings arguments;
        int status;
        std::string output;
    };
    const case_ cases[] = {
        {{"--version"}, 0, version_text() + "\n"},
        {{"/?"}, 0, usage_text()},
        {{"-h"}, 0, usage_text()},
        {{"--borrar"}, 2,
         "[ERROR] Argumento no reconocido: --borrar (subir-respaldo --help muestra el uso)\n"},
        {{"a\x1b[2Jb"}, 2,
         "[ERROR] Argumento no reconocido: a\\x1B[2Jb (subir-respaldo --help muestra el uso)\n"},
    };
    EXPECT_EQ(version_text(), std::string("subir-respaldo ") + program_version);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const program_result result = run_program(settings, c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
        EXPECT_TRUE(std::filesystem::exists(file));
    }
}

// The program itself: unusable settings end it with status 2 and one line,
// before the banner.
TEST(MainLoadSettings, ProgramExitsWithStatusTwoAndOneLine)
{
    local_tree tree;
    const std::string password = "Pa55-secreta";
    const auto file = tree.write("malo.conf", "FTP_PASS = " + password + "\nFTP_PORT = 99999\n");
    const program_result result = run_program(file);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "[ERROR] En el archivo de configuración " + file.string() +
                                 ", línea 2, clave FTP_PORT: el valor no es un puerto válido "
                                 "(un número entre 1 y 65535)\n");

    // A password saved as ANSI: refused the same way, its bytes not shown.
    tree.write("malo.conf", "FTP_HOST = h\r\nFTP_PASS = contrase\xF1""a\r\n");
    const program_result ansi = run_program(file);
    EXPECT_EQ(ansi.status, 2);
    EXPECT_EQ(ansi.output,
              "[ERROR] En el archivo de configuración " + file.string() +
                  ", línea 2: el texto no es UTF-8; guárdelo como UTF-8 (en el Bloc de notas: "
                  "Guardar como, Codificación: UTF-8)\n");
}

// The program itself, in the run and in --comprobar: each fault ends it
// with status 2 and its one line, before it connects (the server hears
// nothing), and no local file is touched. A FIFO in place of the settings
// file or of CA_FILE is refused at once, never waited on.
TEST(MainUsableSettings, ProgramRefusesBeforeConnecting)
{
    local_tree tree;
    testing::fake_ftps_server server;
    const fs::path local = tree.root() / "Actual";
    tree.write("Actual/a.txt", "a");
    tree.write("der.cer", std::string("\x30\x82\x03\x0b", 4));
    ASSERT_EQ(::mkfifo((tree.root() / "fifo").c_str(), 0600), 0);
    const std::string common = "FTP_HOST = localhost\nFTP_PORT = " +
                               std::to_string(server.port()) + "\nFTP_PASS = secreto\n";

    const struct {
        const char* name;
        std::string settings;   // the settings file's text; "" the FIFO itself
        std::string line;       // the one line after "[ERROR] "
        std::string explanation = "";  // what to do, on the line after it
    } rows[] = {
        {"CA_FILE in DER",
         common + "LOCAL_FOLDER = " + local.string() + "\nCA_FILE = der.cer\n",
         "CA_FILE " + (tree.root() / "der.cer").string() +
             " no sirve: no contiene ningún certificado en formato PEM "
             "(\"-----BEGIN CERTIFICATE-----\")"},
        {"CA_FILE a FIFO", common + "LOCAL_FOLDER = " + local.string() + "\nCA_FILE = fifo\n",
         "CA_FILE " + (tree.root() / "fifo").string() +
             " no sirve: no es un archivo regular (es una tubería con nombre, FIFO)"},
        {"the settings file a FIFO", "",
         "No se puede leer el archivo de configuración " + (tree.root() / "fifo").string() +
             ": no es un archivo regular (es una tubería con nombre, FIFO)"},
        {"LOCAL_FOLDER holds the settings", common + "LOCAL_FOLDER = " + tree.root().string(),
         "LOCAL_FOLDER " + tree.root().string() +
             " no sirve como carpeta de respaldos: contiene el archivo de configuración (" +
             (tree.root() / "run.conf").string() +
             "); sus archivos se suben y luego se borran: elija la carpeta que guarda solo los "
             "respaldos"},
        // The sample's password left in: the server is reachable, and hears
        // nothing all the same.
        {"the sample's password left",
         "FTP_HOST = localhost\nFTP_PORT = " + std::to_string(server.port()) +
             "\nFTP_PASS = cambie-esta-contrase\u00f1a\nLOCAL_FOLDER = " + local.string() + "\n",
         "Configuraci\u00f3n sin rellenar: escriba en FTP_PASS su contrase\u00f1a (a\u00fan "
         "tiene el valor del ejemplo)"},
        {"LOCAL_FOLDER relative", common + "LOCAL_FOLDER = Actual",
         "LOCAL_FOLDER Actual no es una ruta completa: escríbala entera (por ejemplo "
         "/srv/respaldo/actual); una ruta relativa depende de la carpeta desde la que se "
         "inicia el programa"},
        // The system's words may hold the password by chance; they are
        // masked from the moment the settings are read, the path is not.
        {"a system text that holds the password",
         "FTP_HOST = localhost\nFTP_PORT = " + std::to_string(server.port()) +
             "\nFTP_PASS = such file\nLOCAL_FOLDER = " + local.string() +
             "\nLOG_FILE = falta/registro.log\n",
         "No se puede abrir el archivo de registro de LOG_FILE " +
             (tree.root() / "falta" / "registro.log").string() + ": No ******** or directory",
         "corrija LOG_FILE o d\u00e9 permiso de escritura en su carpeta al usuario con el que se "
         "ejecuta la tarea (no se pudo abrir el registro)"},
    };
    for (const auto& row : rows) {
        const fs::path settings =
            row.settings.empty() ? tree.root() / "fifo" : tree.write("run.conf", row.settings);
        for (const strings& mode : {strings{}, strings{"--comprobar"}}) {
            const program_result result = run_program(settings, mode);
            EXPECT_EQ(result.status, 2) << row.name << ::testing::PrintToString(mode);
            EXPECT_EQ(result.output,
                      "[ERROR] " + row.line + "\n" +
                          (row.explanation.empty()
                               ? std::string()
                               : "[INFO] Qu\u00e9 hacer: " + row.explanation + "\n"))
                << row.name << ::testing::PrintToString(mode);
        }
    }
    EXPECT_TRUE(server.transcript().empty());
    EXPECT_TRUE(fs::exists(local / "a.txt"));
}

// The program itself, with LOCAL_FOLDER holding one of the files it needs:
// uploaded and then removed, the password file would be on the server and
// the program, its anchors or its log gone for every later night. Each is
// refused with its reason, in the run and in --comprobar, before a byte is
// sent, and every file in the folder stays as it was.
TEST(MainUsableSettings, ProgramRefusesAFolderThatHoldsAFileItNeeds)
{
    local_tree tree;
    testing::fake_ftps_server server;
    const fs::path local = tree.root() / "Actual";
    tree.write("Actual/copia.bak", "datos");
    const fs::path program = local / "programa" / "subir-respaldo";
    fs::create_directories(program.parent_path());
    fs::copy_file(SUBIR_RESPALDO_BINARY, program);
    const fs::path ca_file = local / "anclas" / "ca.pem";
    fs::create_directories(ca_file.parent_path());
    fs::copy_file(certs_dir() / "ca.pem", ca_file);
    const fs::path password_file = tree.write("Actual/clave/ftp", "secreto\n");
    fs::permissions(password_file, fs::perms::owner_read | fs::perms::owner_write);
    // Not yet made, in a folder that is there: the night would make it.
    const fs::path log_file = local / "registro" / "subir.log";
    fs::create_directories(log_file.parent_path());
    const auto before = files_below(local);

    const std::string common = "FTP_HOST = localhost\nFTP_PORT = " +
                               std::to_string(server.port()) +
                               "\nLOCAL_FOLDER = " + local.string() + "\n";
    const std::string password = "FTP_PASS = secreto\n";
    const std::string anchors = "CA_FILE = " + (certs_dir() / "ca.pem").string() + "\n";
    const struct {
        const char* role;
        std::string settings;
        fs::path program;
        fs::path file;  // as the line names it
    } rows[] = {
        {"el programa", common + password + anchors, program, fs::canonical(program)},
        {"LOG_FILE", common + password + anchors + "LOG_FILE = " + log_file.string() + "\n",
         SUBIR_RESPALDO_BINARY, log_file},
        {"el archivo de la contraseña",
         common + anchors + "FTP_PASS_FILE = " + password_file.string() + "\n",
         SUBIR_RESPALDO_BINARY, password_file},
        {"CA_FILE", common + password + "CA_FILE = " + ca_file.string() + "\n",
         SUBIR_RESPALDO_BINARY, ca_file},
    };
    for (const auto& row : rows) {
        const fs::path settings = tree.write("conf/run.conf", row.settings);
        for (const strings& mode : {strings{}, strings{"--comprobar"}}) {
            SCOPED_TRACE(std::string(row.role) + ::testing::PrintToString(mode));
            const program_result result = run_program(settings, mode, row.program);
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.output, "[ERROR] LOCAL_FOLDER " + local.string() +
                                         " no sirve como carpeta de respaldos: contiene " +
                                         row.role + " (" + row.file.string() +
                                         "); sus archivos se suben y luego se borran: elija la "
                                         "carpeta que guarda solo los respaldos\n");
            EXPECT_EQ(files_below(local), before);
        }
    }
    EXPECT_TRUE(server.transcript().empty());
}

// The program itself, with a log file that cannot be opened: status 2, the
// one settings line, and not a byte to the server.
TEST(MainRunLog, ProgramWithAnUnusableLogFileStopsBeforeConnecting)
{
    local_tree tree;
    const fs::path local_folder = tree.root() / "Actual";
    fake_ftps_server server;
    const fs::path file = tree.root() / "malo.conf";
    std::ofstream(file, std::ios::binary)
        << "FTP_HOST = " << server.host() << "\nFTP_PORT = " << server.port()
        << "\nFTP_PASS = secreto\nLOCAL_FOLDER = " << local_folder.string()
        << "\nCA_FILE = " << (certs_dir() / "ca.pem").string()
        << "\nLOG_FILE = falta/registro.log\n";
    tree.write("Actual/a.txt", "a");
    const program_result result = run_program(file);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "[ERROR] No se puede abrir el archivo de registro de LOG_FILE " +
                                 (tree.root() / "falta" / "registro.log").string() +
                                 ": No such file or directory\n[INFO] Qu\u00e9 hacer: corrija LOG_FILE o "
                                 "d\u00e9 permiso de escritura en su carpeta al usuario con el que "
                                 "se ejecuta la tarea (no se pudo abrir el registro)\n");
    EXPECT_TRUE(server.transcript().empty());
    EXPECT_TRUE(fs::exists(local_folder / "a.txt"));
}

// The program itself: --comprobar reads the settings as the run does
// (unusable ones end with status 2), and its log tells a check from a run.
TEST(MainSetupCheck, ProgramChecksWithItsSettingsAndLogsTheCheckAsSuch)
{
    const strings session_commands = {"AUTH TLS", "USER ftpbrax", "PASS secreto", "PBSZ 0",
                                      "PROT P",   "PWD",          "CWD ftpbrax",  "CWD /",
                                      "CWD ftpbrax", "PASV",      "LIST",         "QUIT"};
    const std::string works_line =
        "[OK] La subida nocturna funcionar\u00eda con esta configuraci\u00f3n";
    fake_ftps_server server;
    local_tree tree;  // the local folder: two files, which must stay as they are
    tree.write("uno.txt", "1");
    tree.write("sub/dos.txt", "22");
    local_tree home;  // the settings and the log, beside the local folder
    const fs::path log_path = home.root() / "registro.log";
    const auto settings = home.write(
        "subir-respaldo.conf",
        "FTP_HOST = " + server.host() + "\nFTP_PORT = " + std::to_string(server.port()) +
            "\nFTP_PASS = secreto\nCA_FILE = " + (certs_dir() / "ca.pem").string() +
            "\nLOCAL_FOLDER = " + tree.root().string() + "\nLOG_FILE = " + log_path.string() +
            "\n");

    const program_result checked = run_program(settings, {"--comprobar"});
    EXPECT_EQ(checked.status, 0);

    const std::string console_text = checked.output;
    EXPECT_TRUE(console_text.starts_with("[OK] Configuraci\u00f3n: " + settings.string() + "\n"))
        << console_text;
    EXPECT_TRUE(console_text.ends_with("\n\n" + works_line + "\n")) << console_text;
    EXPECT_EQ(server.transcript(), session_commands);
    const std::string log = read_file(log_path);
    static const std::regex records(
        "^\\S+ --- Inicio de comprobaci\u00f3n \\(no sube ni borra nada\\): subir-respaldo "
        "[^\n]*\n([^\n]*\n)*\\S+ --- Fin de comprobaci\u00f3n, estado de salida 0; "
        "duraci\u00f3n 0:00:0\\d; ejecuci\u00f3n \\d+-\\d+\n$");
    EXPECT_TRUE(std::regex_match(log, records)) << log;
    EXPECT_NE(log.find(works_line), std::string::npos);
    EXPECT_EQ(log.find("secreto"), std::string::npos);
    EXPECT_EQ(read_file(tree.root() / "uno.txt"), "1");
    EXPECT_EQ(read_file(tree.root() / "sub" / "dos.txt"), "22");

    const auto unusable = home.write("mala.conf", "FTP_PORT = cero\n");
    const program_result refused = run_program(unusable, {"--comprobar"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.output.starts_with("[ERROR] ")) << refused.output;
}

// The token in the notice URLs: it may stand in no output.
const std::string token = "tok-5e9c1a7d";

// The real program: the notice as main() wires it, the log's end record,
// the exit status, and settings that refuse a URL.
class MainNotice : public ::testing::Test {
protected:
    using result = program_result;

    result run(const std::string& extra)
    {
        tree.write("respaldo.conf", "FTP_HOST = " + server.host() + "\nFTP_PORT = " +
                                        std::to_string(server.port()) + "\nFTP_PASS = " +
                                        password + "\nLOCAL_FOLDER = " + local.string() +
                                        "\nCA_FILE = " + (certs_dir() / "ca.pem").string() +
                                        "\nLOG_FILE = registro.log\n" + extra);
        return run_program(tree.root() / "respaldo.conf");
    }

    std::string urls() const
    {
        return "NOTIFY_URL_SUCCESS = " + success.origin() + "/ping/" + token +
               "\nNOTIFY_URL_FAILURE = " + failure.origin() + "/ping/" + token +
               "/fail?m={motivo}\n";
    }

    fake_ftps_server server;
    fake_https_server success;
    fake_https_server failure{{.answers = {{500, "Internal Server Error"}}}};
    local_tree tree;
    std::string password = "secreto";
    const fs::path local = tree.root() / "Actual";
    const fs::path log = tree.root() / "registro.log";
};

TEST_F(MainNotice, TheNoticeGoesOutAfterTheCleanUpAndItsFailureChangesNoExitStatus)
{
    const fs::path file = tree.write("Actual/a.bak", "uno");
    const result correct = run(urls());
    EXPECT_EQ(correct.status, 0) << correct.output;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(success.request_lines(), strings{"GET /ping/" + token + " HTTP/1.1"});
    EXPECT_TRUE(read_file(log).ends_with("; resultado: correcto; aviso enviado a 127.0.0.1\n"))
        << read_file(log);

    // A refused login, with the exit status by verdict, and a failing service.
    tree.write("Actual/a.bak", "uno");
    password = "clave-equivocada";
    const result refused = run(urls() + "EXIT_STATUS_BY_VERDICT = s\u00ed\n");
    EXPECT_EQ(refused.status, 4) << refused.output;
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(failure.request_lines(),
              strings(2, "GET /ping/" + token + "/fail?m=530%20Login%20incorrect. HTTP/1.1"));
    const std::string line = "[AVISO] No se pudo enviar el aviso: 127.0.0.1: el servidor "
                             "respondi\u00f3 500 Internal Server Error (2 intentos)\n";
    EXPECT_NE(refused.output.find(line + std::string(60, '=') + "\nCOMPLETADO\n"),
              std::string::npos)
        << refused.output;
    const std::string logged = read_file(log);
    EXPECT_NE(logged.find(line), std::string::npos);
    EXPECT_NE(logged.find("; resultado: sin sesi\u00f3n (530 Login incorrect.; qu\u00e9 hacer: "
                          "revise FTP_USER y la contrase\u00f1a (el servidor rechaz\u00f3 el "
                          "usuario o la contrase\u00f1a)); aviso no enviado "
                          "a 127.0.0.1 (el servidor respondi\u00f3 500"),
              std::string::npos)
        << logged;
    for (const std::string& text : {correct.output, refused.output, logged})
        EXPECT_EQ(text.find(token), std::string::npos) << text;
}

// A service that quotes the URL it was asked for back in its answer: the
// token is masked from the moment the settings are read, on the console
// and in the log alike.
TEST_F(MainNotice, AServiceThatEchoesTheTokenHasItMasked)
{
    tree.write("Actual/a.bak", "uno");
    fake_https_server echoing{{.answers = {{500, "No existe el control /ping/" + token}}}};
    const result night = run("NOTIFY_URL_SUCCESS = " + echoing.origin() + "/ping/" + token + "\n");
    EXPECT_EQ(night.status, 0) << night.output;
    ASSERT_EQ(echoing.request_lines().size(), 2u);
    const std::string line = "[AVISO] No se pudo enviar el aviso: 127.0.0.1: el servidor "
                             "respondi\u00f3 500 No existe el control ********";
    const std::string logged = read_file(log);
    for (const std::string& text : {night.output, logged}) {
        EXPECT_NE(text.find(line), std::string::npos) << text;
        EXPECT_EQ(text.find(token), std::string::npos) << text;
    }
}

// A night refused because another run held the folder is a failed night
// for the one who watches: the failure URL, and its end record tells.
TEST_F(MainNotice, ARunRefusedForABusyFolderRequestsTheFailureUrl)
{
    const fs::path file = tree.write("Actual/a.bak", "uno");
    const local_folder held(local);
    const folder_lock night(held);
    ASSERT_EQ(night.status(), folder_lock::state::held);

    const result refused = run(urls());

    EXPECT_EQ(refused.status, 5) << refused.output;
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(server.transcript().empty());
    EXPECT_TRUE(success.request_lines().empty());
    const strings requests = failure.request_lines();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("GET /ping/" + token + "/fail?m=Ya%20hay%20otra%20"))
        << requests[0];
    EXPECT_NE(refused.output.find("[AVISO] No se pudo enviar el aviso: 127.0.0.1: el servidor "
                                  "respondi\u00f3 500"),
              std::string::npos)
        << refused.output;
    const std::string logged = read_file(log);
    EXPECT_NE(logged.find("; resultado: ocupado (Ya hay otra ejecuci\u00f3n"), std::string::npos)
        << logged;
    EXPECT_TRUE(logged.ends_with("; aviso no enviado a 127.0.0.1 (el servidor respondi\u00f3 500 "
                                 "Internal Server Error (2 intentos))\n"))
        << logged;
    for (const std::string& text : {refused.output, logged})
        EXPECT_EQ(text.find(token), std::string::npos) << text;
}

TEST_F(MainNotice, PlainHttpToAnotherHostIsRefusedAsSettings)
{
    const fs::path file = tree.write("Actual/a.bak", "uno");
    const result refused = run("NOTIFY_URL_FAILURE = http://monitor.example.net/ping/" + token +
                               "\n");
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.output.starts_with("[ERROR] En el archivo de configuraci\u00f3n "))
        << refused.output;
    EXPECT_NE(refused.output.find("clave NOTIFY_URL_FAILURE: http:// sin cifrar solo se admite"),
              std::string::npos)
        << refused.output;
    EXPECT_EQ(refused.output.find(token), std::string::npos);
    EXPECT_TRUE(server.transcript().empty());
    EXPECT_TRUE(fs::exists(file));
}

// The night's verdict seen from outside the process: the exit status of
// the real program, and --estado reading the logs that real runs wrote
// (a kill included), never connecting.
class MainNightAndEstado : public ::testing::Test {
protected:
    using result = program_result;

    // The program with the settings below plus `extra` lines.
    result run(const strings& arguments = {}, const std::string& extra = "")
    {
        tree.write("respaldo.conf", "FTP_HOST = " + server.host() + "\nFTP_PORT = " +
                                        std::to_string(server.port()) + "\nFTP_PASS = " +
                                        password + "\nLOCAL_FOLDER = " + local.string() +
                                        "\nCA_FILE = " + (certs_dir() / "ca.pem").string() +
                                        "\nLOG_FILE = registro.log\n" + extra);
        started_program program(tree.root() / "respaldo.conf", arguments);
        // For a case to kill it by its pid.
        running = program.pid();
        result r = program.wait();
        running = -1;
        return r;
    }

    result night(const std::string& extra = "")
    {
        tree.write("Actual/a.bak", "uno");
        tree.write("Actual/b.bak", "dos");
        return run({}, extra);
    }

    result estado(const std::string& hours = "")
    {
        const std::size_t commands = server.transcript().size();
        const std::string before = read_file(log);
        strings arguments = {"--estado"};
        if (!hours.empty())
            arguments.push_back(hours);
        result r = run(arguments);
        EXPECT_EQ(server.transcript().size(), commands) << "--estado connected";
        EXPECT_EQ(read_file(log), before) << "--estado wrote to the log";
        return r;
    }

    // The log's last line, without its stamp.
    std::string end_record() const
    {
        std::string text = read_file(log);
        text.pop_back();
        return text.substr(text.rfind('\n') + 1 + 26);
    }

    // Every stamp of the log moved `seconds` back.
    void age_log(std::time_t seconds)
    {
        std::string aged;
        std::istringstream lines(read_file(log));
        for (std::string line; std::getline(lines, line);)
            aged += local_timestamp(*parse_timestamp(line.substr(0, 25)) - seconds) +
                    line.substr(25) + "\n";
        std::ofstream(log, std::ios::binary | std::ios::trunc) << aged;
    }

    // Kills the program that run() is waiting for, from the server's thread.
    void kill_running()
    {
        if (const pid_t pid = running; pid > 0)
            ::kill(pid, SIGKILL);
    }

    // Public: the table's steps below reach them through a reference.
public:
    std::atomic<pid_t> running{-1};
    fake_ftps_server server;
    local_tree tree;
    std::string password = "secreto";
    const fs::path local = tree.root() / "Actual";
    const fs::path log = tree.root() / "registro.log";
};

TEST_F(MainNightAndEstado, ExitStatusFollowsTheVerdictOnlyWhenAskedTo)
{
    struct night_case {
        const char* name;
        std::function<void(MainNightAndEstado&)> arrange;
        int by_verdict;
        const char* verdict_words;
    };
    const night_case nights[] = {
        {"correct", [](MainNightAndEstado&) {}, 0, "; resultado: correcto"},
        {"a store refused",
         [](MainNightAndEstado& t) {
             t.server.script("STOR b.bak", {.reply = "550 No.", .times = 2});
         },
         3,
         "; resultado: con fallos (qu\u00e9 hacer: compruebe que el usuario pueda escribir en "
         "REMOTE_FOLDER (el servidor rechaz\u00f3 el archivo))"},
        {"login refused", [](MainNightAndEstado& t) { t.password = "otra"; }, 4,
         "; resultado: sin sesi\u00f3n (530 Login incorrect.; qu\u00e9 hacer: revise FTP_USER y "
         "la contrase\u00f1a (el servidor rechaz\u00f3 el usuario o la contrase\u00f1a))"},
        // The store ends without the server's TLS close and the server's
        // size differs by 2^32: the file counts as stored, yet the server
        // never confirmed the whole copy, so it stays and the night failed.
        {"a copy the server did not confirm",
         [](MainNightAndEstado& t) {
             t.server.script("STOR b.bak", {.drop_close_notify = true, .times = 2});
             t.server.script("SIZE b.bak", {.reply = "213 4294967299", .times = 2});
         },
         3, "; resultado: con fallos"},
    };
    for (const auto& n : nights) {
        SCOPED_TRACE(n.name);
        password = "secreto";
        n.arrange(*this);
        for (const bool asked : {false, true}) {
            const result r = night(asked ? "EXIT_STATUS_BY_VERDICT = s\u00ed\n" : "");
            const int expected = asked ? n.by_verdict : 0;
            EXPECT_EQ(r.status, expected) << r.output;
            const std::string record = end_record();
            EXPECT_TRUE(record.starts_with("--- Fin, estado de salida " +
                                           std::to_string(expected) + ": "))
                << record;
            EXPECT_TRUE(record.ends_with(n.verdict_words)) << record;
        }
        // --estado follows the last of them.
        EXPECT_EQ(estado().status, n.by_verdict == 0 ? 0 : 1);
    }
}

// SIGTERM (systemd's stop, a shutdown) while QUIT is awaited: the night
// ends cancelled, with its cancel line, its closing banner and its exit
// status; what the server confirmed stays on the local disk.
TEST_F(MainNightAndEstado, SigtermWhileQuitIsAwaitedEndsTheNightCancelled)
{
    server.script("QUIT", {.before_reply = [this] {
                               if (const pid_t pid = running; pid > 0)
                                   ::kill(pid, SIGTERM);
                               std::this_thread::sleep_for(std::chrono::milliseconds(200));
                           }});

    const result r = night("EXIT_STATUS_BY_VERDICT = s\u00ed\n");

    EXPECT_EQ(r.status, 130) << r.output;
    const std::string equals(60, '=');
    EXPECT_TRUE(r.output.ends_with("\n[OK] Archivos subidos: 2\n\n[INFO] Cancelado por usuario\n" +
                                   equals + "\nCOMPLETADO\n" + equals + "\n"))
        << r.output;
    EXPECT_TRUE(fs::exists(local / "a.bak"));
    EXPECT_TRUE(fs::exists(local / "b.bak"));
    EXPECT_TRUE(end_record().ends_with("; resultado: cancelado")) << end_record();
    EXPECT_EQ(estado().status, 1);
}

TEST_F(MainNightAndEstado, EstadoReadsTheLastNightOffTheLog)
{
    // No log at all, then an empty one.
    result r = estado();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "[ERROR] No hay registro: " + log.string() + " no existe\n");
    std::ofstream(log, std::ios::binary).flush();
    r = estado();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "[ERROR] El registro " + log.string() + " no tiene ninguna ejecuci\u00f3n\n");

    // A correct night.
    night();
    r = estado();
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string start = read_file(log).substr(read_file(log).rfind("--- Inicio") - 26, 25);
    const std::string end = end_record();
    const std::string counts =
        end.substr(end.find(": ") + 2, end.find("; ejecuci\u00f3n") - end.find(": ") - 2);
    EXPECT_EQ(r.output, "\u00daltima ejecuci\u00f3n: " + start + " (hace 0 minutos)\n" +
                            "Fin: " + read_file(log).substr(read_file(log).rfind("--- Fin") - 26, 25) +
                            "\nResultado: correcto\n" + counts + "\n" +
                            "[OK] La \u00faltima ejecuci\u00f3n termin\u00f3 correctamente\n");
    EXPECT_TRUE(counts.starts_with("2 subidos, 0 fallidos, 2 eliminados, 0 conservados; ")) << counts;

    // The same night three days ago: too old for 26 hours, and for 48.
    age_log(3 * 86400);
    for (const std::string hours : {"", "48"}) {
        r = estado(hours);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("[ERROR] La \u00faltima ejecuci\u00f3n fue hace 3 d\u00edas: hace "
                                "m\u00e1s de " +
                                (hours.empty() ? "26" : hours) + " horas\n"),
                  std::string::npos)
            << r.output;
    }
    EXPECT_EQ(estado("100").status, 0);

    // A night with a refused store: its file among the failures.
    server.script("STOR b.bak", {.reply = "550 Permiso denegado.", .times = 1});
    night();
    r = estado();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("\nResultado: con fallos\n1 subidos, 1 fallidos, 1 eliminados, "),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\nFallos:\n  ["), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("b.bak (0.00 MB)... \u2717 550 Permiso denegado.\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(r.output.ends_with(
        "[ERROR] La \u00faltima ejecuci\u00f3n no termin\u00f3 correctamente\n"))
        << r.output;
}

TEST_F(MainNightAndEstado, EstadoOnARunCutShortByAKill)
{
    // Killed while the server holds back the second store's final reply.
    const auto stores = std::make_shared<int>(0);
    for (const char* store : {"STOR a.bak", "STOR b.bak"})
        server.script(store, {.before_reply = [this, stores] {
                                  if (++*stores == 2)
                                      kill_running();
                              },
                              .times = 1});
    const result killed = night();
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    ASSERT_EQ(read_file(log).find("--- Fin"), std::string::npos) << read_file(log);

    const result r = estado();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("\nFin: no consta: se cort\u00f3 (apag\u00f3n, tarea detenida) o "
                            "sigue en curso\nResultado: cortado\n"),
              std::string::npos)
        << r.output;

    // A power cut in the middle of its last line; the next night fails.
    const std::string cut = read_file(log);
    std::ofstream(log, std::ios::binary | std::ios::trunc) << cut.substr(0, cut.size() - 5);
    server.script("STOR b.bak", {.reply = "550 No.", .times = 1});
    night();
    const std::string text = read_file(log);
    EXPECT_EQ(text.find(cut.substr(0, cut.size() - 5) + "\n"), 0u) << "a line of its own";
    const result next = estado();
    EXPECT_EQ(next.status, 1);
    EXPECT_NE(next.output.find("\nResultado: con fallos\n"), std::string::npos) << next.output;
}

// The night began in what is now LOG_FILE.1 and ended in LOG_FILE.
TEST_F(MainNightAndEstado, EstadoFollowsARunIntoTheRolledOverFile)
{
    night();
    const std::string text = read_file(log);
    const std::size_t cut = text.find('\n', text.find("Conectando")) + 1;
    fs::path older = log;
    older += ".1";
    std::ofstream(older, std::ios::binary) << text.substr(0, cut);
    std::ofstream(log, std::ios::binary | std::ios::trunc) << text.substr(cut);

    const result r = estado();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\nResultado: correcto\n2 subidos, "), std::string::npos) << r.output;
}

TEST_F(MainNightAndEstado, EstadoWithoutALogFileSetting)
{
    tree.write("respaldo.conf", "FTP_HOST = h\nFTP_PASS = x\n");
    const result r = run_program(tree.root() / "respaldo.conf", {"--estado"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output,
              "[ERROR] No hay registro que leer: LOG_FILE no est\u00e1 definido en la "
              "configuraci\u00f3n\n");
}

// One run at a time per local folder, tried with the real program: a night
// held in the middle of a store by the scripted server while a second run
// starts beside it. The second touches nothing, says so on one line, logs
// its own records and ends with status 5; --comprobar runs beside a night;
// a night killed with SIGKILL leaves the folder free for the next.
// Whatever the row, no local file is gone unless the server holds its bytes.
class MainOneRunPerFolder : public ::testing::Test {
protected:
    MainOneRunPerFolder()
    {
        tree.write("Actual/a.txt", std::string(100000, 'a'));
        tree.write("Actual/sub/b.txt", "contenido de b");
        for (const auto& entry : fs::recursive_directory_iterator(local()))
            if (entry.is_regular_file())
                originals[fs::relative(entry.path(), local()).string()] = read_file(entry.path());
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

TEST_F(MainOneRunPerFolder, SecondRunBesideANight)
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
    started_program night(night_settings);
    ASSERT_GT(night.pid(), 0);
    ASSERT_EQ(in_store.get_future().wait_for(15s), std::future_status::ready) << night.output();

    int index = 0;
    for (const auto& row : rows) {
        ++index;
        // The check talks to a server of its own: this one is busy with the night.
        const fs::path second_settings =
            settings("segunda" + std::to_string(index) + ".conf", row.local_folder,
                     row.arguments.empty() ? server : other_server, row.extra);
        const program_result second = run_program(second_settings, row.arguments);
        EXPECT_EQ(second.status, row.status) << row.name << ":\n" << second.output;
        const std::string said = second.output;
        if (row.refused) {
            EXPECT_EQ(said, busy_line + row.local_folder +
                                "; esta termina sin conectar, sin subir y sin borrar nada\n")
                << row.name;
        } else {
            EXPECT_EQ(said.find(busy_line), std::string::npos) << row.name << ":\n" << said;
        }
    }
    // The two refused runs logged their own records; neither connected.
    const std::string log = read_file(tree.root() / "registro.log");
    std::size_t busy_records = 0;
    for (std::size_t at = log.find("estado de salida 5: 0 subidos, 0 fallidos, 0 eliminados");
         at != std::string::npos; at = log.find("estado de salida 5: 0 subidos", at + 1)) {
        ++busy_records;
        EXPECT_NE(log.find("resultado: ocupado (Ya hay otra ejecución", at), std::string::npos);
    }
    EXPECT_EQ(busy_records, 2u) << log;

    released.set_value();
    const program_result night_end = night.wait();
    EXPECT_EQ(night_end.status, 0) << night_end.output;
    const auto transcript = server.transcript();
    EXPECT_EQ(std::count(transcript.begin(), transcript.end(), "USER ftpbrax"), 1)
        << "only the night logged in";
    expect_nothing_lost();
    EXPECT_FALSE(fs::exists(local() / "a.txt")) << "the night finished its work";
}

TEST_F(MainOneRunPerFolder, NightKilledLeavesTheFolderToTheNext)
{
    const fs::path night_settings = settings("noche.conf", local().string(), server);
    started_program night(night_settings);
    ASSERT_GT(night.pid(), 0);
    ASSERT_EQ(in_store.get_future().wait_for(15s), std::future_status::ready);
    ::kill(night.pid(), SIGKILL);
    EXPECT_EQ(night.wait().status, 128 + SIGKILL);
    released.set_value();
    expect_nothing_lost();
    EXPECT_EQ(originals.size(), 2u);
    for (const auto& [relative, bytes] : originals)
        EXPECT_TRUE(fs::exists(local() / relative)) << "the killed night removed " << relative;

    const program_result next = run_program(night_settings);
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_NE(next.output.find("[OK] 2 archivos eliminados"), std::string::npos) << next.output;
    expect_nothing_lost();
}

// A night started by an account the local folder is closed to (a task set
// to run as another user): the folder is there but cannot be opened for
// its lock, and a night that cannot hold its folder sends nothing. Inside
// its banners, the line naming the folder and what to do, the status of a
// failed night, not a byte to the server, the files where they were.
TEST(MainFolderLock, AFolderThatCannotBeOpenedForItsLockStopsTheNight)
{
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "running the program as another account takes root and setpriv";
    local_tree tree;
    testing::fake_ftps_server server;
    const fs::path local = tree.root() / "Actual";
    tree.write("Actual/a.txt", "a");
    fs::permissions(local, fs::perms::owner_all);
    fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    // The test certificates may sit where the other account cannot read
    // them (a clone below /root, a private umask): the night gets a copy
    // of its own, so that only the local folder is closed to it.
    const fs::path ca_file = tree.root() / "ca.pem";
    fs::copy_file(certs_dir() / "ca.pem", ca_file);
    fs::permissions(ca_file, fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
    const fs::path settings = tree.write(
        "run.conf", "FTP_HOST = localhost\nFTP_PORT = " + std::to_string(server.port()) +
                        "\nFTP_PASS = secreto\nCA_FILE = " + ca_file.string() +
                        "\nLOCAL_FOLDER = " + local.string() + "\nEXIT_STATUS_BY_VERDICT = s\u00ed\n");
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);

    const program_result result =
        run_program(settings, {"--reuid=65534", "--regid=65534", "--clear-groups",
                               SUBIR_RESPALDO_BINARY},
                    "/usr/bin/setpriv");

    EXPECT_EQ(result.status, 3) << result.output;
    const std::string equals(60, '=');
    EXPECT_TRUE(result.output.starts_with("\n" + equals + "\nSUBIDA DE ARCHIVOS A FTP\n"))
        << result.output;
    EXPECT_TRUE(result.output.ends_with(
        "\n\n[ERROR] Carpeta local no se puede leer: " + local.string() +
        ": acceso denegado; d\u00e9 a la cuenta con la que se ejecuta la tarea permiso para "
        "leer esa carpeta y borrar en ella\n" + equals + "\nCOMPLETADO\n" + equals + "\n"))
        << result.output;
    EXPECT_TRUE(server.transcript().empty());
    EXPECT_EQ(read_file(local / "a.txt"), "a");
}

}  // namespace
}  // namespace subir
