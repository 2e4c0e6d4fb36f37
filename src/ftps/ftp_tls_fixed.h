// The FTPS session of the program: FTP over explicit TLS whose protected
// data connections offer the control connection's TLS session for
// resumption. The backup servers refuse data connections that do not.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "base/failure.h"
#include "base/run_status.h"
#include "ftps/channel.h"
#include "ftps/ftp_tls.h"

namespace subir {

class FTP_TLS_Fixed : public ftp_tls {
public:
    explicit FTP_TLS_Fixed(asio::ssl::context context);

    data_connection ntransfercmd(const std::string& command,
                                 std::optional<std::uint64_t> rest = std::nullopt) override;

private:
    ssl_session_ptr _data_session;
};

// The steps of get_ftp_connection. The same reply means one thing to
// AUTH TLS and another to PROT P, so a failure says which step it ended.
enum class session_step { connection, secure_channel, login, data_protection };

// A failure of one of those steps: its text is the step's failure's text,
// unchanged, and the failure itself is kept whole (a certificate refused,
// a server's reply) for whoever explains it.
class session_failure : public failure {
public:
    session_failure(session_step step, const failure& cause)
        : failure(cause.what()), step_(step), cause_(std::current_exception())
    {
    }
    session_step step() const { return step_; }
    // Rethrows the step's own failure.
    [[noreturn]] void rethrow_cause() const { std::rethrow_exception(cause_); }

private:
    session_step step_;
    std::exception_ptr cause_;
};

// Reports the connecting, connects, secures the control connection, logs
// in, protects the data connections and reports the session made.
// `extra_anchors` are trusted beside the platform's own. Any failure drops
// the session (closing its connection without QUIT) and reaches the
// caller as a session_failure with the same text; Ctrl+C as itself.
std::unique_ptr<FTP_TLS_Fixed> get_ftp_connection(
    const std::string& host, std::uint16_t port, const std::string& user,
    const std::string& password, const std::optional<std::filesystem::path>& extra_anchors,
    run_status& status, std::chrono::milliseconds timeout = default_timeout);

// The session's end, for the run and the set-up check alike: QUIT, else a
// plain close; the connection is closed either way. Returns why QUIT
// failed (an empty text when Ctrl+C cut it), nothing when it went through.
// A Ctrl+C that lands here is absorbed rather than carried into what
// comes after the session (the clean-up, the check's last lines); a stop
// request of the system is left pending.
std::optional<std::string> quit_or_close(ftp_client& ftp);

}  // namespace subir
