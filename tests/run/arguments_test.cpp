// The command line: a question is answered, anything else refused, and
// neither starts the run.
#include "base/version.h"
#include "run/arguments.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "local_tree.h"
#include "report/run_log.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace subir {
namespace {

using strings = std::vector<std::string>;
using request = command_line::request;

TEST(CommandLine, EachArgumentListIsRunQuestionOrRefusal)
{
    struct case_ {
        strings arguments;
        request asked;
        std::string unknown;
        int hours = 26;
    };
    const case_ cases[] = {
        {{}, request::run, ""},
        {{"--comprobar"}, request::check, ""},
        {{"--estado"}, request::status, ""},
        {{"--estado", "48"}, request::status, "", 48},
        {{"--estado", "0"}, request::unknown, "0"},
        {{"--estado", "-5"}, request::unknown, "-5"},
        {{"--estado", "dos"}, request::unknown, "dos"},
        {{"--estado", "48", "ya"}, request::unknown, "ya"},
        {{"--version"}, request::version, ""},
        {{"--help"}, request::help, ""},
        {{"-h"}, request::help, ""},
        {{"/?"}, request::help, ""},
        {{"--borrar"}, request::unknown, "--borrar"},
        {{"--VERSION"}, request::unknown, "--VERSION"},
        {{"-v"}, request::unknown, "-v"},
        {{""}, request::unknown, ""},
        // A question with anything after it is not a question any more.
        {{"--version", "ahora"}, request::unknown, "ahora"},
        {{"/?", "--version"}, request::unknown, "--version"},
        {{"--comprobar", "--version"}, request::unknown, "--version"},
        {{"--COMPROBAR"}, request::unknown, "--COMPROBAR"},
        {{"C:\\respaldo", "/?"}, request::unknown, "C:\\respaldo"},
#ifdef _WIN32
        {{"--proteger-contrasena"}, request::protect_password, ""},
        {{"--proteger-contraseña"}, request::protect_password, ""},
        {{"--proteger-contrasena", "x"}, request::unknown, "x"},
#else
        {{"--proteger-contrasena"}, request::unknown, "--proteger-contrasena"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const command_line line = read_command_line(c.arguments);
        EXPECT_EQ(line.asked, c.asked);
        EXPECT_EQ(line.unknown_argument, c.unknown);
        if (line.asked == request::status) {
            EXPECT_EQ(line.max_age_hours, c.hours);
        }
    }
}

#ifndef _WIN32
// The program itself, with settings that would upload and remove a file:
// it answers or refuses on its own lines, and the file stays.
TEST(CommandLine, ProgramAnswersOrRefusesWithoutRunning)
{
    testing::local_tree tree;
    const auto file = tree.write("Actual/respaldo.bak", "datos");
    const auto settings = tree.write("respaldo.conf", "FTP_HOST = 127.0.0.1\nFTP_PORT = 9\n"
                                                      "FTP_PASS = secreto\nLOCAL_FOLDER = " +
                                                          (tree.root() / "Actual").string() +
                                                          "\nAUTO_DELETE = true\n");
    struct case_ {
        std::string arguments;
        int status;
        std::string output;
    };
    const case_ cases[] = {
        {"--version", 0, version_text() + "\n"},
        {"'/?'", 0, usage_text()},
        {"-h", 0, usage_text()},
        {"--borrar", 2,
         "[ERROR] Argumento no reconocido: --borrar (subir-respaldo --help muestra el uso)\n"},
        {"$'a\\033[2Jb'", 2,
         "[ERROR] Argumento no reconocido: a\\x1B[2Jb (subir-respaldo --help muestra el uso)\n"},
    };
    EXPECT_EQ(version_text(), std::string("subir-respaldo ") + program_version);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto output = tree.root() / "salida.txt";
        const std::string command = "SUBIR_RESPALDO_CONF='" + settings.string() + "' '" +
                                    SUBIR_RESPALDO_BINARY + "' " + c.arguments + " > '" +
                                    output.string() + "'";
        const int status = std::system(("bash -c \"" + command + "\"").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        std::ifstream in(output, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.output);
        EXPECT_TRUE(std::filesystem::exists(file));
    }
}
#endif

}  // namespace
}  // namespace subir
