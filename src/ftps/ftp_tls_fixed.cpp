#include "ftps/ftp_tls_fixed.h"

#include <exception>
#include <string>

#include "base/event_loop.h"
#include "base/failure.h"
#include "ftps/tls_policy.h"

namespace subir {

FTP_TLS_Fixed::FTP_TLS_Fixed(asio::ssl::context context) : ftp_tls(std::move(context)) {}

data_connection FTP_TLS_Fixed::ntransfercmd(const std::string& command,
                                            std::optional<std::uint64_t> rest)
{
    // Skips ftp_tls's step, whose handshake would offer no session.
    data_connection data = ftp_client::ntransfercmd(command, rest);
    if (!data_protected())
        return data;

    // Taken once, at the first protected transfer, and offered on every
    // data connection from then on: the session of a data connection is
    // never kept, so each one resumes the control connection's session.
    if (!_data_session && control().secure())
        _data_session.reset(SSL_get1_session(control().ssl()));

    try {
        if (_data_session) {
            // Each data connection offers a copy: OpenSSL marks the session
            // a connection used as not resumable when that connection ends
            // without a TLS close or with a fatal alert, and one cut
            // transfer must not cost every later one its resumption.
            ssl_session_ptr offer(SSL_SESSION_dup(_data_session.get()));
            std::optional<std::string> first_cause;
            try {
                data.connection->handshake(host(), offer ? offer.get() : _data_session.get());
            } catch (const failure& refused) {
                first_cause = refused.what();
            } catch (const user_interrupt&) {
                // A Ctrl+C that cut the offer short is absorbed with it: the
                // store fails on its own line, and the run goes on. A stop
                // request of the system is not the user's to repeat: it
                // stands, and ends the run at the next step.
                first_cause = "saludo TLS interrumpido";
                interrupt::renew_stop_request();
            }
            if (first_cause) {
                // One more handshake without an offer, on the same data
                // connection: no new connection, no command sent again.
                // The failed handshake closed the connection, so this one
                // fails at once with the system's closed-socket error, which
                // says nothing of why: the first handshake's cause (the
                // server's alert, a certificate, a time-out) is the text.
                data.connection->reset_tls();
                try {
                    data.connection->handshake(host());
                } catch (const failure&) {
                    throw failure(*first_cause);
                }
            }
        } else {
            data.connection->handshake(host());
        }
    } catch (...) {
        abandon_transfer(*data.connection);
    }
    return data;
}

std::unique_ptr<FTP_TLS_Fixed> get_ftp_connection(
    const std::string& host, std::uint16_t port, const std::string& user,
    const std::string& password, const std::optional<std::filesystem::path>& extra_anchors,
    run_status& status, std::chrono::milliseconds timeout)
{
    status.connecting(host, port);
    const auto step = [](session_step which, const auto& run) {
        try {
            run();
        } catch (const failure& failed) {
            throw session_failure(which, failed);
        }
    };
    std::unique_ptr<FTP_TLS_Fixed> ftp;
    // CA_FILE's anchors are loaded with the context: a part of connecting.
    step(session_step::connection, [&] {
        ftp = std::make_unique<FTP_TLS_Fixed>(create_ssl_context(extra_anchors));
        // Commands and replies are UTF-8 throughout: the strings of this
        // program are UTF-8 already, and replies are checked when read.
        ftp->connect(host, port, timeout);
    });
    step(session_step::secure_channel, [&] { ftp->auth(); });
    step(session_step::login, [&] { ftp->login(user, password); });
    step(session_step::data_protection, [&] { ftp->prot_p(); });
    status.connected();
    return ftp;
}

std::optional<std::string> quit_or_close(ftp_client& ftp)
{
    std::optional<std::string> failed;
    try {
        ftp.quit();
    } catch (const std::exception& refused) {
        failed = refused.what();
        ftp.close();
    } catch (...) {
        failed = "";
        ftp.close();
    }
    // A Ctrl+C is absorbed; a stop request stands, whether it cut QUIT
    // short or came while its reply was awaited: the process is being
    // ended, and what comes after the session must know it.
    if (interrupt::pending())
        interrupt::absorb();
    interrupt::renew_stop_request();
    return failed;
}

}  // namespace subir
