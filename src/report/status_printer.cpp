#include "report/status_printer.h"

#include <cstdio>
#include <string>

#include "base/version.h"
#include "report/check_advice.h"
#include "report/progress_line.h"
#include "report/run_identity.h"

namespace subir {
namespace {

const std::string equals_separator(60, '=');
const std::string dash_separator(60, '-');

// "H:MM:SS"
std::string duration_text(std::chrono::steady_clock::duration elapsed)
{
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

// The check's console lines, all of them, one function each. A step's
// verdict line takes the failure's text when the step failed, nothing
// when it passed.
namespace check_line {

using problem = std::optional<std::string>;

const std::string passed_tag = "[OK] ";
const std::string failed_tag = "[\u2717] ";

// A connection that ended without a reply carries no text of its own.
std::string reason(const std::string& text)
{
    return text.empty() ? "el servidor cerró la conexión sin responder" : text;
}

// A failed step says what it means and what to do, the failure's own text
// after it in brackets (check_advice.h).
std::string verdict(const std::string& step, check_step kind, const problem& failed)
{
    return failed ? failed_tag + step + ": " + check_failure_advice(kind, *failed)
                  : passed_tag + step;
}

std::string settings(const std::string& file, bool read)
{
    return read ? passed_tag + "Configuración: " + printable_name(file)
                : passed_tag + "Configuración: sin archivo " + printable_name(file) +
                      "; valores incorporados y variables de entorno";
}

std::string connection(const std::string& host, std::uint16_t port, const problem& failed)
{
    return verdict("Conexión con " + printable_name(host) + ":" + std::to_string(port),
                   check_step::connection, failed);
}

std::string secure_channel(const std::string& host, const problem& failed)
{
    return failed ? verdict("Canal cifrado (AUTH TLS)", check_step::secure_channel, failed)
                  : passed_tag + "Canal cifrado (AUTH TLS): certificado de " +
                        printable_name(host) + " verificado";
}

std::string login(const std::string& user, const problem& failed)
{
    return verdict("Inicio de sesión como " + printable_name(user), check_step::login, failed);
}

std::string data_protection(const problem& failed)
{
    return verdict("Protección de las conexiones de datos (PBSZ 0, PROT P)",
                   check_step::data_protection, failed);
}

// The run stops with "Directorio remoto no existe" and creates nothing.
std::string remote_folder(const std::string& folder, const problem& failed)
{
    return failed ? failed_tag + "Carpeta remota " + printable_name(folder) +
                        " (la subida no la crea): " +
                        check_failure_advice(check_step::remote_folder, *failed)
                  : passed_tag + "Carpeta remota " + printable_name(folder);
}

// `folder` empty: the session's current folder, listed because the remote
// folder could not be entered.
std::string data_connection(const std::string& folder, const problem& failed, bool resumed)
{
    const std::string listing =
        folder.empty() ? "listado de la carpeta actual" : "listado de " + printable_name(folder);
    if (failed)
        return failed_tag + "Conexión de datos protegida (" + listing +
               "): " + check_failure_advice(check_step::data_connection, *failed);
    return passed_tag + "Conexión de datos protegida: " + listing +
           (resumed ? ", sesión TLS reanudada"
                    : ", sin reanudar la sesión TLS (el servidor no lo exige)");
}

std::string local_missing(const std::string& folder)
{
    return failed_tag + "Carpeta local no existe: " + printable_name(folder) +
           "; corrija LOCAL_FOLDER (una carpeta de un disco de este equipo)";
}

std::string local_unlistable(const std::string& folder, const std::string& why)
{
    return failed_tag + "Carpeta local no se puede leer: " + printable_name(folder) + ": " + why;
}

// The same line the run prints for what it cannot read.
std::string unreadable(const std::string& path, const std::string& why)
{
    return failed_tag + "No se pudo leer " + printable_name(path) + ": " + why;
}

std::string local_files(const std::string& folder, std::size_t files, std::uintmax_t bytes,
                        std::size_t unreadable_count)
{
    const std::string step = "Carpeta local " + printable_name(folder) + ": " +
                             std::to_string(files) + " archivos, " + format_megabytes(bytes) +
                             " MB";
    return unreadable_count == 0
               ? passed_tag + step
               : failed_tag + step + "; " + std::to_string(unreadable_count) +
                     " sin poder leerse, la subida los dejaría fuera";
}

// The run ignores a failed QUIT, so the check does too.
std::string session_end(const problem& failed)
{
    return failed ? "[INFO] Sesión terminada sin respuesta a QUIT: " + reason(*failed)
                  : passed_tag + "Sesión terminada (QUIT)";
}

std::string notice(bool for_correct, const std::string& host, std::uint16_t port, bool secure,
                   const problem& failed)
{
    const std::string step = std::string(for_correct ? "Aviso de noche correcta"
                                                     : "Aviso de noche con problemas") +
                             " (" + printable_name(host) + ":" + std::to_string(port) + ")";
    if (failed)
        return failed_tag + step + ": " + reason(*failed);
    return passed_tag + step + (secure ? ": conexión y certificado verificados"
                                       : ": conexión sin cifrar con este equipo") +
           "; no se envió nada";
}

std::string outcome(bool all_passed)
{
    return all_passed ? "\n[OK] La subida nocturna funcionaría con esta configuración\n"
                      : "\n[ERROR] La subida nocturna no funcionaría: vea los pasos marcados "
                        "con [\u2717]\n";
}

const std::string cancelled = "\n[INFO] Cancelado por usuario\n";

}  // namespace check_line

}  // namespace

status_printer::status_printer(console& to)
    : console_(to), started_(std::chrono::steady_clock::now())
{
}

void status_printer::run_started(std::string_view local_folder, std::string_view remote_folder)
{
    console_.write("\n" + equals_separator + "\n");
    console_.line("SUBIDA DE ARCHIVOS A FTP");
    console_.line(equals_separator);
    console_.line("Local:  " + std::string(local_folder));
    console_.line("Remoto: " + std::string(remote_folder));
    console_.write(equals_separator + "\n\n");
}

void status_printer::run_failed(std::string_view reason)
{
    // A lost connection may come with no text at all: it still counts.
    if (!run_broken_)
        run_failure_ = reason;
    run_broken_ = true;
    // The leading line break also ends a progress line left open.
    console_.write("\n[ERROR] " + std::string(reason) + "\n");
}

void status_printer::cancelled()
{
    cancelled_ = true;
    console_.write("\n[INFO] Cancelado por usuario\n");
}

void status_printer::upload_returned(std::size_t count)
{
    console_.write("\n[OK] Archivos subidos: " + std::to_string(count) + "\n");
}

void status_printer::run_completed()
{
    console_.line(equals_separator);
    console_.line("COMPLETADO");
    console_.line(equals_separator);
}

void status_printer::connecting(std::string_view host, std::uint16_t port)
{
    console_.line("Conectando a " + std::string(host) + ":" + std::to_string(port) + "...");
}

void status_printer::connected()
{
    connected_ = true;
    console_.write("[OK] Conectado\n\n");
}

void status_printer::error_line(std::string text)
{
    if (!run_broken_)
        run_failure_ = text;
    run_broken_ = true;
    console_.line("[ERROR] " + text);
}

void status_printer::local_folder_missing(std::string_view folder)
{
    error_line("Carpeta local no existe: " + std::string(folder));
}

void status_printer::local_folder_unreadable(std::string_view folder, std::string_view reason)
{
    error_line("Carpeta local no se puede leer: " + std::string(folder) + ": " +
               std::string(reason));
}

void status_printer::remote_folder_missing(std::string_view folder)
{
    error_line("Directorio remoto no existe: " + std::string(folder));
}

void status_printer::path_unreadable(std::string_view path, std::string_view reason)
{
    ++counts_.failed;
    console_.line("[\u2717] No se pudo leer " + printable_name(path) + ": " + std::string(reason));
}

void status_printer::upload_started(std::size_t total_files)
{
    console_.write("Archivos a subir: " + std::to_string(total_files) + "\n\n");
    console_.line(dash_separator);
}

void status_printer::file_started(std::size_t index, std::size_t total, std::string_view name,
                                  std::optional<std::uintmax_t> size)
{
    // Written without its end and flushed, so it shows while the transfer runs.
    if (size) {
        console_.write(progress_line(index, total, name, *size));
        return;
    }
    console_.write(progress_line(index, total, name));
}

void status_printer::file_stored()
{
    ++counts_.stored;
    console_.line("\u2713");
}

void status_printer::file_failed(std::string_view reason)
{
    ++counts_.failed;
    // A control connection the server ended while its reply was awaited
    // fails without words (there is no reply to quote); the line still
    // says why, as the lines after it do.
    const std::string why = reason.empty()
                                ? std::string("el servidor cerr\u00f3 la conexi\u00f3n de control")
                                : std::string(reason);
    console_.line("\u2717 " + why);
}

void status_printer::upload_finished() { console_.line(dash_separator); }

void status_printer::connection_lost(std::string_view cause)
{
    // The end record's reason: the first failure that broke the night,
    // unless an earlier one already had words.
    if (run_broken_ && !run_failure_.empty())
        return;
    run_broken_ = true;
    run_failure_ = "conexi\u00f3n perdida: " +
                   (cause.empty() ? std::string("el servidor cerr\u00f3 la conexi\u00f3n de control")
                                  : std::string(cause));
}

void status_printer::cleanup_started() { console_.write("\nBorrando archivos locales...\n"); }

void status_printer::file_removed() { ++counts_.removed; }

void status_printer::file_kept(std::string_view path, std::string_view reason)
{
    ++counts_.not_removed;
    console_.line("[\u2717] Error borrando " + printable_name(path) + ": " + std::string(reason));
}

void status_printer::cleanup_finished(std::size_t removed)
{
    console_.write("[OK] " + std::to_string(removed) + " archivos eliminados\n\n");
}

void status_printer::unexpected_failure(std::string_view reason)
{
    error_line(std::string(reason));
}

void status_printer::notice_sent(std::string_view host)
{
    notice_record_ = "; aviso enviado a " + printable_name(host);
}

void status_printer::notice_failed(std::string_view host, std::string_view reason, int tries)
{
    const std::string where = printable_name(host);
    const std::string why =
        std::string(reason) + (tries > 1 ? " (" + std::to_string(tries) + " intentos)" : "");
    notice_record_ = "; aviso no enviado a " + where + " (" + printable_name(why) + ")";
    console_.line("[AVISO] No se pudo enviar el aviso: " + where + ": " + printable_name(why));
}

void status_printer::folder_busy(std::string_view local_folder)
{
    busy_ = true;
    error_line("Ya hay otra ejecuci\u00f3n en curso sobre la carpeta local " +
               std::string(local_folder) +
               "; esta termina sin conectar, sin subir y sin borrar nada");
}

void status_printer::argument_refused(std::string_view argument)
{
    console_.line("[ERROR] Argumento no reconocido: " + printable_name(argument) +
                  " (subir-respaldo --help muestra el uso)");
}

void status_printer::settings_refused(std::string_view reason)
{
    console_.line("[ERROR] " + std::string(reason));
}

verdict status_printer::decide() const
{
    if (busy_)
        return verdict::busy;
    if (cancelled_)
        return verdict::cancelled;
    // Nothing was stored or removed without a session; the upload never began.
    if (!connected_)
        return verdict::no_session;
    if (run_broken_ || counts_.failed > 0 || counts_.not_removed > 0)
        return verdict::with_failures;
    return verdict::correct;
}

namespace {

std::string settings_record(const ftp_config& config)
{
    return "subir-respaldo " + std::string(program_version) + std::string(run_identity_mark) +
           this_run_identity() + "; servidor " + config.FTP_HOST +
           ":" + std::to_string(config.FTP_PORT) + "; usuario " + config.FTP_USER + "; local " +
           config.LOCAL_FOLDER + "; remoto " + config.REMOTE_FOLDER;
}

}  // namespace

std::string status_printer::start_record(const ftp_config& config)
{
    return "--- Inicio: " + settings_record(config);
}

std::string status_printer::check_start_record(const ftp_config& config)
{
    return "--- Inicio de comprobaci\u00f3n (no sube ni borra nada): " + settings_record(config);
}

std::string status_printer::check_end_record(int exit_status) const
{
    return "--- Fin de comprobaci\u00f3n, estado de salida " + std::to_string(exit_status) +
           "; duraci\u00f3n " + duration_text(std::chrono::steady_clock::now() - started_) +
           std::string(run_identity_mark) + this_run_identity();
}

std::string status_printer::end_record(int exit_status) const
{
    std::string record = "--- Fin, estado de salida " + std::to_string(exit_status) + ": " +
                         std::to_string(counts_.stored) + " subidos, " +
                         std::to_string(counts_.failed) + " fallidos, " +
                         std::to_string(counts_.removed) + " eliminados, " +
                         std::to_string(counts_.kept()) + " conservados; duraci\u00f3n " +
                         duration_text(std::chrono::steady_clock::now() - started_) +
                         std::string(run_identity_mark) + this_run_identity() + "; resultado: " + std::string(verdict_words(decide()));
    // The reason stays on the record's one line: a multi-line server reply
    // shows its breaks escaped, as a file name does.
    if (!run_failure_.empty())
        record += " (" + printable_name(run_failure_) + ")";
    return record + notice_record_;
}

void status_printer::check_settings(const std::string& file, bool read)
{
    console_.line(check_line::settings(file, read));
}

void status_printer::check_connection(const std::string& host, std::uint16_t port,
                                      const check_problem& failed)
{
    console_.line(check_line::connection(host, port, failed));
}

void status_printer::check_secure_channel(const std::string& host, const check_problem& failed)
{
    console_.line(check_line::secure_channel(host, failed));
}

void status_printer::check_login(const std::string& user, const check_problem& failed)
{
    console_.line(check_line::login(user, failed));
}

void status_printer::check_data_protection(const check_problem& failed)
{
    console_.line(check_line::data_protection(failed));
}

void status_printer::check_remote_folder(const std::string& folder, const check_problem& failed)
{
    console_.line(check_line::remote_folder(folder, failed));
}

void status_printer::check_data_connection(const std::string& folder,
                                           const check_problem& failed, bool resumed)
{
    console_.line(check_line::data_connection(folder, failed, resumed));
}

void status_printer::check_local_missing(const std::string& folder)
{
    console_.line(check_line::local_missing(folder));
}

void status_printer::check_local_unlistable(const std::string& folder, const std::string& why)
{
    console_.line(check_line::local_unlistable(folder, why));
}

void status_printer::check_unreadable(const std::string& path, const std::string& why)
{
    console_.line(check_line::unreadable(path, why));
}

void status_printer::check_local_files(const std::string& folder, std::size_t files,
                                       std::uintmax_t bytes, std::size_t unreadable_count)
{
    console_.line(check_line::local_files(folder, files, bytes, unreadable_count));
}

void status_printer::check_session_end(const check_problem& failed)
{
    console_.line(check_line::session_end(failed));
}

void status_printer::check_notice(bool for_correct, const std::string& host, std::uint16_t port,
                                  bool secure, const check_problem& failed)
{
    console_.line(check_line::notice(for_correct, host, port, secure, failed));
}

std::chrono::steady_clock::duration status_printer::elapsed() const
{
    return std::chrono::steady_clock::now() - started_;
}

void status_printer::check_outcome(bool all_passed)
{
    console_.write(check_line::outcome(all_passed));
}

void status_printer::check_cancelled() { console_.write(check_line::cancelled); }

}  // namespace subir
