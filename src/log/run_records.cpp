/*
 * Composes the text of the start and end records for runs and for set-up checks. Start records
 * share one settings field list, and end records join the outcome, counts and duration from small
 * formatting helpers that return plain text. In all four records the identity stands before any
 * settings or failure text, so run_identity_of(), which takes the first mark, finds the record's
 * own.
 */
#include "log/run_records.h"

#include <cstdio>

#include "base/console.h"
#include "base/version.h"
#include "log/run_identity.h"

namespace subir {
namespace {

// Both records carry this process's identity, so that a start record is
// answered by its own end record whatever else shares the log.
std::string settings_record(const ftp_config& config)
{
    return "subir-respaldo " + std::string(program_version) + std::string(run_identity_mark) +
           this_run_identity() + "; servidor " + config.FTP_HOST + ":" +
           std::to_string(config.FTP_PORT) + "; usuario " + config.FTP_USER + "; local " +
           config.LOCAL_FOLDER + "; remoto " + config.REMOTE_FOLDER;
}

}  // namespace

std::string duration_text(std::chrono::seconds elapsed)
{
    // Hours do not wrap into days: 3725 seconds give "1:02:05" and 90000 give "25:00:00".
    const long long seconds = elapsed.count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

std::string counts_text(const run_counts& counts)
{
    return std::to_string(counts.stored) + " subidos, " + std::to_string(counts.failed) +
           " fallidos, " + std::to_string(counts.removed) + " eliminados, " +
           std::to_string(counts.kept()) + " conservados";
}

std::string reason_text(const night_summary& night)
{
    // The "; " separator appears only between two parts, so an explanation alone starts directly
    // with its own words.
    std::string text = printable_name(night.reason);
    if (night.explanation)
        text += (text.empty() ? "" : "; ") + std::string(explanation_in_record) +
                printable_name(*night.explanation);
    return text;
}

std::string start_record(const ftp_config& config)
{
    return std::string(start_mark) + ": " + settings_record(config);
}

std::string check_start_record(const ftp_config& config)
{
    return std::string(check_start_mark) + " (no sube ni borra nada): " + settings_record(config);
}

std::string end_record(const night_summary& night, const std::optional<notice_outcome>& notice)
{
    // Readers look for these marks and this order, so new fields belong at the end. The verdict
    // follows the identity.
    std::string record = std::string(run_end_mark) + "estado de salida " +
                         std::to_string(exit_code(night.exit_status)) + ": " + counts_text(night.counts) +
                         "; duraci\u00f3n " + duration_text(night.duration) +
                         std::string(run_identity_mark) + this_run_identity() +
                         std::string(verdict_mark) + std::string(verdict_words(night.outcome));
    // An empty reason leaves out the parentheses too, so a night without one ends at the verdict's
    // words.
    if (const std::string reason = reason_text(night); !reason.empty())
        record += " (" + reason + ")";
    // Without a notice nothing is added; with one, the presence of failure chooses between the "no
    // enviado" and "enviado" wording.
    if (notice)
        record += notice->failure
                      ? "; aviso no enviado a " + printable_name(notice->host) + " (" +
                            printable_name(*notice->failure) +
                            (notice->explanation ? "; " + std::string(explanation_in_record) +
                                                       printable_name(*notice->explanation)
                                                 : std::string()) +
                            ")"
                      : "; aviso enviado a " + printable_name(notice->host);
    return record;
}

std::string check_end_record(exit_status status, std::chrono::steady_clock::duration elapsed)
{
    // The text goes on after end_mark without a comma, so it does not match run_end_mark. The cast
    // drops fractions: 59.9 seconds show as "0:00:59".
    return std::string(end_mark) + " de comprobaci\u00f3n, estado de salida " +
           std::to_string(exit_code(status)) + "; duraci\u00f3n " +
           duration_text(std::chrono::duration_cast<std::chrono::seconds>(elapsed)) +
           std::string(run_identity_mark) + this_run_identity();
}

}  // namespace subir
