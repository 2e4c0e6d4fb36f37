#include "ftps/channel.h"

#include <algorithm>

#include <asio/connect.hpp>
#include <asio/ip/address.hpp>
#include <asio/read.hpp>
#include <asio/ssl/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "base/event_loop.h"
#include "base/failure.h"
#include "base/local_path.h"
#include "base/password_mask.h"
#include "ftps/certificate_failure.h"
#include "ftps/keep_alive.h"
#include "ftps/send_progress.h"
#include "ftps/tls_policy.h"

namespace subir {
namespace {

using clock = std::chrono::steady_clock;

std::string timed_out_text(std::string_view what)
{
    return "tiempo de espera agotado " + std::string(what);
}

// A write-only BIO that appends what OpenSSL writes to the std::string set
// as its data. Asio's own BIO holds one record, so writing through it costs
// a send per 16 KiB record; sealed here, many records leave in one send.
int append_write(BIO* bio, const char* data, int size)
{
    static_cast<std::string*>(BIO_get_data(bio))->append(data, static_cast<std::size_t>(size));
    return size;
}

long append_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int append_create(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* append_method()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "append");
        if (m != nullptr) {
            BIO_meth_set_write(m, append_write);
            BIO_meth_set_ctrl(m, append_ctrl);
            BIO_meth_set_create(m, append_create);
        }
        return m;
    }();
    return method;
}

// Puts `sink` in place of the connection's output BIO for its lifetime and
// gives the original back afterwards, exceptions included.
class output_swap {
public:
    output_swap(SSL* ssl, BIO* sink) : ssl_(ssl), original_(SSL_get_wbio(ssl))
    {
        // SSL_set0_wbio releases a reference to the BIO it replaces; the
        // one taken here keeps Asio's BIO alive until it is put back.
        BIO_up_ref(original_);
        SSL_set0_wbio(ssl_, sink);
    }
    ~output_swap() { SSL_set0_wbio(ssl_, original_); }
    output_swap(const output_swap&) = delete;
    output_swap& operator=(const output_swap&) = delete;

private:
    SSL* ssl_;
    BIO* original_;
};

}  // namespace

std::string describe_network_error(const std::error_code& ec, SSL* ssl)
{
    if (ec == asio::ssl::error::stream_truncated)
        return "SSL: EOF: la otra parte cerró la conexión sin el cierre TLS (close_notify)";
    if (ec.category() == asio::error::get_ssl_category()) {
        std::string text = ec.message();
        if (ssl != nullptr) {
            long verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK) {
                text += " (";
                text += X509_verify_cert_error_string(verify);
                text += ")";
            }
        }
        return "SSL: " + mask_password(text);
    }
    // The system's text as UTF-8: the narrow message is in the ANSI code
    // page on Windows and shows as mojibake in a UTF-8 console.
    return system_message(ec);
}

channel::channel(asio::ssl::context& tls, std::chrono::milliseconds timeout)
    : tls_(tls), timeout_(timeout), stream_(std::make_unique<tls_stream>(io_context(), tls))
{
}

channel::~channel() { close(); }

void channel::cap_deadline(clock::time_point limit)
{
    if (!deadline_cap_ || limit < *deadline_cap_)
        deadline_cap_ = limit;
}

void channel::run_until(const bool& done, clock::time_point deadline, std::string_view what,
                        interrupt_action interrupts, const std::function<void()>& cancel)
{
    run_until(done, moving_deadline{[deadline] { return deadline; }, std::chrono::hours(1)}, what,
              interrupts, cancel);
}

moving_deadline channel::progress_deadline()
{
    const auto start = clock::now();
    // Asked often enough that the time-out is not overrun by more than a
    // small part of it (a second at most).
    const auto recheck = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(timeout_ / 8),
                                    std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    const auto handle = static_cast<socket_handle>(socket().native_handle());
    struct watch {
        clock::time_point last_progress;
        std::optional<send_progress> seen;
    };
    auto state = std::make_shared<watch>(watch{start, read_send_progress(handle)});
    return moving_deadline{
        [this, state, handle, start] {
            const auto now = clock::now();
            if (state->seen && is_open()) {
                const std::optional<send_progress> reading = read_send_progress(handle);
                // Acknowledged bytes only count when they pass the most seen
                // (a count that steps back is no progress); the peer's
                // window counts when it changes at all: it shrinks as our
                // bytes reach the peer's system and grows as its program
                // reads them.
                if (reading && (reading->acknowledged > state->seen->acknowledged
                                || reading->window != state->seen->window)) {
                    state->last_progress = now;
                    state->seen->acknowledged =
                        std::max(state->seen->acknowledged, reading->acknowledged);
                    state->seen->window = reading->window;
                }
            }
            return progress_wait_deadline(start, state->last_progress, timeout_);
        },
        recheck};
}

