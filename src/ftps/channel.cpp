#include "ftps/channel.h"

#include <asio/connect.hpp>
#include <asio/ip/address.hpp>
#include <asio/read.hpp>
#include <asio/ssl/error.hpp>
#include <asio/write.hpp>
#include <openssl/x509v3.h>

#include "ftps/failure.h"
#include "ftps/interrupt.h"
#include "ftps/keep_alive.h"
#include "ftps/tls_policy.h"

namespace subir {
namespace {

using clock = std::chrono::steady_clock;

std::string timed_out_text(std::string_view what)
{
    return "tiempo de espera agotado " + std::string(what);
}

}  // namespace

std::string describe_network_error(const std::error_code& ec, SSL* ssl)
{
    if (ec == asio::ssl::error::stream_truncated)
        return "SSL: EOF: la otra parte cerró la conexión sin el cierre TLS (close_notify)";
    if (ec.category() == asio::error::get_ssl_category()) {
        std::string text = "SSL: " + ec.message();
        if (ssl != nullptr) {
            long verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK) {
                text += " (";
                text += X509_verify_cert_error_string(verify);
                text += ")";
            }
        }
        return text;
    }
    return ec.message();
}

channel::channel(asio::ssl::context& tls, std::chrono::milliseconds timeout)
    : tls_(tls), timeout_(timeout), stream_(std::make_unique<tls_stream>(io_context(), tls))
{
}

channel::~channel() { close(); }

void channel::run_until(const bool& done, clock::time_point deadline, std::string_view what,
                        const std::function<void()>& cancel)
{
    auto& io = io_context();
    io.restart();
    last_cut_ = cut::none;
    while (!done) {
        if (interrupt_policy_ != on_interrupt::wait && interrupt::raised()) {
            last_cut_ = cut::interrupted;
            break;
        }
        if (clock::now() >= deadline) {
            last_cut_ = cut::timed_out;
            break;
        }
        io.run_one_until(deadline);
    }
    if (last_cut_ == cut::none)
        return;

    // Cut the step short and let its handler run, so nothing of it is
    // left behind in the io_context.
    std::error_code ignored;
    if (cancel)
        cancel();
    else if (last_cut_ == cut::interrupted && interrupt_policy_ == on_interrupt::cancel)
        socket().cancel(ignored);
    else
        close();
    while (!done)
        io.run_one();

    if (last_cut_ == cut::interrupted) {
        interrupt::clear();
        throw user_interrupt{};
    }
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
              [&] {
                  resolver.cancel();
                  outcome->done = true;
              });
    if (outcome->error)
        throw failure(describe_network_error(outcome->error));
    const auto endpoints = outcome->endpoints;

    std::string last_error = "el nombre no dio ninguna dirección";
    for (const auto& entry : endpoints) {
        try {
            connect(entry.endpoint());
            return;
        } catch (const failure& attempt) {
            last_error = attempt.what();
        }
    }
    throw failure(last_error);
}

void channel::connect(const asio::ip::tcp::endpoint& endpoint)
{
    close();
    stream_ = std::make_unique<tls_stream>(io_context(), tls_);
    secure_ = false;
    bool done = false;
    std::error_code result;
    socket().async_connect(endpoint, [&](const std::error_code& ec) {
        result = ec;
        done = true;
    });
    run_until(done, clock::now() + timeout_, "al conectar con el servidor");
    if (result) {
        close();
        throw failure(describe_network_error(result));
    }
    std::error_code ignored;
    socket().set_option(asio::ip::tcp::no_delay(true), ignored);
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
    run_until(done, clock::now() + timeout_, "en el saludo TLS");
    if (result) {
        std::string text = result == asio::error::eof
                               ? "SSL: EOF: la otra parte cerró la conexión durante el saludo TLS"
                               : describe_network_error(result, native);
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
    interrupt_policy_ = on_interrupt::cancel;
    try {
        run_until(done, deadline.value_or(clock::now() + timeout_),
                  "al leer la respuesta del servidor");
    } catch (...) {
        interrupt_policy_ = on_interrupt::close;
        throw;
    }
    interrupt_policy_ = on_interrupt::close;
    if (result == asio::error::eof || result == asio::ssl::error::stream_truncated)
        return 0;
    if (result)
        throw failure(describe_network_error(result, secure_ ? ssl() : nullptr));
    return count;
}

void channel::write_all(std::string_view bytes)
{
    bool done = false;
    std::error_code result;
    auto handler = [&](const std::error_code& ec, std::size_t) {
        result = ec;
        done = true;
    };
    if (secure_)
        asio::async_write(*stream_, asio::buffer(bytes.data(), bytes.size()), handler);
    else
        asio::async_write(socket(), asio::buffer(bytes.data(), bytes.size()), handler);
    if (control_role_)
        interrupt_policy_ = on_interrupt::wait;
    try {
        run_until(done, clock::now() + timeout_, "al enviar datos al servidor");
    } catch (...) {
        interrupt_policy_ = on_interrupt::close;
        throw;
    }
    interrupt_policy_ = on_interrupt::close;
    if (result)
        throw failure(describe_network_error(result, secure_ ? ssl() : nullptr));
}

void channel::tls_close()
{
    bool done = false;
    std::error_code result;
    stream_->async_shutdown([&](const std::error_code& ec) {
        result = ec;
        done = true;
    });
    run_until(done, clock::now() + timeout_, "al esperar el cierre TLS del servidor");
    if (result == asio::error::eof)
        throw failure("SSL: EOF: la otra parte cerró la conexión sin el cierre TLS (close_notify)");
    if (result)
        throw failure(describe_network_error(result, ssl()));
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
