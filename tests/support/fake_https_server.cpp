/*
 * Accepts loopback connections and answers one request on each, over TLS or plain TCP as the
 * options choose. A connection goes from accept through the optional handshake to reading the
 * request head, picking an answer, writing it and waiting for the client to leave. All of these
 * steps are asynchronous handlers on a single background thread, so they need no lock among
 * themselves. What the test's thread reads back while the server runs, the heads and the two
 * counts, is shared under one mutex.
 */
#include "fake_https_server.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/ssl.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include "fake_ftps_server.h"

namespace subir::testing {
namespace {

using tcp = asio::ip::tcp;
using tls_stream = asio::ssl::stream<tcp::socket>;

}  // namespace

struct fake_https_server::state {
    // Binding to port 0 lets the system pick a free port, which is then read back from the
    // acceptor.
    explicit state(fake_https_options opts)
        : options(std::move(opts)), tls(asio::ssl::context::tls_server),
          acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
          port(acceptor.local_endpoint().port())
    {
        const std::string stem = (certs_dir() / options.certificate).string();
        tls.use_certificate_chain_file(stem + ".pem");
        tls.use_private_key_file(stem + ".key", asio::ssl::context::pem);
        // The first accept is queued before the thread starts: with no work pending, io.run()
        // would return at once and nothing would be served.
        accept();
        thread = std::thread([this] { io.run(); });
    }

    ~state()
    {
        // An accept is normally always pending, so run() would not return by itself. The join
        // comes before any member is destroyed, since handlers use them all.
        io.stop();
        thread.join();
    }

    // One connection: its own stream, kept alive by the handlers.
    struct session : std::enable_shared_from_this<session> {
        // The TLS stream is built for plain HTTP too; its next_layer() is then the bare socket
        // that gets read and written.
        session(state& server, tcp::socket socket)
            : server(server), stream(std::move(socket), server.tls)
        {
        }

        // Needs a session already owned by a shared_ptr, because the handlers take
        // shared_from_this() to keep it alive.
        void start()
        {
            if (!server.options.tls) {
                read_head();
                return;
            }
            stream.async_handshake(asio::ssl::stream_base::server,
                                   [self = shared_from_this()](const std::error_code& ec) {
                                       if (ec)
                                           return;
                                       {
                                           std::lock_guard lock(self->server.mutex);
                                           ++self->server.handshakes;
                                       }
                                       self->read_head();
                                   });
        }

        template <typename Handler>
        void read_until_blank_line(Handler handler)
        {
            if (server.options.tls)
                asio::async_read_until(stream, buffer, "\r\n\r\n", handler);
            else
                asio::async_read_until(stream.next_layer(), buffer, "\r\n\r\n", handler);
        }

        void read_head()
        {
            read_until_blank_line([self = shared_from_this()](const std::error_code& ec,
                                                              std::size_t size) {
                if (ec)
                    return;
                // `size` counts up to and including the blank line, so "GET / HTTP/1.1" followed
                // by two CR LF gives 18. The buffer may hold bytes beyond that, which stay out of
                // the head.
                std::string head(asio::buffers_begin(self->buffer.data()),
                                 asio::buffers_begin(self->buffer.data()) + size);
                self->buffer.consume(size);
                http_answer answer;
                {
                    std::lock_guard lock(self->server.mutex);
                    const auto& answers = self->server.options.answers;
                    // The number of heads so far is this request's index, so the answer is picked
                    // before the push. With two answers, requests 0, 1 and 2 get answers 0, 1 and
                    // 1. `answers` must hold at least one entry.
                    answer = answers[std::min(self->server.heads.size(), answers.size() - 1)];
                    self->server.heads.push_back(head);
                }
                if (answer.silent) {
                    self->wait_for_close();
                    return;
                }
                // Kept in the session because an asynchronous write does not copy its bytes: they
                // must outlive this handler.
                self->reply = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason +
                              "\r\n" + answer.headers +
                              "Content-Length: 0\r\nConnection: close\r\n\r\n";
                if (answer.byte_interval.count() > 0) {
                    self->trickle(0, answer.byte_interval);
                    return;
                }
                // A failed write is not treated apart: the read that follows fails as well and
                // lets the session go.
                self->write(asio::buffer(self->reply), [self](const std::error_code&, std::size_t) {
                    self->wait_for_close();
                });
            });
        }