void channel::run_until(const bool& done, const moving_deadline& deadline, std::string_view what,
                        interrupt_action interrupts, const std::function<void()>& cancel)
{
    const moving_deadline capped{[&] {
                                     const auto current = deadline.current();
                                     return deadline_cap_ && *deadline_cap_ < current
                                                ? *deadline_cap_
                                                : current;
                                 },
                                 deadline.recheck};
    const auto cut_short = [&](step_end end) {
        std::error_code ignored;
        if (cancel)
            cancel();
        else if (end == step_end::interrupted && interrupts == interrupt_action::cancel)
            socket().cancel(ignored);
        else
            close();
    };
    const step_end end = subir::run_until(
        done, capped, interrupts == interrupt_action::wait ? on_interrupt::wait
                                                         : on_interrupt::cut,
        cut_short);
    if (end == step_end::interrupted)
        interrupt::deliver();
    if (end == step_end::timed_out)
        throw failure(timed_out_text(what));
}

void channel::connect(const std::string& host, std::uint16_t port)
{
    // The system's resolver cannot be stopped once it has started: a
    // time-out or Ctrl+C abandons the resolution rather than waiting for
    // it, and its late answer lands in this shared state, unread.
    struct resolution {
        bool done = false;
        std::error_code error;
        asio::ip::tcp::resolver::results_type endpoints;
    };
    auto outcome = std::make_shared<resolution>();
    asio::ip::tcp::resolver resolver(io_context());
    resolver.async_resolve(host, std::to_string(port),
                           [outcome](const std::error_code& ec,
                                     asio::ip::tcp::resolver::results_type r) {
                               outcome->error = ec;
                               outcome->endpoints = std::move(r);
                               outcome->done = true;
                           });
    run_until(outcome->done, clock::now() + timeout_, "al resolver el nombre del servidor",
              interrupt_action::close, [&] {
                  resolver.cancel();
                  outcome->done = true;
              });
    if (outcome->error)
        throw failure(describe_network_error(outcome->error));
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const auto& entry : outcome->endpoints)
        endpoints.push_back(entry.endpoint());
    if (endpoints.empty())
        throw failure("el nombre no dio ninguna dirección");
    connect_first(attempt_order(std::move(endpoints)));
}

void channel::connect(const asio::ip::tcp::endpoint& endpoint) { connect_first({endpoint}); }

std::vector<asio::ip::tcp::endpoint> attempt_order(std::vector<asio::ip::tcp::endpoint> resolved)
{
    std::vector<asio::ip::tcp::endpoint> first_family;
    std::vector<asio::ip::tcp::endpoint> other_family;
    for (const auto& endpoint : resolved)
        (endpoint.protocol() == resolved.front().protocol() ? first_family : other_family)
            .push_back(endpoint);
    std::vector<asio::ip::tcp::endpoint> order;
    for (std::size_t i = 0; i < std::max(first_family.size(), other_family.size()); ++i) {
        if (i < first_family.size())
            order.push_back(first_family[i]);
        if (i < other_family.size())
            order.push_back(other_family[i]);
    }
    return order;
}

namespace {

// The attempts of one connect_first. Shared with their handlers: an attempt
// given up (a time-out, Ctrl+C, another attempt's win) may still complete
// later, in the run of another step, and finds its state there.
class connection_race : public std::enable_shared_from_this<connection_race> {
public:
    explicit connection_race(std::vector<asio::ip::tcp::endpoint> endpoints)
        : endpoints_(std::move(endpoints)), stagger_(io_context())
    {
    }

    void start_next()
    {
        if (done || attempts_.size() >= endpoints_.size())
            return;
        const std::size_t index = attempts_.size();
        attempts_.push_back(std::make_unique<asio::ip::tcp::socket>(io_context()));
        ++pending_;
        last_start = clock::now();
        auto self = shared_from_this();
        attempts_.back()->async_connect(
            endpoints_[index], [self, index](const std::error_code& ec) { self->ended(index, ec); });
        if (attempts_.size() < endpoints_.size()) {
            stagger_.expires_after(connection_attempt_delay);
            stagger_.async_wait([self](const std::error_code& ec) {
                if (!ec)
                    self->start_next();
            });
        }
    }

    // Closes every attempt still open; the race is over.
    void give_up() noexcept
    {
        done = true;
        stagger_.cancel();
        std::error_code ignored;
        for (auto& attempt : attempts_)
            attempt->close(ignored);
    }

