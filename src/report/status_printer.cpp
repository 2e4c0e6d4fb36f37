/*
 * Turns each event of a run into its console line and, in the same call, into the counts and flags
 * that the verdict and the end record are read from. Failures of the run pass through
 * `note_run_failure`, which keeps the first, while failures of single files only raise counts and
 * may leave an explanation. `decide` ranks the flags and `summary` gathers the rest. The flags are
 * set but never cleared, so one object serves one run.
 */
#include "report/status_printer.h"

#include <string>

#include "report/failure_explanation.h"
#include "report/progress_line.h"

namespace subir {
namespace {

const std::string equals_separator(60, '=');
const std::string dash_separator(60, '-');

// A control connection the server ended while a reply was awaited fails
// without words: there is no reply to quote.
const std::string control_connection_closed = "el servidor cerr\u00f3 la conexi\u00f3n de control";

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

// The first failure wins: a later one is still printed by its caller but changes neither text nor
// explanation here. If the first had an empty text, only `connection_lost` can give it words
// afterwards.
void status_printer::note_run_failure(std::string_view text,
                                      const std::optional<std::string>& explanation)
{
    // A lost connection may come with no text at all: it still counts.
    if (!run_broken_) {
        run_failure_ = text;
        run_explanation_ = explanation;
    }
    run_broken_ = true;
}

// With `once`, the whole text is compared with those already given, so ten files failing alike
// show one explanation, and a different text still gets its own line. Without `once`, nothing is
// looked up or remembered, so a run failure's explanation never silences a file's.
void status_printer::explanation_line(const std::optional<std::string>& explanation, bool once)
{
    if (!explanation)
        return;
    if (once) {
        for (const std::string& given : file_explanations_)
            if (given == *explanation)
                return;
        file_explanations_.push_back(*explanation);
    }
    console_.line(std::string(explanation_mark) + *explanation);
}

void status_printer::run_failed(std::string_view reason,
                                const std::optional<std::string>& explanation)
{
    note_run_failure(reason, explanation);
    // The leading line break also ends a progress line left open.
    console_.write("\n[ERROR] " + std::string(reason) + "\n");
    explanation_line(explanation, false);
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
    // Stays set when the session is lost later: it tells that there was one, and `decide` then
    // reports failures and not a missing session.
    connected_ = true;
    console_.write("[OK] Conectado\n\n");
}

void status_printer::error_line(std::string text, const std::optional<std::string>& explanation)
{
    // Kept without the "[ERROR] " mark, since the end record takes the bare text as its reason.
    note_run_failure(text, explanation);
    console_.line("[ERROR] " + text);
    explanation_line(explanation, false);
}

void status_printer::local_folder_missing(std::string_view folder)
{
    error_line("Carpeta local no existe: " + std::string(folder),
               explain_local_folder_missing(folder));
}

void status_printer::local_folder_unreadable(std::string_view folder, std::string_view reason)
{
    error_line("Carpeta local no se puede leer: " + std::string(folder) + ": " +
                   std::string(reason),
               explain_local_folder_unreadable(reason));
}

void status_printer::local_folder_refused(std::string_view folder)
{
    folder_refused_ = true;
    error_line("Carpeta local no se puede leer: " + std::string(folder) +
                   ": acceso denegado; d\u00e9 a la cuenta con la que se ejecuta la tarea "
                   "permiso para leer esa carpeta y borrar en ella",
               std::nullopt);  // the line itself says what to do
}

void status_printer::remote_folder_missing(std::string_view folder)
{
    error_line("Directorio remoto no existe: " + std::string(folder),
               explain_remote_folder_missing());
}

void status_printer::path_unreadable(std::string_view path, std::string_view reason)
{
    // Counted like a failed upload, so one unreadable path is enough to spoil a correct verdict,
    // though it gives the end record no reason.
    ++counts_.failed;
    console_.line(unreadable_line(path, reason));
}

void status_printer::upload_started(std::size_t total_files)
{
    console_.write("Archivos a subir: " + std::to_string(total_files) + "\n\n");
    console_.line(dash_separator);
}

// Leaves the line open; `file_stored` or `file_failed` ends it with its mark, so one of them
// should come before any other output.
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
    // The line says why even when the failure had no words, as the lines
    // after it do.
    console_.line("\u2717 " + (reason.empty() ? control_connection_closed : std::string(reason)));
    // Takes the reason as it came, so an empty one is looked up as empty and not as the words
    // shown in its place.
    const auto explanation = explain_failure(failure_step::transfer, reason);
    if (explanation && !file_explanation_)
        file_explanation_ = explanation;
    explanation_line(explanation, true);
}

void status_printer::upload_finished() { console_.line(dash_separator); }

// Prints nothing; it only supplies the reason for the end record. After `run_failed` with an empty
// text, an empty cause here gives "conexión perdida: " followed by the closed control connection's
// words. An explanation noted earlier is left as it was.
void status_printer::connection_lost(std::string_view cause)
{
    // The end record's reason: the first failure that broke the night,
    // unless an earlier one already had words.
    if (run_broken_ && !run_failure_.empty())
        return;
    run_broken_ = true;
    run_failure_ = "conexi\u00f3n perdida: " +
                   (cause.empty() ? control_connection_closed : std::string(cause));
}

void status_printer::cleanup_started() { console_.write("\nBorrando archivos locales...\n"); }

void status_printer::file_removed() { ++counts_.removed; }

// The file is stored but its local copy remains, which `decide` counts as a failure, just as it
// does for `file_held_back`.
void status_printer::file_kept(std::string_view path, std::string_view reason)
{
    ++counts_.not_removed;
    console_.line("[\u2717] Error borrando " + printable_name(path) + ": " + std::string(reason));
}

void status_printer::file_held_back(std::string_view path, std::string_view why)
{
    ++counts_.not_removed;
    console_.line("[\u2717] Se conserva " + printable_name(path) + ": " + std::string(why));
}

// The number shown is the caller's; the end record uses the count kept by `file_removed`.
void status_printer::cleanup_finished(std::size_t removed)
{
    console_.write("[OK] " + std::to_string(removed) + " archivos eliminados\n\n");
}

void status_printer::unexpected_failure(std::string_view reason)
{
    error_line(std::string(reason), std::nullopt);
}

void status_printer::notice_sent(std::string_view host)
{
    // The empty second member marks a notice that went out; `notice_failed` puts its reason there.
    notice_ = notice_outcome{std::string(host), std::nullopt};
}

void status_printer::notice_failed(std::string_view host, std::string_view reason, int tries,
                                   const std::optional<std::string>& explanation)
{
    const std::string where = printable_name(host);
    // The tries are told only when there was more than one: "timeout" after 3 tries becomes
    // "timeout (3 intentos)". The end record gets this text and the host unaltered; only the
    // console line passes them through `printable_name`. The verdict does not change, as no flag
    // or count of the run is touched.
    const std::string why =
        std::string(reason) + (tries > 1 ? " (" + std::to_string(tries) + " intentos)" : "");
    notice_ = notice_outcome{std::string(host), why, explanation};
    console_.line("[AVISO] No se pudo enviar el aviso: " + where + ": " + printable_name(why));
    explanation_line(explanation, false);
}

void status_printer::folder_busy(std::string_view local_folder)
{
    busy_ = true;
    error_line("Ya hay otra ejecuci\u00f3n en curso sobre la carpeta local " +
                   std::string(local_folder) +
                   "; esta termina sin conectar, sin subir y sin borrar nada",
               std::nullopt);
}

void status_printer::argument_refused(std::string_view argument)
{
    console_.line("[ERROR] Argumento no reconocido: " + printable_name(argument) +
                  " (subir-respaldo --help muestra el uso)");
}

// Leaves the run's flags alone, as no run has begun. The returned text has a line break between
// its two lines but none at its end, where the console lines each have their own.
std::string status_printer::settings_refused(std::string_view reason,
                                             const std::optional<std::string>& explanation)
{
    std::string lines = "[ERROR] " + std::string(reason);
    console_.line(lines);
    if (explanation) {
        const std::string line = std::string(explanation_mark) + *explanation;
        console_.line(line);
        lines += "\n" + line;
    }
    return lines;
}

// The first match wins, so the order is the ranking. A run cancelled after two failed files is
// cancelled, not one with failures. A refused connection sets `run_broken_` too, but is reported
// as no session because `connected_` is tested first; a missing remote folder found after
// connecting is a run with failures.
verdict status_printer::decide() const
{
    if (busy_)
        return verdict::busy;
    if (cancelled_)
        return verdict::cancelled;
    // No session was tried for a folder that nothing could be done in; the
    // night failed all the same.
    if (folder_refused_)
        return verdict::with_failures;
    // Nothing was stored or removed without a session; the upload never began.
    if (!connected_)
        return verdict::no_session;
    if (run_broken_ || counts_.failed > 0 || counts_.not_removed > 0)
        return verdict::with_failures;
    return verdict::correct;
}

night_summary status_printer::summary(exit_status status) const
{
    night_summary night;
    night.outcome = decide();
    night.exit_status = status;
    night.counts = counts_;
    // The cast drops the fraction: 59.9 seconds are told as 59.
    night.duration = std::chrono::duration_cast<std::chrono::seconds>(elapsed());
    night.reason = run_failure_;
    // A broken run speaks for itself: if its failure has words but no explanation, the field stays
    // empty, so that a file's explanation is not read as the cause of another failure. The file's
    // is used when the run was not broken, or when it broke without either words or explanation.
    night.explanation = run_broken_ ? run_explanation_ : file_explanation_;
    if (!night.explanation && run_failure_.empty())
        night.explanation = file_explanation_;
    return night;
}

std::string status_printer::end_record(exit_status status) const
{
    // The qualifier is needed: inside the class, the plain name finds this member and hides the
    // free function.
    return subir::end_record(summary(status), notice_);
}

std::chrono::steady_clock::duration status_printer::elapsed() const
{
    // A steady clock, so setting the system's time during the night does not distort the duration.
    return std::chrono::steady_clock::now() - started_;
}

}  // namespace subir