        template <typename Handler>
        void write(asio::const_buffer bytes, Handler handler)
        {
            if (server.options.tls)
                asio::async_write(stream, bytes, handler);
            else
                asio::async_write(stream.next_layer(), bytes, handler);
        }

        // The reply from its byte `at` on, one byte each `interval`.
        void trickle(std::size_t at, std::chrono::milliseconds interval)
        {
            if (at == reply.size()) {
                wait_for_close();
                return;
            }
            write(asio::buffer(reply.data() + at, 1),
                  [self = shared_from_this(), at, interval](const std::error_code& ec,
                                                            std::size_t) {
                      if (ec)
                          return;
                      // The next byte is started only after this write and the pause are both
                      // over, so two writes never overlap on the stream.
                      self->timer.expires_after(interval);
                      self->timer.async_wait([self, at, interval](const std::error_code& ec) {
                          if (!ec)
                              self->trickle(at + 1, interval);
                      });
                  });
        }

        // Until the client goes (or the server stops).
        void wait_for_close()
        {
            // The empty handler's work is to hold `self`: while the read is pending the socket
            // stays open. Once it ends, by an error or a full sink, the last reference goes and
            // the socket closes.
            const auto done = [self = shared_from_this()](const std::error_code&, std::size_t) {};
            if (server.options.tls)
                asio::async_read(stream, asio::buffer(sink), done);
            else
                asio::async_read(stream.next_layer(), asio::buffer(sink), done);
        }

        state& server;
        tls_stream stream;
        asio::streambuf buffer;
        std::string reply;
        // Takes its executor from `stream`, so it must be declared after it.
        asio::steady_timer timer{stream.get_executor()};
        char sink[256];
    };

    void accept()
    {
        // Each accept queues the next one, so connections can overlap. An error ends the chain.
        acceptor.async_accept([this](const std::error_code& ec, tcp::socket socket) {
            if (ec)
                return;
            {
                std::lock_guard lock(mutex);
                ++connections;
            }
            // No list of sessions is kept: the pending handlers own this one after start()
            // returns.
            std::make_shared<session>(*this, std::move(socket))->start();
            accept();
        });
    }

    fake_https_options options;
    // Before the io_context: the sessions its pending handlers hold go with
    // it, and their streams use this context.
    asio::ssl::context tls;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::uint16_t port;
    std::thread thread;
    // Guards `heads`, `connections` and `handshakes`; the options and the port do not change once
    // the thread runs.
    mutable std::mutex mutex;
    std::vector<std::string> heads;
    int connections = 0;
    int handshakes = 0;
};

fake_https_server::fake_https_server(fake_https_options options)
    : state_(std::make_unique<state>(std::move(options)))
{
}

// Defined here, where `state` is complete, as the unique_ptr needs to delete it.
fake_https_server::~fake_https_server() = default;

std::uint16_t fake_https_server::port() const { return state_->port; }

std::string fake_https_server::origin() const
{
    return std::string(state_->options.tls ? "https" : "http") + "://127.0.0.1:" +
           std::to_string(port());
}

// Returns a copy made under the lock, so the caller can go through it while requests still arrive.
std::vector<std::string> fake_https_server::heads() const
{
    std::lock_guard lock(state_->mutex);
    return state_->heads;
}

std::vector<std::string> fake_https_server::request_lines() const
{
    std::vector<std::string> lines;
    // A head ends with a blank line, so the search for CR LF always finds one.
    for (const std::string& head : heads())
        lines.push_back(head.substr(0, head.find("\r\n")));
    return lines;
}

int fake_https_server::connections() const
{
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

// Stays 0 over plain HTTP. A client that breaks off during the handshake raises connections() but
// not this count.
int fake_https_server::handshakes() const
{
    std::lock_guard lock(state_->mutex);
    return state_->handshakes;
}

}  // namespace subir::testing