    bool done = false;  // a winner, every attempt failed, or given up
    std::optional<asio::ip::tcp::socket> winner;
    std::error_code last_error;
    clock::time_point last_start = clock::now();

private:
    void ended(std::size_t index, const std::error_code& ec)
    {
        --pending_;
        if (done)
            return;
        if (!ec) {
            winner.emplace(std::move(*attempts_[index]));
            give_up();
            return;
        }
        last_error = ec;
        std::error_code ignored;
        attempts_[index]->close(ignored);
        if (attempts_.size() < endpoints_.size())
            start_next();  // at once: its delay was for an attempt still pending
        else if (pending_ == 0)
            done = true;
    }

    std::vector<asio::ip::tcp::endpoint> endpoints_;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> attempts_;
    asio::steady_timer stagger_;
    std::size_t pending_ = 0;
};

}  // namespace

void channel::connect_first(const std::vector<asio::ip::tcp::endpoint>& endpoints)
{
    // The stream made with the channel serves its first connection; each
    // one costs an SSL object and buffers that are zeroed when made.
    if (used_) {
        close();
        stream_ = std::make_unique<tls_stream>(io_context(), tls_);
    }
    used_ = true;
    secure_ = false;
    auto race = std::make_shared<connection_race>(endpoints);
    race->start_next();
    run_until(race->done,
              moving_deadline{[this, race] { return race->last_start + timeout_; },
                              connection_attempt_delay},
              "al conectar con el servidor", interrupt_action::close, [race] { race->give_up(); });
    if (!race->winner)
        throw failure(describe_network_error(race->last_error));
    socket() = std::move(*race->winner);
    std::error_code ignored;
    socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    // Without a view of the peer's progress, the wait after the last write
    // can only be kept short by keeping little unsent.
    if (!read_send_progress(static_cast<socket_handle>(socket().native_handle())))
        socket().set_option(asio::socket_base::send_buffer_size(unreported_send_buffer), ignored);
    enable_keep_alive(socket());
}

void channel::handshake(const std::string& host, SSL_SESSION* offer)
{
    SSL* native = ssl();
    try {
        set_peer_name(native, host);
        if (offer != nullptr && SSL_set_session(native, offer) != 1)
            throw failure("SSL: la sesión TLS guardada no se pudo ofrecer para reanudarla");
    } catch (...) {
        // As a failed handshake: the connection is not used any further.
        close();
        throw;
    }

    bool done = false;
    std::error_code result;
    stream_->async_handshake(asio::ssl::stream_base::client, [&](const std::error_code& ec) {
        result = ec;
        done = true;
    });
    run_until(done, clock::now() + timeout_, "en el saludo TLS", interrupt_action::close);
    if (result) {
        std::string text = result == asio::error::eof
                               ? "SSL: EOF: la otra parte cerró la conexión durante el saludo TLS"
                               : describe_network_error(result, native);
        const long verify = SSL_get_verify_result(native);
        if (result != asio::error::eof && verify != X509_V_OK) {
            certificate_facts facts = facts_of_peer(native, host);
            close();
            throw certificate_failure(text, problem_of_verify_result(verify), std::move(facts));
        }
        close();
        throw failure(text);
    }
    secure_ = true;
}

std::size_t channel::read_some(char* data, std::size_t size,
                               std::optional<clock::time_point> deadline)
{
    bool done = false;
    std::error_code result;
    std::size_t count = 0;
    auto handler = [&](const std::error_code& ec, std::size_t n) {
        result = ec;
        count = n;
        done = true;
    };
    if (secure_)
        stream_->async_read_some(asio::buffer(data, size), handler);
    else
        socket().async_read_some(asio::buffer(data, size), handler);
    try {
        run_until(done, deadline.value_or(clock::now() + timeout_),
                  "al leer la respuesta del servidor", interrupt_action::cancel);
    } catch (const user_interrupt&) {
        // The read may have completed before the cancel reached it: its
        // bytes are off the socket and nowhere else, so they are handed
        // over, and the interrupt is left for the next step to take.
        if (!result && count > 0) {
            interrupt::request();
            return count;
        }
        throw;
    }
    if (result == asio::error::eof || result == asio::ssl::error::stream_truncated)
        return 0;
    if (result)
        throw failure(describe_network_error(result, secure_ ? ssl() : nullptr));
    return count;
}

bool channel::has_arrived_input()
{
    if (!is_open())
        return false;
    if (secure_) {
        SSL* native = ssl();
        // The read side of Asio's BIO pair holds what came off the socket
        // but OpenSSL has not taken yet.
        if (SSL_has_pending(native) == 1 || BIO_ctrl_pending(SSL_get_rbio(native)) > 0)
            return true;
    }
    std::error_code ec;
    const std::size_t on_socket = socket().available(ec);
    return !ec && on_socket > 0;
}

