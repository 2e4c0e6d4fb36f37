// The log's records: the line a run writes first and the line it writes
// last (without their time stamps, which run_log puts before every line),
// a set-up check's pair, and the marks by which --estado finds them again
// (last_run.cpp). The marks are defined here once, so that what the
// records say and what is read back cannot drift apart; the run identity's
// field is run_identity.h's.
//
// The end record keeps its older parts first, unchanged, so that what
// greps for them still finds them: "--- Fin, estado de salida {status}:
// {n} subidos, {n} fallidos, {n} eliminados, {n} conservados; duración
// H:MM:SS; ejecución {identity}; resultado: {verdict}[ ({reason_text})]", then,
// when a notice was due, "; aviso enviado a {host}" or "; aviso no enviado
// a {host} ({reason}[; qué hacer: {explanation}])".
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/exit_status.h"
#include "log/verdict.h"
#include "settings/settings.h"

namespace subir {

// Every start record, a check's too.
inline constexpr std::string_view start_mark = "--- Inicio";
// A set-up check's start record (--comprobar), which --estado passes over.
inline constexpr std::string_view check_start_mark = "--- Inicio de comprobaci\u00f3n";
// Every end record, a check's too.
inline constexpr std::string_view end_mark = "--- Fin";
// A run's end record; a check's goes on " de comprobación".
inline constexpr std::string_view run_end_mark = "--- Fin, ";
// Before the verdict's words in a run's end record.
inline constexpr std::string_view verdict_mark = "; resultado: ";
// The line that follows a failure's line when the program knows what the
// failure means and what to do (failure_explanation.h), and the words
// before the same explanation in the end record.
inline constexpr std::string_view explanation_mark = "[INFO] Qu\u00e9 hacer: ";
inline constexpr std::string_view explanation_in_record = "qu\u00e9 hacer: ";

// What a run did with the files.
struct run_counts {
    std::size_t stored = 0;   // progress lines ended by "✓"
    std::size_t failed = 0;   // progress lines ended by "✗ ..." and unreadable paths
    std::size_t removed = 0;  // local files the clean-up removed
    std::size_t not_removed = 0;  // "[✗] Error borrando" and "[✗] Se conserva" lines
    // Stored files still on the local disk, whatever the reason: AUTO_DELETE
    // off, a changed or unconfirmed file, a refused removal, a run that
    // stopped before its clean-up.
    std::size_t kept() const { return stored - (removed < stored ? removed : stored); }
};

// What a night came to, as its end record and its notice tell it.
struct night_summary {
    verdict outcome = verdict::correct;
    subir::exit_status exit_status = subir::exit_status::success;
    run_counts counts;
    std::chrono::seconds duration{0};
    std::string reason;  // the first failure that broke the night; empty for none
    // What to do about it, or, when nothing broke the night, about the
    // first failed file that had an explanation.
    std::optional<std::string> explanation;
};

// The reason and the explanation as the end record and the notice show
// them: "{reason}; qué hacer: {explanation}", either part alone, or empty.
std::string reason_text(const night_summary& night);

// The notice after the night, when one was due.
struct notice_outcome {
    std::string host;
    std::optional<std::string> failure;  // why it was not sent; none: it was
    std::optional<std::string> explanation;  // what to do about the failure
};

// "H:MM:SS", as the end record and a notice show a duration.
std::string duration_text(std::chrono::seconds elapsed);
// "{n} subidos, {n} fallidos, {n} eliminados, {n} conservados", as the end
// record and a notice show the counts.
std::string counts_text(const run_counts& counts);

// "--- Inicio: subir-respaldo {version}; ejecución {identity}; servidor
// {host}:{port}; usuario {user}; local {folder}; remoto {folder}", never
// the password.
std::string start_record(const ftp_config& config);
// "--- Inicio de comprobación (no sube ni borra nada): " and the same
// fields.
std::string check_start_record(const ftp_config& config);

// The night's end record, on one line: a reason with line breaks (a
// multi-line server reply) shows them escaped, as a file name does.
std::string end_record(const night_summary& night,
                       const std::optional<notice_outcome>& notice = std::nullopt);
// "--- Fin de comprobación, estado de salida {status}; duración H:MM:SS;
// ejecución {identity}".
std::string check_end_record(exit_status status, std::chrono::steady_clock::duration elapsed);

}  // namespace subir
