/*
 * Sorts the command line into a single request and holds the version and usage texts.
 * `process_arguments` gives the UTF-8 strings that `read_command_line` compares, and neither
 * prints nor acts: a form that is not accepted comes back as `unknown`, with the argument to name
 * in the refusal.
 */
#include "run/arguments.h"

#include "base/utf16.h"
#include "base/version.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace subir {

command_line read_command_line(const std::vector<std::string>& arguments)
{
    // Starts out as a request to run, which is what an empty list returns. The test for empty must
    // come before `front()`, which needs an element.
    command_line line;
    if (arguments.empty())
        return line;
    const std::string& first = arguments.front();
#ifdef _WIN32
    // With or without the "ñ": both are what a Spanish user may type.
    const bool protect = first == "--proteger-contrasena" || first == "--proteger-contrase\u00f1a";
#else
    // A constant here lets the branches below serve both platforms; the option then falls through
    // to `unknown`.
    const bool protect = false;
#endif
    if (arguments.size() == 1 && first == "--comprobar") {
        line.asked = command_line::request::check;
    } else if (arguments.size() == 1 && first == "--version") {
        line.asked = command_line::request::version;
    } else if (arguments.size() == 1 && (first == "--help" || first == "-h" || first == "/?")) {
        line.asked = command_line::request::help;
    } else if (first == "--estado" && arguments.size() <= 2) {
        line.asked = command_line::request::status;
        if (arguments.size() == 2) {
            // Whole hours, 1 to 8760 (a year): anything else is no age.
            const std::string& hours = arguments[1];
            int value = 0;
            // The limit of four digits also keeps `std::stoi` within range, and letting only
            // digits through keeps it from throwing. "0026" is read as 26; "-1", "+5" and an empty
            // text are refused here, while "9000" passes and fails the range test below.
            const bool digits = !hours.empty() && hours.size() <= 4 &&
                                hours.find_first_not_of("0123456789") == std::string::npos;
            if (digits)
                value = std::stoi(hours);
            if (!digits || value < 1 || value > 8760) {
                line.asked = command_line::request::unknown;
                line.unknown_argument = hours;
            } else {
                line.max_age_hours = value;
            }
        }
    } else if (arguments.size() == 1 && protect) {
        line.asked = command_line::request::protect_password;
    } else {
        line.asked = command_line::request::unknown;
        // The indexes hold because the branches above took the shorter forms: --estado gets here
        // only with three arguments or more, and another known option only with two or more.
        // "--version x" names x, "--estado 5 x" names x, and "--otro --help" names --otro.
        const bool known = first == "--comprobar" || first == "--version" || first == "--help" ||
                           first == "-h" || first == "/?" || first == "--estado" || protect;
        // After --estado, its hours may stand; what follows them does not.
        line.unknown_argument = first == "--estado" ? arguments[2] : known ? arguments[1] : first;
    }
    return line;
}

std::vector<std::string> process_arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return arguments;
    // One with no UTF-8 form is still an argument.
    for (int i = 1; i < count; ++i)
        arguments.push_back(utf8_from_wide(wide[i]).value_or("?"));
    // The array and its strings are one block, freed by this one call once the loop has made its
    // copies.
    LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
#endif
    return arguments;
}

std::string version_text() { return std::string("subir-respaldo ") + program_version; }

// The text is one literal, joined by the compiler from adjacent pieces, so a platform's lines can
// be switched in the middle of it. A piece added inside a condition must not end in a semicolon;
// the one after the last condition closes the statement.
std::string usage_text()
{
#ifdef _WIN32
    return "Uso: subir-respaldo [--comprobar | --version | --help | --proteger-contrasena]\n"
#else
    return "Uso: subir-respaldo [--comprobar | --version | --help]\n"
#endif
           "     subir-respaldo --estado [HORAS]\n"
           "\n"
           "Sin argumentos, sube los archivos de la carpeta local al servidor FTPS\n"
           "y borra las copias locales de lo que el servidor guard\u00f3, seg\u00fan el\n"
           "archivo de configuraci\u00f3n: subir-respaldo.conf junto al programa, o el\n"
           "que indique la variable de entorno SUBIR_RESPALDO_CONF.\n"
           "\n"
           "  --comprobar      prueba la configuraci\u00f3n: se conecta, inicia sesi\u00f3n,\n"
           "                   lista la carpeta remota y cuenta los archivos locales,\n"
           "                   sin subir ni borrar nada; termina con 0 si todo va bien\n"
           "  --estado [HORAS] resume la \u00faltima ejecuci\u00f3n seg\u00fan LOG_FILE, sin\n"
           "                   conectarse; estado 0 solo si termin\u00f3 correcta y empez\u00f3\n"
           "                   hace menos de HORAS horas (26 si no se indica)\n"
           "  --version        muestra la versi\u00f3n y termina\n"
           "  --help, -h, /?   muestra esta ayuda y termina\n"
#ifdef _WIN32
           "  --proteger-contrasena\n"
           "                   pide la contrase\u00f1a sin mostrarla y escribe la l\u00ednea\n"
           "                   FTP_PASS_DPAPI que la guarda cifrada para este equipo\n"
#endif
        ;
}

}  // namespace subir
