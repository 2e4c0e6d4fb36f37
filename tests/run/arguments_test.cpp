// The command line: a question is answered, anything else refused, and
// neither starts the run.
#include "run/arguments.h"

#include <gtest/gtest.h>

namespace subir {
namespace {

using strings = std::vector<std::string>;
using request = command_line::request;

// Each list is read on its own and compared by request, by the argument blamed for a refusal and,
// for a status question, by the hours.
TEST(CommandLine, EachArgumentListIsRunQuestionOrRefusal)
{
    struct case_ {
        strings arguments;
        request asked;
        std::string unknown;
        // The age limit expected when --estado comes without a number.
        int hours = 26;
    };
    // The argument blamed is the first one that does not fit: "ya" after a valid "48", but the
    // path when it stands before "/?". Hours must be a positive number, so "0" and "-5" are
    // refused, and options match by exact case. An empty argument is refused as well; its blamed
    // text is empty, so only the request tells it from a plain run.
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
        // The hours mean something only for a status question, so other rows leave them unchecked.
        if (line.asked == request::status) {
            EXPECT_EQ(line.max_age_hours, c.hours);
        }
    }
}

}  // namespace
}  // namespace subir
