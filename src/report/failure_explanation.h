// What a failure means to the person who reads about it, and what to do:
// the one table of explanations, for the set-up check (--comprobar) and
// for the night alike. The failure's own text (the server's reply,
// OpenSSL's or the system's words) stays as it was printed; an
// explanation goes beside it, the way out first and the meaning after it
// in brackets: "revise FTP_USER y la contraseña (el servidor rechazó el
// usuario o la contraseña)". A failure the program has nothing to add to
// has none.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "ftps/certificate_failure.h"

namespace subir {

// Where the failure happened: a server's refusal means one thing to
// AUTH TLS and another to PROT P or to a store.
enum class failure_step {
    connection,       // the TCP connection, the greeting, and CA_FILE's loading
    secure_channel,   // AUTH TLS and the handshake with its certificate checks
    login,            // USER and PASS
    data_protection,  // PBSZ 0 and PROT P
    remote_folder,    // the probe of REMOTE_FOLDER
    data_connection,  // a protected listing (the check's)
    transfer,         // a file's store, or the upload after the session was made
};

// From the failure's text alone (a transfer result's message, a text
// kept from a step).
std::optional<std::string> explain_failure(failure_step step, std::string_view text);

// From the failure itself: a refused certificate is explained with its
// names and dates; a session_failure's own step goes before `step`.
std::optional<std::string> explain_failure(failure_step step, const std::exception& failed);

// A failure that ended the night's connection or upload.
std::optional<std::string> explain_run_failure(const std::exception& failed);

// A refused certificate, however the chain was checked.
std::string explain_certificate(certificate_problem problem, const certificate_facts& facts);

// The local folder: nothing at its path (a drive letter that is not there
// is told as such), or there but not to be listed.
std::string explain_local_folder_missing(std::string_view folder);
std::optional<std::string> explain_local_folder_unreadable(std::string_view reason);

// REMOTE_FOLDER refused by the server, which the upload does not create.
std::string explain_remote_folder_missing();

// A notice that could not be sent (NOTIFY_URL_SUCCESS, NOTIFY_URL_FAILURE):
// its service's certificate refused, its name not found.
std::optional<std::string> explain_notice_failure(const std::exception& failed);

// LOG_FILE that cannot be opened or written.
std::string explain_log_file();


}  // namespace subir
