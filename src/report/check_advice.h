// What a failed step of the set-up check (--comprobar) means, in words
// for the person setting the program up, and what to do about it. The
// server's or the library's own text is kept beside it, in brackets: it
// is what a server's administrator or a search needs.
#pragma once

#include <string>
#include <string_view>

namespace subir {

enum class check_step {
    connection,       // the TCP connection, the greeting, and CA_FILE's loading
    secure_channel,   // AUTH TLS and the handshake with its certificate checks
    login,            // USER and PASS
    data_protection,  // PBSZ 0 and PROT P
    remote_folder,    // the probe of REMOTE_FOLDER
    data_connection,  // one protected listing
};

// What a step says when its connection ended without a reply, which
// carries no text of its own.
inline constexpr std::string_view closed_without_reply =
    "el servidor cerr\u00f3 la conexi\u00f3n sin responder";

// "{advice} [{failure_text}]"; `closed_without_reply` when the failure
// carried no text.
std::string check_failure_advice(check_step step, const std::string& failure_text);

}  // namespace subir
