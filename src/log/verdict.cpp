#include "log/verdict.h"

namespace subir {

std::string_view verdict_words(verdict of)
{
    switch (of) {
    case verdict::correct:
        return "correcto";
    case verdict::with_failures:
        return "con fallos";
    case verdict::no_session:
        return "sin sesi\u00f3n";
    case verdict::cancelled:
        return "cancelado";
    case verdict::busy:
        return "ocupado";
    case verdict::cut_short:
        return "cortado";
    }
    return "";
}

std::optional<verdict> verdict_from_words(std::string_view words)
{
    for (verdict of : {verdict::correct, verdict::with_failures, verdict::no_session,
                       verdict::cancelled, verdict::busy, verdict::cut_short})
        if (verdict_words(of) == words)
            return of;
    return std::nullopt;
}

exit_status exit_status_for(verdict of)
{
    switch (of) {
    case verdict::correct:
        return exit_status::success;
    case verdict::with_failures:
        return exit_status::with_failures;
    case verdict::no_session:
        return exit_status::no_session;
    case verdict::cancelled:
        return exit_status::interrupted;
    case verdict::busy:
        return exit_status::busy;
    case verdict::cut_short:
        break;  // never the verdict of a run that is still running
    }
    return exit_status::failure;
}

exit_status process_exit_status(exit_status run_exit_status, verdict of, bool by_verdict)
{
    // A run that found the folder held did nothing at all: saying 0 would
    // tell a scheduler that this night's backup is done.
    if (run_exit_status == exit_status::success && (by_verdict || of == verdict::busy))
        return exit_status_for(of);
    return run_exit_status;
}

}  // namespace subir
