// The process's exit statuses, each named once. The modes return them, the
// verdict maps to them, and the log's records and the notice show their
// numbers.
#pragma once

namespace subir {

enum class exit_status {
    // The run reached its end (whatever it reported, unless
    // EXIT_STATUS_BY_VERDICT), --version or --help answered, every step of
    // --comprobar passed, a password protected; --estado: the last night
    // was correct and recent.
    success = 0,
    // An unexpected failure outside the run's handlers (out of memory, a
    // folder that refuses locks); a step of --comprobar failed; --estado:
    // the last night was not correct, or is too old, or is not there.
    failure = 1,
    // An argument it does not know, unusable settings, a LOG_FILE that
    // cannot be opened, a password --proteger-contrasena did not protect:
    // nothing was sent, nothing removed.
    refused = 2,
    // With EXIT_STATUS_BY_VERDICT: the night "con fallos", "sin sesión".
    with_failures = 3,
    no_session = 4,
    // Another run held the local folder: this one did nothing.
    busy = 5,
    // Ctrl+C or a stop request ended it (the usual status of a process
    // ended by SIGINT).
    interrupted = 130,
};

// The number the process ends with, and that the records show.
constexpr int exit_code(exit_status status) { return static_cast<int>(status); }

}  // namespace subir
