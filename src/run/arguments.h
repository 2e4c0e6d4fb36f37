// The command line. Started without arguments, the program makes its run;
// with --comprobar it tries the settings without uploading or removing
// anything; it also answers what it is, and refuses anything else before
// it reads its settings, so that a user who asks it a question never
// starts the night's upload and clean-up.
#pragma once

#include <string>
#include <vector>

namespace subir {

struct command_line {
    // protect_password: Windows only (--proteger-contrasena); elsewhere the
    // argument is not known.
    enum class request { run, check, status, version, help, protect_password, unknown };
    request asked = request::run;
    std::string unknown_argument;  // the first argument not understood, as UTF-8
    // --estado [HOURS]: how recent the last run must be to count.
    int max_age_hours = 26;
};

// `arguments` without the program's own name.
command_line read_command_line(const std::vector<std::string>& arguments);

// The process's arguments as UTF-8, without the program's own name: on
// Windows from the wide command line, not the ANSI code page's copy.
std::vector<std::string> process_arguments(int argc, char** argv);

// "subir-respaldo {version}".
std::string version_text();

// The short usage that --help, -h and /? print.
std::string usage_text();

}  // namespace subir
