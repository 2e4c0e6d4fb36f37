// What a night's run came to, in one word for the log, the exit status and
// the event entry. Decided once, at the end of the run, from what the run
// reported (status_printer::decide).
#pragma once

#include <optional>
#include <string_view>

#include "base/exit_status.h"

namespace subir {

enum class verdict {
    correct,        // every file stored and removed as asked, or nothing to store
    with_failures,  // a file not stored or not removed, or the upload broken off
    no_session,     // connection, certificate, login or PROT P failed: nothing was tried
    cancelled,      // Ctrl+C, or a stop request
    // Refused at its start: another run held the local folder. It touched
    // nothing, and it is not the night's answer: --estado passes over it.
    busy,
    // A run that died (killed, power cut) writes nothing: this one is only
    // ever read off a log whose start record has no end record.
    cut_short,
};

// The words the log's end record and the status report use: "correcto",
// "con fallos", "sin sesión", "cancelado", "ocupado", "cortado".
std::string_view verdict_words(verdict of);

// The word back to its verdict; nothing for a word of no verdict.
std::optional<verdict> verdict_from_words(std::string_view words);

// The exit status that follows the verdict when EXIT_STATUS_BY_VERDICT is
// on: 0 correct, 3 with failures, 4 no session, 130 cancelled; 5 for a run
// refused because another held the folder, which is its status with the
// option off too. 1 (an unexpected failure) and 2 (arguments, settings)
// keep their meaning.
exit_status exit_status_for(verdict of);

// The process's exit status: `run_exit_status` (0 when the run driver
// returned, 1 for an unexpected failure, 130 for Ctrl+C outside its
// handlers) unless `by_verdict`, which turns a 0 into the verdict's status;
// a run refused as busy ends with 5 either way.
exit_status process_exit_status(exit_status run_exit_status, verdict of, bool by_verdict);

}  // namespace subir
