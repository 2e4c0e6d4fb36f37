// FTP client session (RFC 959), passive mode only.
//
// Replies are read strictly in order. When a step leaves a reply of the
// server unread (a store that failed after its transfer command was
// accepted, a wait for a reply cut short by Ctrl+C), the session counts it
// as owed and reads it, and sets it aside, before its next command goes
// out, so that no later command ever takes another's reply (QUIT behind
// a command sent without waiting goes out first, its reply read after
// that command's: still in order). Replies the
// server sent unasked (a command answered twice, a late notice) that have
// arrived by then are dropped there too, without waiting for any.
#pragma once

#include <chrono>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/ssl/context.hpp>

#include "base/failure.h"
#include "ftps/channel.h"
#include "ftps/reply_parser.h"

namespace subir {

inline constexpr std::chrono::milliseconds default_timeout{30'000};

// After a transfer's data, the preliminary replies (1xx) that may come
// before its final reply: at most this many, all within one time-out. A
// server that sends nothing else would otherwise hold the run for ever,
// each reply arriving well within the time-out.
inline constexpr int preliminary_reply_limit = 8;

// A listing read and thrown away (the check's LIST) ends after this many
// bytes, or after listing_time_outs time-outs in all, whichever comes
// first: 100,000 entries of long names fit, a stream that never ends does
// not, and a server that sends a byte a second cannot hold the check.
inline constexpr std::uint64_t listing_byte_limit = 64ull * 1024 * 1024;
inline constexpr int listing_time_outs = 4;

// On the way out after Ctrl+C or a stop request, what is left of the
// session (the owed reply, the CWD back, QUIT) gets this long in all: time
// for a server to notice the cut data connection and answer for it, and
// short of the 5 s after which Windows ends a process whose console closed.
inline constexpr std::chrono::milliseconds wind_down_limit{4'000};

// The data connection of a transfer failed (a TLS error, a cut, a
// time-out) after the server had accepted the transfer command: the bytes
// may all have arrived, and the server's own verdict on the transfer is
// still owed on the control connection.
class data_connection_failure : public failure {
public:
    using failure::failure;
};

// The server refused a step: its reply, of a class the step does not
// accept, is the text (escaped, see printable_reply); its three-digit code,
// taken from the reply as it came, is kept beside it.
class reply_failure : public failure {
public:
    explicit reply_failure(const ftp_reply& reply)
        : failure(printable_reply(reply.text)), code_(reply.text.substr(0, 3))
    {
    }
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

// A data connection as the data-connection step hands it over.
struct data_connection {
    std::unique_ptr<channel> connection;
    std::optional<std::uint64_t> announced_size;  // from "150 ... (n bytes)"
};

class ftp_client {
public:
    explicit ftp_client(asio::ssl::context context);
    virtual ~ftp_client();
    ftp_client(const ftp_client&) = delete;
    ftp_client& operator=(const ftp_client&) = delete;

    // Opens the control connection and reads the greeting (class 1-3).
    // `host` stays the name of every later TLS handshake, `timeout` bounds
    // every later blocking step.
    void connect(const std::string& host, std::uint16_t port,
                 std::chrono::milliseconds timeout = default_timeout);

    // USER, then PASS on a 3xx reply, then "ACCT " on another 3xx reply.
    virtual void login(const std::string& user, const std::string& password);

    std::string pwd();
    void cwd(const std::string& name);
    // CWD `name`, its reply not waited for: it is read, and set aside
    // whatever it says, behind the next command. For a change of folder
    // whose outcome no later step depends on (the way back after the
    // upload), so that it costs no round trip of its own before QUIT.
    void cwd_without_waiting(const std::string& name);
    void mkd(const std::string& name);
    std::optional<std::uint64_t> size(const std::string& name);

    // TYPE I, the data-connection step, the bytes of `source` in blocks of
    // `block_size`, the TLS close (on a protected connection), the final
    // reply. A `command` holding CR or LF fails before anything is sent.
    void storbinary(const std::string& command, std::istream& source,
                    std::size_t block_size = 8192);

    // The data-connection step with `command` (LIST, NLST, MLSD), the data
    // read to its end and thrown away, the final reply. Each read is bounded
    // by the time-out, the whole data by listing_byte_limit and
    // listing_time_outs: past either the data connection is closed and the
    // step fails, the server's final reply still owed. Tells what came and
    // whether the data connection resumed a TLS session, which the caller
    // may not otherwise learn: the connection is gone when this returns.
    struct discarded_transfer {
        std::uint64_t bytes = 0;
        bool session_resumed = false;
    };
    discarded_transfer retrieve_and_discard(const std::string& command);

    // QUIT, then close(). When QUIT fails the connection stays open. When
    // the only replies still owed are those of commands sent without
    // waiting, QUIT goes out at once and they are read before its own.
    void quit();

    // Closes the control connection without a word. Idempotent.
    void close() noexcept;

    // From now on the session's steps end within `limit` of this call in
    // all: after Ctrl+C or a stop request, the way out must not wait out a
    // time-out for a server that has stopped answering.
    void wind_down(std::chrono::milliseconds limit = wind_down_limit);

    // The first failure of the control connection itself once it is lost
    // (empty text: the server closed it); nothing while it stands.
    const std::optional<std::string>& connection_lost() const { return broken_; }

    // The data-connection step: PASV (EPSV over IPv6), the TCP connection
    // to the control peer's address, "REST {rest}" when given, then
    // `command`, whose last reply must be of class 1. A `command` holding
    // CR or LF fails before PASV.
    virtual data_connection ntransfercmd(const std::string& command,
                                         std::optional<std::uint64_t> rest = std::nullopt);

    // Reads and sets aside the replies the server still owes; returns the
    // last final one (after a failed transfer, the server's verdict on
    // it), empty when nothing was owed.
    std::optional<ftp_reply> settle_owed_replies();

protected:
    ftp_reply sendcmd(std::string_view command);  // accepts class 1-3
    ftp_reply voidcmd(std::string_view command);  // accepts class 2 only
    void putcmd(std::string_view command);
    ftp_reply getresp();      // fails on class 4, 5 or anything else
    ftp_reply read_reply();   // any reply that keeps the stream in step
    // The first reply that is not preliminary (1xx), passing over at most
    // preliminary_reply_limit of those, all within one time-out; past
    // either the control connection counts as lost.
    ftp_reply final_reply();
    // A reply the server will send that no step is waiting for.
    void expect_final_reply() { ++owed_replies_; }
    void take_transfer_verdict();
    // Inside a handler only: gives up the transfer whose data connection is
    // `data`. The connection is closed, the server's final reply on it is
    // counted as owed, and the failure being handled goes on to the caller.
    [[noreturn]] void abandon_transfer(channel& data);
    bool has_unread_input() const { return !inbox_.empty(); }

    channel& control();
    const std::string& host() const { return host_; }
    std::unique_ptr<channel> open_channel();

private:
    asio::ssl::context context_;
    std::unique_ptr<channel> control_;
    std::string host_;
    std::chrono::milliseconds timeout_ = default_timeout;
    std::string inbox_;  // bytes read from the control connection, not yet parsed
    reply_parser parser_;
    int owed_replies_ = 0;
    // How many of the owed replies answer commands sent without waiting
    // (cwd_without_waiting), which nothing needs before QUIT goes out.
    int sent_ahead_ = 0;
    // The first failure of the control connection itself; every later
    // step fails at once with it.
    std::optional<std::string> broken_;

    [[noreturn]] void break_connection(const std::string& text);
    // What every step after the loss fails with: the loss and its cause.
    [[noreturn]] void fail_lost() const;
    // One reply, read within `deadline`. With `arrived_only`, nothing when
    // no reply has begun to arrive: nothing is waited for then; a reply
    // that has begun is read to its end.
    std::optional<ftp_reply> next_reply(std::chrono::steady_clock::time_point deadline,
                                        bool arrived_only);
    void drop_unasked_replies();
    // The command's line written as it stands, nothing read first.
    void write_command(std::string_view command);
};

}  // namespace subir
