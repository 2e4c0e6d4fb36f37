// One TCP connection, in the clear or inside TLS, whose every blocking
// step is bounded by a time-out and can be cut short by Ctrl+C.
//
// All waiting happens in run_until() of the event loop: it runs the
// program's io_context until the step's handler has fired, the deadline has
// passed (the socket is closed and a time-out failure is thrown) or an
// interrupt is pending (the step is cut short and user_interrupt is
// thrown). There is no other blocking call in the network code.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <openssl/ssl.h>

#include "base/event_loop.h"

namespace subir {

struct ssl_session_free {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using ssl_session_ptr = std::unique_ptr<SSL_SESSION, ssl_session_free>;

// A wait whose end depends on bytes already handed to the system (a send
// that waits for room, the wait for the peer's TLS close after the last
// send) ends once the time-out has passed without the peer taking any of
// them, as the system reports it (send_progress.h): on a slow line the
// system may hold minutes of it after the last send returned. In all such
// a wait lasts this many time-outs at most (10 minutes at 30 s), so that
// a peer that takes a byte now and then cannot hold it for ever.
inline constexpr int progress_wait_time_outs = 20;

// Staggered connection attempts (RFC 8305): when a name has several
// addresses, the next is tried this long after the one before it began,
// or as soon as that one fails, while the ones begun go on; the first TCP
// handshake to finish wins and the others are closed. A dead first address
// costs this delay instead of a whole time-out. The step ends at the
// time-out counted from the last attempt's start.
inline constexpr std::chrono::milliseconds connection_attempt_delay{250};

// The addresses in the order they are tried: the resolver's, with the two
// families taking turns from the resolver's first one on (RFC 8305,
// section 4), so that a family whose addresses are all dead costs one
// delay, not one for each of them.
std::vector<asio::ip::tcp::endpoint> attempt_order(std::vector<asio::ip::tcp::endpoint> resolved);

// Where such a wait that began at `start` ends, the peer's last progress
// seen at `last_progress`.
inline std::chrono::steady_clock::time_point progress_wait_deadline(
    std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point last_progress,
    std::chrono::milliseconds timeout)
{
    return std::min(last_progress + timeout, start + timeout * progress_wait_time_outs);
}

class channel {
public:
    channel(asio::ssl::context& tls, std::chrono::milliseconds timeout);
    ~channel();
    channel(const channel&) = delete;
    channel& operator=(const channel&) = delete;

    // Connects to host:port through the first of its addresses to answer
    // (see connect_first); the failure of the attempt that ended last is
    // reported.
    void connect(const std::string& host, std::uint16_t port);
    void connect(const asio::ip::tcp::endpoint& endpoint);

    // TLS client handshake: SNI (DNS names only) and the certificate check
    // against `host`; offers `offer` for resumption when given. A failed
    // handshake closes the connection.
    void handshake(const std::string& host, SSL_SESSION* offer = nullptr);

    // Up to `size` bytes; 0 means the peer ended the stream, with or
    // without a TLS close. A Ctrl+C while waiting cancels the read but
    // leaves the connection open. Bounded by the time-out, or by
    // `deadline` when given (a step made of several reads).
    std::size_t read_some(char* data, std::size_t size,
                          std::optional<std::chrono::steady_clock::time_point> deadline = {});
    // Whether bytes of the peer are here already: in OpenSSL's buffers
    // (decrypted or not), or readable on the socket. Never waits.
    bool has_arrived_input();
    // On a TLS connection the bytes are sealed into records first and the
    // records go out together, several to one send.
    void write_all(std::string_view bytes);

    // Sends close_notify and waits for the peer's. A peer that ends the
    // connection without its close_notify gives a failure naming SSL and EOF.
    void tls_close();

    // Ends our half of the TCP stream (FIN) and keeps the socket, so that
    // the peer's own FIN is still acknowledged when it comes.
    void end_sending();

    // Drops the TLS state and starts a new one on the same socket (open
    // or not), for a second handshake on a data connection.
    void reset_tls();

    // Closes at once, without a TLS close. Safe to call more than once.
    void close() noexcept;

    bool is_open() const;
    bool secure() const { return secure_; }
    SSL* ssl() { return stream_->native_handle(); }
    asio::ip::tcp::endpoint remote_endpoint() const;
    // For reading the socket's options back.
    asio::ip::tcp::socket::native_handle_type native_socket() { return socket().native_handle(); }

    // The control connection: a Ctrl+C never cuts a command line in half
    // (it is taken at the next read instead), and a read it cuts short
    // leaves the connection usable, so the session can still go back to
    // its directory and say QUIT.
    void set_control_role() { control_role_ = true; }

    // From now on no step waits past `limit`, whatever its own time-out:
    // for the way out after a stop request. Only ever brought nearer.
    void cap_deadline(std::chrono::steady_clock::time_point limit);

private:
    using tls_stream = asio::ssl::stream<asio::ip::tcp::socket>;

    asio::ip::tcp::socket& socket() { return stream_->next_layer(); }
    // What a Ctrl+C does to the step that is waiting: closes the
    // connection, cancels the step and leaves the connection open, or waits
    // for the step's end.
    enum class interrupt_action { close, cancel, wait };

    // Waits for `done`; a time-out closes the connection and fails naming
    // `what`. `cancel` cuts a step that is not an operation of the socket
    // itself.
    void run_until(const bool& done, std::chrono::steady_clock::time_point deadline,
                   std::string_view what, interrupt_action interrupts,
                   const std::function<void()>& cancel = {});
    void run_until(const bool& done, const moving_deadline& deadline, std::string_view what,
                   interrupt_action interrupts, const std::function<void()>& cancel = {});
    // The deadline of a wait that begins now and depends on bytes in
    // flight: the time-out from the last progress of the peer seen, within
    // progress_wait_time_outs time-outs from now.
    moving_deadline progress_deadline();
    [[noreturn]] void throw_tls_error(const std::error_code& ec, std::string_view what);
    // Connects through the first of `endpoints` to answer (staggered
    // attempts, in their order).
    void connect_first(const std::vector<asio::ip::tcp::endpoint>& endpoints);
    // Seals as much of `bytes` as OpenSSL takes without reading into
    // sealed_; returns how many bytes that was.
    std::size_t seal(std::string_view bytes);
    void send(std::string_view bytes, bool through_tls);
    // Our close_notify, then the end of our sending half (FIN).
    void send_close_notify();

    asio::ssl::context& tls_;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<tls_stream> stream_;
    bool secure_ = false;
    bool used_ = false;  // whether stream_ has been connected
    bool control_role_ = false;
    std::optional<std::chrono::steady_clock::time_point> deadline_cap_;
    std::string sealed_;  // TLS records waiting for one send
};

// The error text of a socket or TLS failure: the system's message (UTF-8),
// or "SSL: ..." with OpenSSL's reason and the certificate check's verdict.
// A TLS connection that ends without close_notify reads "SSL: EOF: ...":
// the outcome rule of a store looks for those two words.
std::string describe_network_error(const std::error_code& ec, SSL* ssl = nullptr);

}  // namespace subir