void channel::write_all(std::string_view bytes)
{
    if (!secure_) {
        send(bytes, false);
        return;
    }
    const std::size_t sealed_count = seal(bytes);
    if (!sealed_.empty())
        send(sealed_, false);
    // Whatever OpenSSL would not seal without reading first (a server's
    // renegotiation) goes through Asio's stream, which can read.
    if (sealed_count < bytes.size())
        send(bytes.substr(sealed_count), true);
}

std::size_t channel::seal(std::string_view bytes)
{
    sealed_.clear();
    // Room for every record's header, nonce, tag or padding at once: grown
    // by doubling instead, it would hold the old and the new copy a moment.
    sealed_.reserve(bytes.size() + (bytes.size() / 16384 + 1) * 128);
    const BIO_METHOD* method = append_method();
    BIO* sink = method != nullptr ? BIO_new(method) : nullptr;
    if (sink == nullptr)
        return 0;
    BIO_set_data(sink, &sealed_);
    SSL* native = ssl();
    output_swap swap(native, sink);
    std::size_t count = 0;
    while (count < bytes.size()) {
        std::size_t written = 0;
        ERR_clear_error();
        if (SSL_write_ex(native, bytes.data() + count, bytes.size() - count, &written) == 1) {
            count += written;
            continue;
        }
        // OpenSSL's own reason fails the write here; anything else (the
        // wish to read first) is left to Asio's stream, which reports it.
        const unsigned long code = ERR_get_error();
        if (code == 0)
            break;
        throw failure(describe_network_error(
            std::error_code(static_cast<int>(code), asio::error::get_ssl_category()), native));
    }
    return count;
}

void channel::send(std::string_view bytes, bool through_tls)
{
    bool done = false;
    std::error_code result;
    auto handler = [&](const std::error_code& ec, std::size_t) {
        result = ec;
        done = true;
    };
    if (through_tls)
        asio::async_write(*stream_, asio::buffer(bytes.data(), bytes.size()), handler);
    else
        asio::async_write(socket(), asio::buffer(bytes.data(), bytes.size()), handler);
    run_until(done, progress_deadline(), "al enviar datos al servidor",
              control_role_ ? interrupt_action::wait : interrupt_action::close);
    if (result)
        throw failure(describe_network_error(result, secure_ ? ssl() : nullptr));
}

void channel::tls_close()
{
    // Our close_notify leaves with the end of our half of the TCP stream
    // (FIN) behind it. Several servers write a transfer's final reply
    // only once they have seen the data connection end; sent after the
    // server's close_notify had arrived, the FIN cost a round trip per
    // file. Nothing of ours can follow a close_notify anyway, and the
    // server's close_notify is still awaited below.
    send_close_notify();
    bool done = false;
    std::error_code result;
    stream_->async_shutdown([&](const std::error_code& ec) {
        result = ec;
        done = true;
    });
    // The server's close_notify comes behind the last of our bytes it
    // reads: the wait lasts while the line still carries them.
    run_until(done, progress_deadline(), "al esperar el cierre TLS del servidor",
              interrupt_action::close);
    if (result == asio::error::eof)
        throw failure("SSL: EOF: la otra parte cerró la conexión sin el cierre TLS (close_notify)");
    if (result)
        throw failure(describe_network_error(result, ssl()));
}

void channel::send_close_notify()
{
    sealed_.clear();
    const BIO_METHOD* method = append_method();
    BIO* sink = method != nullptr ? BIO_new(method) : nullptr;
    if (sink == nullptr)
        return;  // the shutdown below sends it, only without the FIN
    BIO_set_data(sink, &sealed_);
    SSL* native = ssl();
    {
        output_swap swap(native, sink);
        ERR_clear_error();
        // 0: ours is sealed, the peer's is still to be read (by the
        // shutdown that follows); 1: the peer's had come already. Below
        // 0 nothing was sealed, and the shutdown that follows reports why.
        if (SSL_shutdown(native) < 0) {
            ERR_clear_error();
            sealed_.clear();
            return;
        }
    }
    send(sealed_, false);
    end_sending();
}

void channel::end_sending()
{
    std::error_code ignored;
    socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void channel::reset_tls()
{
    asio::ip::tcp::socket plain = std::move(socket());
    stream_ = std::make_unique<tls_stream>(std::move(plain), tls_);
    secure_ = false;
}

void channel::close() noexcept
{
    if (!stream_)
        return;
    std::error_code ignored;
    socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
}

bool channel::is_open() const { return stream_ && stream_->next_layer().is_open(); }

asio::ip::tcp::endpoint channel::remote_endpoint() const
{
    std::error_code ec;
    auto endpoint = stream_->next_layer().remote_endpoint(ec);
    if (ec)
        throw failure(describe_network_error(ec));
    return endpoint;
}

}  // namespace subir
