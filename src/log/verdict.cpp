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

int exit_status_for(verdict of)
{
    switch (of) {
    case verdict::correct:
        return 0;
    case verdict::with_failures:
        return 3;
    case verdict::no_session:
        return 4;
    case verdict::cancelled:
        return 130;
    case verdict::busy:
        return 5;
    case verdict::cut_short:
        break;  // never the verdict of a run that is still running
    }
    return 1;
}

int process_exit_status(int run_exit_status, verdict of, bool by_verdict)
{
    // A run that found the folder held did nothing at all: saying 0 would
    // tell a scheduler that this night's backup is done.
    if (run_exit_status == 0 && (by_verdict || of == verdict::busy))
        return exit_status_for(of);
    return run_exit_status;
}

}  // namespace subir
