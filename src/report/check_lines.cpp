/*
 * Prints the set-up check's results on the console. The caller runs the steps and reports each
 * through its method; an empty problem gives an "[OK]" line, and a filled one a "[✗]" line with
 * the advice built from it. The exceptions are a failed session end, which is only information,
 * and the closing messages. Nothing is tallied between calls, so the caller must work out the
 * overall result and pass it to outcome.
 */
#include "report/check_lines.h"

#include "report/failure_explanation.h"
#include "report/progress_line.h"

namespace subir {
namespace {

// The tags are std::string and not literals so that a line can be joined with + from its first
// piece. They are built at program start, so no line may be printed from another file's static
// initialisation.
const std::string passed_tag = "[OK] ";
const std::string failed_tag = "[\u2717] ";

// A failed step says what to do and what it means, the failure's own text
// after it in brackets: what a server's administrator or a search needs.
std::string advice(const step_failure& failed)
{
    // Comes first: a failure without text means the connection closed without a reply, and this
    // sentence is then used even if an explanation is present.
    if (failed.text.empty())
        return std::string(closed_without_reply);
    // With nothing to explain, the text stands alone and without brackets, which mark only what
    // follows an explanation.
    if (!failed.explanation)
        return failed.text;
    return *failed.explanation + " [" + failed.text + "]";
}

// Joins tag and step name for the steps whose passed line says nothing more. A passed step named S
// gives "[OK] S"; a failed one gives "[✗] S: " and the advice.
std::string verdict(const std::string& step, const check_lines::problem& failed)
{
    return failed ? failed_tag + step + ": " + advice(*failed) : passed_tag + step;
}

}  // namespace

check_lines::check_lines(console& to) : console_(to) {}

void check_lines::settings(const std::string& file, bool read)
{
    // A missing file passes too, since built-in values and environment variables can supply the
    // settings; the line only tells which source was used.
    console_.line(read ? passed_tag + "Configuración: " + printable_name(file)
                       : passed_tag + "Configuración: sin archivo " + printable_name(file) +
                             "; valores incorporados y variables de entorno");
}

void check_lines::connection(const std::string& host, std::uint16_t port, const problem& failed)
{
    console_.line(verdict("Conexión con " + printable_name(host) + ":" + std::to_string(port), failed));
}

void check_lines::secure_channel(const std::string& host, const problem& failed)
{
    // The host is named only on success, where the line states whose certificate was verified.
    console_.line(failed ? verdict("Canal cifrado (AUTH TLS)", failed)
                         : passed_tag + "Canal cifrado (AUTH TLS): certificado de " +
                               printable_name(host) + " verificado");
}

void check_lines::login(const std::string& user, const problem& failed)
{
    console_.line(
        verdict("Inicio de sesión como " + printable_name(user), failed));
}

void check_lines::data_protection(const problem& failed)
{
    console_.line(verdict("Protección de las conexiones de datos (PBSZ 0, PROT P)", failed));
}

// The run stops with "Directorio remoto no existe" and creates nothing;
// the explanation says so.
void check_lines::remote_folder(const std::string& folder, const problem& failed)
{
    console_.line(verdict("Carpeta remota " + printable_name(folder), failed));
}

void check_lines::data_connection(const std::string& folder, const problem& failed,
                                  bool resumed)
{
    // An empty folder means the listing was made where the login left the session, so there is no
    // name to print.
    const std::string listing =
        folder.empty() ? "listado de la carpeta actual" : "listado de " + printable_name(folder);
    // `resumed` plays no part in a failure: it describes only a connection that worked.
    if (failed) {
        console_.line(failed_tag + "Conexión de datos protegida (" + listing +
                      "): " + advice(*failed));
        return;
    }
    // A session that was not resumed still passes, because the server accepted the listing without
    // it.
    console_.line(passed_tag + "Conexión de datos protegida: " + listing +
                  (resumed ? ", sesión TLS reanudada"
                           : ", sin reanudar la sesión TLS (el servidor no lo exige)"));
}

void check_lines::local_missing(const std::string& folder)
{
    console_.line(failed_tag + "Carpeta local no existe: " + printable_name(folder) + "; " +
                  explain_local_folder_missing(folder));
}

void check_lines::local_unlistable(const std::string& folder, const std::string& why)
{
    // The explanation may be missing for a reason the program does not know; the line then ends
    // with `why` itself.
    const auto explanation = explain_local_folder_unreadable(why);
    console_.line(failed_tag + "Carpeta local no se puede leer: " + printable_name(folder) +
                  ": " + why + (explanation ? "; " + *explanation : std::string()));
}

// The same line the run prints for what it cannot read.
void check_lines::unreadable(const std::string& path, const std::string& why)
{
    console_.line(unreadable_line(path, why));
}

void check_lines::local_files(const std::string& folder, std::size_t files, std::uintmax_t bytes,
                              std::size_t unreadable_count)
{
    const std::string step = "Carpeta local " + printable_name(folder) + ": " +
                             std::to_string(files) + " archivos, " + format_megabytes(bytes) +
                             " MB";
    // A single unreadable entry turns the step into a failure, but the files and megabytes counted
    // are still shown: with 2 unreadable the line keeps its totals and adds "; 2 sin poder
    // leerse".
    console_.line(unreadable_count == 0
                      ? passed_tag + step
                      : failed_tag + step + "; " + std::to_string(unreadable_count) +
                            " sin poder leerse, la subida los dejaría fuera");
}

// The run ignores a failed QUIT, so the check does too.
void check_lines::session_end(const problem& failed)
{
    // Tagged as information and not with "[✗]", because the closing message sends the reader to
    // the steps so marked and this one does not stop a night's upload.
    console_.line(failed ? "[INFO] Sesión terminada sin respuesta a QUIT: " + advice(*failed)
                         : passed_tag + "Sesión terminada (QUIT)");
}

// `for_correct` tells which of the two notice URLs was probed. `secure` changes only the passed
// line, which must not claim a verified certificate for a plain connection.
void check_lines::notice(bool for_correct, const std::string& host, std::uint16_t port,
                         bool secure, const problem& failed)
{
    const std::string step = std::string(for_correct ? "Aviso de noche correcta"
                                                     : "Aviso de noche con problemas") +
                             " (" + printable_name(host) + ":" + std::to_string(port) + ")";
    if (failed) {
        console_.line(failed_tag + step + ": " + advice(*failed));
        return;
    }
    console_.line(passed_tag + step +
                  (secure ? ": conexión y certificado verificados"
                          : ": conexión sin cifrar con este equipo") +
                  "; no se envió nada");
}

void check_lines::outcome(bool all_passed)
{
    // Uses write with its own line ends, so that an empty line sets the result apart from the
    // steps above it.
    console_.write(all_passed
                       ? "\n[OK] La subida nocturna funcionaría con esta configuración\n"
                       : "\n[ERROR] La subida nocturna no funcionaría: vea los pasos marcados "
                         "con [\u2717]\n");
}

void check_lines::cancelled() { console_.write("\n[INFO] Cancelado por usuario\n"); }

void check_lines::unexpected_failure(std::string_view reason)
{
    // The reason is printed as it comes, without advice, since it belongs to no step of the check.
    console_.line("[ERROR] " + std::string(reason));
}

}  // namespace subir
