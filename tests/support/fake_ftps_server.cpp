#include "fake_ftps_server.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <openssl/ssl.h>

#ifndef SUBIR_TEST_CERTS_DIR
#error "SUBIR_TEST_CERTS_DIR must name the folder of the test certificates"
#endif

namespace subir::testing {

std::filesystem::path certs_dir() { return std::filesystem::path(SUBIR_TEST_CERTS_DIR); }

namespace {

using tcp = asio::ip::tcp;
using steady = std::chrono::steady_clock;
using tls_stream = asio::ssl::stream<tcp::socket>;
using namespace std::chrono_literals;

// Bound on input that has no LF yet. It is checked before each read of up to 4096 bytes, so the
// buffer can pass it by at most one read before the session is closed.
constexpr std::size_t max_command_line = 64 * 1024;

// Two lowercase digits a byte, high half first: the bytes 10 and 255 give "0aff". A size of zero
// gives an empty string and leaves the pointer unread.
std::string hex(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string session_id_of(SSL* ssl)
{
    // SSL_get_session does not raise the session's reference count, so there is nothing to free
    // here. Without a session the result is empty.
    SSL_SESSION* session = SSL_get_session(ssl);
    if (!session)
        return {};
    unsigned int size = 0;
    const unsigned char* id = SSL_SESSION_get_id(session, &size);
    return hex(id, size);
}

// Reply text as it goes on the wire: each line ended by CR LF.
std::string wire_form(const std::string& text)
{
    // "a\nb" becomes "a\r\nb\r\n", and an empty text becomes a lone CR LF. A CR already in the
    // text is kept, so a reply with its own line ends belongs in a raw script instead.
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    // A text that ended in "\n" already has its CR LF by now; a second one would reach the client
    // as an extra empty line.
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
        out += "\r\n";
    return out;
}

// The reply code that decides what a scripted reply means for the
// server's state: the first three characters of its last line.
std::string last_code(const std::string& reply)
{
    // Line ends at the back are dropped first, or the last line would be the empty one after them:
    // "230-Hello\n230 Done\n" gives "230". Both CR and LF count as separators, because raw scripts
    // may use either alone. A reply shorter than three characters gives what there is.
    std::string text = reply;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    auto start = text.find_last_of("\r\n");
    std::string line = start == std::string::npos ? text : text.substr(start + 1);
    return line.substr(0, 3);
}

// Changes ASCII letters only, so the result does not depend on the locale and other bytes of a
// path pass unchanged.
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A quote inside the path is doubled, as FTP's 257 reply requires: /a"b goes out as "/a""b".
std::string quote_path(const std::string& path)
{
    std::string out = "\"";
    for (char c : path) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

// "/a/b" gives "/a", and both "/a" and "/" give "/". It expects a path as resolve() builds it; a
// trailing slash would count as a last, empty name.
std::string parent_of(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

// How a data connection is read: at most `rate` bytes a second (0: as fast
// as they come), and nothing more after `stop_after` bytes (0: never).
struct reading_pace {
    std::uint64_t rate = 0;
    std::uint64_t stop_after = 0;
};

// One end of the allowed protocol range. The two ends differ only for tls12_and_13; the other
// choices pin minimum and maximum to the same version.
int version_number(tls_versions versions, bool highest)
{
    switch (versions) {
    case tls_versions::tls12: return TLS1_2_VERSION;
    case tls_versions::tls12_and_13: return highest ? TLS1_3_VERSION : TLS1_2_VERSION;
    case tls_versions::tls13_only: return TLS1_3_VERSION;
    case tls_versions::tls11_only: return TLS1_1_VERSION;
    }
    return TLS1_2_VERSION;
}

}  // namespace

// The server thread works on this object through a plain pointer, so it has to outlive that
// thread. Members below the "shared" heading are touched under `mutex`; of the others, only
// `options`, `port` and `stopping` are used from the test's thread once the server runs.
struct fake_ftps_server::state {
    explicit state(fake_server_options opts);

    // --- the server's thread only ---------------------------------------
    class control_session;
    void serve();
    void run_session(tcp::socket socket);

    // Runs the io_context until `done`, the deadline or the server's stop.
    // When it is not done in time, `cancel` makes the operation end (by
    // closing what it waits on), its handler is awaited, and false returned.
    template <typename Cancel>
    bool run_until(const bool& done, steady::time_point deadline, Cancel cancel)
    {
        // An io_context that has run out of work stays stopped, and run_one_until would then
        // return at once without handling the new operation.
        io.restart();
        // The stop flag is set from another thread without waking the io_context, so each wait is
        // cut into slices of at most 50 ms. The slices also let a caller pass time_point::max() as
        // a deadline.
        while (!done && !stopping && steady::now() < deadline)
            io.run_one_until(std::min(deadline, steady::now() + 50ms));
        // Looked at before the stop flag and the clock, so an operation that finished just as one
        // of them struck still counts as completed.
        if (done)
            return true;
        cancel();
        // A cancelled or closed operation completes at once. One that has not
        // within this bound is a fault of the test set-up: stop loudly rather
        // than wait without end (its handler still refers to this frame).
        io.restart();
        auto give_up = steady::now() + 10s;
        while (!done && steady::now() < give_up)
            io.run_one_until(give_up);
        if (!done) {
            std::fputs("fake server: a cancelled operation never completed\n", stderr);
            std::abort();
        }
        return false;
    }

    // The handler of every operation; its two exact signatures keep
    // Asio's overloads (the move-accepting ones, say) out of the way.
    struct completion {
        // Asio may copy or move the handler, so it holds references to the locals of step(), which
        // each copy then shares. This is why step() must not return before the handler has run.
        bool& done;
        std::error_code& result;
        // Null when the caller has no use for the count; accepts, handshakes and timers go through
        // the one-argument overload and leave it untouched.
        std::size_t* bytes;
        void operator()(const std::error_code& ec)
        {
            result = ec;
            done = true;
        }
        void operator()(const std::error_code& ec, std::size_t transferred)
        {
            if (bytes)
                *bytes = transferred;
            (*this)(ec);
        }
    };

    // One asynchronous operation, waited for with a deadline.
    template <typename Initiate, typename Cancel>
    std::error_code step(Initiate initiate, Cancel cancel, steady::time_point deadline,
                         std::size_t* bytes = nullptr)
    {
        // These locals are what the handler writes to. run_until comes back only after the handler
        // has run, also on a time-out, so neither they nor the caller's buffers are referred to
        // afterwards.
        bool done = false;
        std::error_code result;
        initiate(completion{done, result, bytes});
        // The cancelled operation has stored an error of its own by now; it is replaced, so that
        // callers see timed_out, or operation_aborted when the server is stopping. A byte count
        // the handler delivered stays valid.
        if (!run_until(done, deadline, cancel))
            return stopping ? asio::error::operation_aborted : asio::error::timed_out;
        return result;
    }

    // Counts from the moment of the call. A loop that must be bounded as a whole takes one value
    // before it starts, while a loop that calls this each time gives every step a fresh allowance.
    steady::time_point step_deadline() const { return steady::now() + options.step_timeout; }

    void pause(std::chrono::milliseconds length)
    {
        // Waits on the io_context instead of sleeping, so that a stop ends even a long pause
        // within about 50 ms. The extra second in the deadline lets the timer, not the time-out,
        // end the wait in the normal case.
        asio::steady_timer timer(io, length);
        step([&](auto handler) { timer.async_wait(handler); }, [&] { timer.cancel(); },
             steady::now() + length + 1s);
    }

    std::optional<scripted> take_script(const std::string& command)
    {
        // The first entry in order of adding that matches and has uses left wins; `times` of 0
        // means no limit. With "PWD" scripted once with times 1 and then with times 0, the first
        // PWD takes the first entry and later ones the second.
        std::lock_guard lock(mutex);
        for (auto& entry : scripts) {
            if (entry.command != command)
                continue;
            if (entry.behaviour.times != 0 && entry.used >= entry.behaviour.times)
                continue;
            ++entry.used;
            // Returned by value, so the lock is gone by the time the session acts on it and the
            // script's callbacks may call the server's public methods.
            return entry.behaviour;
        }
        return std::nullopt;
    }

    void record_command(const std::string& line)
    {
        std::lock_guard lock(mutex);
        transcript.push_back(line);
    }

    void record_data(const data_connection_record& record)
    {
        std::lock_guard lock(mutex);
        data_records.push_back(record);
    }

    // OpenSSL calls this on the server's thread in the middle of a handshake, for control and data
    // connections alike, before it decides on resumption. That makes it the place to see what the
    // client offered even if the offer is then turned down.
    static int on_client_hello(SSL* ssl, int* alert, void* self)
    {
        auto* server = static_cast<state*>(self);
        const unsigned char* id = nullptr;
        std::size_t size = SSL_client_hello_get0_session_id(ssl, &id);
        // Empty when the client offers no id. A TLS 1.3 client may put a random compatibility
        // value here, so a filled id alone does not prove that it offered a session.
        server->offered_id = hex(id, size);
        if (server->refuse_next_hello) {
            // Cleared at once, so one setting refuses one handshake and the next client hello is
            // judged normally.
            server->refuse_next_hello = false;
            *alert = SSL_AD_HANDSHAKE_FAILURE;
            return SSL_CLIENT_HELLO_ERROR;
        }
        return SSL_CLIENT_HELLO_SUCCESS;
    }

    std::unique_ptr<asio::ssl::context> make_tls_context(bool cache);

    // Stands before the contexts and the acceptor because the constructor reads it while it builds
    // them.
    fake_server_options options;
    asio::io_context io;
    std::unique_ptr<asio::ssl::context> control_tls;
    std::unique_ptr<asio::ssl::context> data_tls_own;  // only when sessions are not cached
    // Not owned: points into control_tls when sessions are shared between control and data
    // connections, otherwise into data_tls_own.
    asio::ssl::context* data_tls = nullptr;
    // Built on `io`, which is declared above it and so is destroyed after it.
    tcp::acceptor acceptor{io};
    // Set in the constructor before the thread starts and unchanged since, so it is read without
    // the lock.
    std::uint16_t port = 0;
    // Set once, by the destructor on the test's thread, and polled by the waits and loops of the
    // server's thread.
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::string offered_id;  // written by the client-hello callback
    bool refuse_next_hello = false;  // the callback answers with a fatal alert

    // --- shared with the test's thread, under `mutex` ----------------------
    struct script_entry {
        // The whole command line as the client sends it, argument included; it is compared
        // exactly, upper and lower case too.
        std::string command;
        scripted behaviour;
        int used = 0;
    };
    mutable std::mutex mutex;
    mutable std::condition_variable closed_changed;
    std::vector<script_entry> scripts;
    std::vector<std::string> transcript;
    std::vector<data_connection_record> data_records;
    // These two describe the latest control connection that completed its handshake, and they stay
    // readable after it has closed.
    std::string control_session_id;
    std::string control_protocol;
    // Keys are absolute paths in the form resolve() gives. A file's folder is not added to
    // `directories` on its own.
    std::map<std::string, std::string> files;
    std::set<std::string> directories;
    bool control_closed = false;
};

std::unique_ptr<asio::ssl::context> fake_ftps_server::state::make_tls_context(bool cache)
{
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    // The server itself accepts anything, so that the client's policy alone
    // decides (768-bit keys and TLS 1.1 included; for TLS 1.1 a key exchange
    // that carries no signature, see tls_versions).
    SSL_CTX_set_cipher_list(native, options.versions == tls_versions::tls11_only
                                        ? "kRSA@SECLEVEL=0"
                                        : "DEFAULT@SECLEVEL=0");
    if (SSL_CTX_set_min_proto_version(native, version_number(options.versions, false)) != 1
        || SSL_CTX_set_max_proto_version(native, version_number(options.versions, true)) != 1)
        throw std::runtime_error("fake server: protocol versions refused");
    auto stem = certs_dir() / options.certificate;
    context->use_certificate_chain_file(stem.string() + ".pem");
    context->use_private_key_file(stem.string() + ".key", asio::ssl::context::pem);

    // Resumption by session id only (no tickets), so that a resumed data
    // connection carries exactly the control connection's session id.
    SSL_CTX_set_options(native, SSL_OP_NO_TICKET);
    // TLS 1.3 would still send its session tickets after the handshake,
    // unasked, as records of their own. On the control connection they
    // arrive while the client looks for unasked replies before its next
    // command: it sees input, reads, and finds no reply in it until its
    // time-out. The client never speaks TLS 1.3 (its ceiling is 1.2), so
    // only a case that moves that ceiling meets them; none is sent.
    SSL_CTX_set_num_tickets(native, 0);
    static const unsigned char id_context[] = "subir-fake-ftps";
    SSL_CTX_set_session_id_context(native, id_context, sizeof id_context - 1);
    SSL_CTX_set_session_cache_mode(native, cache ? SSL_SESS_CACHE_SERVER : SSL_SESS_CACHE_OFF);
    SSL_CTX_set_client_hello_cb(native, &state::on_client_hello, this);
    return context;
}

fake_ftps_server::state::state(fake_server_options opts) : options(std::move(opts))
{
    directories = options.directories;
    // The root must exist whatever the options name: parent_of() ends there, and folders directly
    // under it need an existing parent.
    directories.insert("/");
    control_tls = make_tls_context(true);
    if (options.cache_sessions) {
        data_tls = control_tls.get();
    } else {
        // The control connection's session lives in the other context's
        // cache, so an offer on a data connection is never found.
        data_tls_own = make_tls_context(false);
        data_tls = data_tls_own.get();
    }
    auto address = options.ipv6 ? asio::ip::make_address("::1") : asio::ip::make_address("127.0.0.1");
    // Port 0 lets the system choose a free one, so that servers in parallel tests do not collide;
    // the choice is read back once the acceptor is bound.
    tcp::endpoint endpoint(address, 0);
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    // From here on the system queues connections, so a client may connect before the server's
    // thread reaches its first accept.
    acceptor.listen();
    port = acceptor.local_endpoint().port();
}

// One session runs to its end before the next accept. A second client that connects meanwhile
// waits in the listen queue and gets no greeting until then.
void fake_ftps_server::state::serve()
{
    while (!stopping) {
        tcp::socket socket(io);
        auto ec = step([&](auto handler) { acceptor.async_accept(socket, handler); },
                       // Closed: this wait ends only when the server stops, and a
                       // stopped server takes no further connections.
                       [&] { acceptor.close(); }, steady::time_point::max());
        if (stopping)
            break;
        if (ec)
            continue;
        {
            // Cleared for each new connection, so the flag speaks of the latest one and a test can
            // wait for the end of a reconnect as well.
            std::lock_guard lock(mutex);
            control_closed = false;
        }
        // Returns with the socket already closed; only then may the flag below announce the end.
        run_session(std::move(socket));
        {
            std::lock_guard lock(mutex);
            control_closed = true;
        }
        closed_changed.notify_all();
    }
}

// One client's control connection, from the greeting to its end.
class fake_ftps_server::state::control_session {
public:
    // Login, protection level and folder belong to one connection and start afresh with each. The
    // TLS stream wraps the socket from the start, but until AUTH the session reads and writes the
    // socket beneath it directly.
    control_session(fake_ftps_server::state& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket), *server.control_tls),
          cwd_(server.options.home)
    {
    }

    void run()
    {
        if (!send_reply(server_.options.greeting))
            return;
        // close() and reset() may be called deep inside a command; they set `ended_`, so the
        // handlers need not pass a result up for the loop to finish.
        while (!ended_ && !server_.stopping) {
            auto line = read_line();
            if (!line)
                return;
            // Stored before the command is handled, so a test that has seen the reply finds the
            // command in the transcript.
            server_.record_command(*line);
            handle(*line);
        }
    }

    // One read of the control connection, in the clear or inside TLS;
    // on time-out or stop the connection is closed.
    template <typename Buffer>
    std::error_code read_control(Buffer& buffer, steady::time_point deadline, std::size_t& got)
    {
        if (secure_)
            return server_.step([&](auto h) { stream_.async_read_some(asio::buffer(buffer), h); },
                                [&] { close(); }, deadline, &got);
        return server_.step([&](auto h) { socket().async_read_some(asio::buffer(buffer), h); },
                            [&] { close(); }, deadline, &got);
    }

    // May be called again on a closed socket, since errors are dropped: a cancelled operation
    // closes first and its caller often does so again. It ends the TCP connection only and sends
    // no close_notify, so a client inside TLS sees a truncated stream.
    void close() noexcept
    {
        std::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
        ended_ = true;
    }

    // Ends the connection with a TCP reset instead of an orderly close.
    void reset() noexcept
    {
        std::error_code ignored;
        // Lingering for zero seconds makes the close discard unsent data and send RST instead of
        // FIN, so it has to be set before the close.
        socket().set_option(asio::socket_base::linger(true, 0), ignored);
        socket().close(ignored);
        ended_ = true;
    }

private:
    tcp::socket& socket() { return stream_.next_layer(); }

    // A reply as the protocol writes it: each "\n" becomes CR LF, and the
    // last line gets its CR LF.
    bool send_reply(const std::string& text,
                    std::chrono::milliseconds byte_interval = std::chrono::milliseconds(0))
    {
        return send_raw(wire_form(text), byte_interval);
    }

    // A scripted reply: in wire form, or byte for byte when the script
    // brings its own line ends (bare CR, bare LF, none at all).
    bool send_scripted(const scripted& behaviour,
                       std::chrono::milliseconds byte_interval = std::chrono::milliseconds(0))
    {
        return behaviour.raw ? send_raw(behaviour.reply, byte_interval)
                             : send_reply(behaviour.reply, byte_interval);
    }

    // `bytes` exactly as given; with `byte_interval`, one byte at a time,
    // for a reply that trickles in.
    bool send_raw(const std::string& bytes,
                  std::chrono::milliseconds byte_interval = std::chrono::milliseconds(0))
    {
        // Each byte is its own write, and inside TLS its own record. The step time-out applies to
        // each one separately, so ten bytes at 100 ms take at least a second even with a shorter
        // time-out.
        if (byte_interval.count() > 0) {
            for (char byte : bytes) {
                server_.pause(byte_interval);
                // This inner call has no interval, so it takes the direct way below and the
                // recursion is one level deep.
                if (server_.stopping || !send_raw(std::string(1, byte)))
                    return false;
            }
            return true;
        }
        // Asio does not copy the data. `bytes` may still be a temporary of the caller, because
        // step() waits for the handler before it returns.
        std::error_code ec;
        if (secure_)
            ec = server_.step([&](auto h) { asio::async_write(stream_, asio::buffer(bytes), h); },
                              [&] { close(); }, server_.step_deadline());
        else
            ec = server_.step([&](auto h) { asio::async_write(socket(), asio::buffer(bytes), h); },
                              [&] { close(); }, server_.step_deadline());
        if (ec) {
            close();
            return false;
        }
        return true;
    }

    // One command line; a line ends at LF, with or without CR before it.
    std::optional<std::string> read_line()
    {
        for (;;) {
            // One read can bring several commands. With "NOOP\r\nPWD\r\n" in the buffer this call
            // gives "NOOP", and the next gives "PWD" without touching the network.
            auto end = inbox_.find('\n');
            if (end != std::string::npos) {
                std::string line = inbox_.substr(0, end);
                inbox_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            if (inbox_.size() > max_command_line) {
                close();
                return std::nullopt;
            }
            char buffer[4096];
            std::size_t got = 0;
            // A client may think between commands; the server's stop still
            // ends this wait at once.
            auto deadline = steady::now() + 2 * server_.options.step_timeout;
            // The end of the stream counts as an error too, so a last line without its LF is
            // dropped and not run.
            if (read_control(buffer, deadline, got)) {
                close();
                return std::nullopt;
            }
            inbox_.append(buffer, got);
        }
    }

    std::string resolve(const std::string& name) const
    {
        // Works on the text alone: in folder "/home", "../a//b/." is joined to "/home/../a//b/."
        // and comes out as "/a/b". An empty name gives the current folder.
        std::string joined = !name.empty() && name.front() == '/' ? name : cwd_ + "/" + name;
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= joined.size()) {
            auto slash = joined.find('/', start);
            if (slash == std::string::npos)
                slash = joined.size();
            std::string part = joined.substr(start, slash - start);
            if (part == "..") {
                // Going up from the root stays at the root, so no name can leave the tree.
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            start = slash + 1;
        }
        std::string path;
        for (auto& part : parts)
            path += "/" + part;
        return path.empty() ? "/" : path;
    }

    // Takes the mutex, which is not recursive, so this and is_file() must not be called by code
    // that already holds it.
    bool is_directory(const std::string& path) const
    {
        std::lock_guard lock(server_.mutex);
        return server_.directories.count(path) != 0;
    }

    bool is_file(const std::string& path) const
    {
        std::lock_guard lock(server_.mutex);
        return server_.files.count(path) != 0;
    }

    void handle(const std::string& line)
    {
        // Only the first blank separates, so "stor a b.txt" gives the verb STOR and the argument
        // "a b.txt". The verb is compared in upper case, while scripts are matched below against
        // the line as it came.
        auto blank = line.find(' ');
        std::string verb = upper(line.substr(0, blank));
        std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);

        auto behaviour = server_.take_script(line);
        if (verb == "STOR") {
            // With or without a script: most of what a script can change about an upload happens
            // on the data connection, which store() runs.
            store(argument, behaviour.value_or(scripted{}));
            return;
        }
        // A scripted reply or fault to LIST takes the usual way below.
        if (verb == "LIST" && logged_in_
            && (!behaviour
                || (behaviour->reply.empty() && !behaviour->close_control
                    && !behaviour->tls_close_control && !behaviour->silent))) {
            list(argument, behaviour.value_or(scripted{}));
            return;
        }
        if (behaviour) {
            if (behaviour->before_reply)
                behaviour->before_reply();
            if (behaviour->tls_close_control && secure_) {
                // Sends close_notify; the wait for the client's answer ends
                // when the client closes the connection (or at the time-out).
                server_.step([&](auto h) { stream_.async_shutdown(h); }, [&] { close(); },
                             server_.step_deadline());
            }
            if (behaviour->close_control || behaviour->tls_close_control) {
                close();
                return;
            }
            // Nothing is sent, but the connection stays open and the session goes on to read the
            // next command.
            if (behaviour->silent)
                return;
            if (!behaviour->reply.empty()) {
                if (!send_scripted(*behaviour, behaviour->byte_interval))
                    return;
                // After a reset `ended_` is set, so send_unasked() below does nothing.
                if (behaviour->reset_control)
                    reset();
                else
                    follow_scripted(verb, argument, last_code(behaviour->reply));
                send_unasked(*behaviour);
                return;
            }
        }
        // Reached without a script, or with one that has no reply text: the command then gets its
        // normal answer and effect, and the script only adds what follows.
        usual(verb, argument);
        if (behaviour)
            send_unasked(*behaviour);
    }

    void send_unasked(const scripted& behaviour)
    {
        // The reply before this may have ended the session, for example after QUIT, and a closed
        // connection gets no further text.
        if (behaviour.unasked_reply.empty() || ended_)
            return;
        if (behaviour.unasked_reply_delay.count() > 0)
            server_.pause(behaviour.unasked_reply_delay);
        // Nagle's algorithm would hold this small write until the client
        // acknowledges the reply before it, which a client with nothing to
        // send does only at its delayed-ACK time: the test would go on
        // before the reply has left.
        std::error_code ignored;
        socket().set_option(tcp::no_delay(true), ignored);
        if (!send_reply(behaviour.unasked_reply))
            return;
        if (behaviour.close_after_unasked)
            close();
        // Runs after the optional close above, so when both are set the callback finds the
        // connection already closed on this side.
        if (behaviour.after_unasked_reply)
            behaviour.after_unasked_reply();
    }

    // What a scripted reply implies for the session's state.
    void follow_scripted(const std::string& verb, const std::string& argument,
                         const std::string& code)
    {
        // Only a 2xx code counts as done: USER answered with 230 logs in at once, while 331 leaves
        // that to PASS. Verbs not named here change nothing, so a scripted 250 to CWD leaves the
        // server's current folder as it was.
        bool positive = !code.empty() && code[0] == '2';
        if (verb == "AUTH" && positive)
            secure();
        else if ((verb == "USER" || verb == "PASS") && positive)
            logged_in_ = true;
        else if (verb == "PROT" && positive)
            protected_ = upper(argument) == "P";
        else if (verb == "QUIT" && positive)
            wait_for_client_close();
    }

    void secure()
    {
        // Otherwise the id of an earlier handshake would remain if this one fails before a client
        // hello arrives.
        server_.offered_id.clear();
        auto ec = server_.step(
            [&](auto h) { stream_.async_handshake(asio::ssl::stream_base::server, h); },
            [&] { close(); }, server_.step_deadline());
        if (ec) {
            close();
            return;
        }
        // Set only after success, since it switches each later read and write of the control
        // connection to the TLS stream.
        secure_ = true;
        // Taken after the handshake, which may last up to the step time-out; holding it during
        // that would block the test's thread in the accessors.
        std::lock_guard lock(server_.mutex);
        server_.control_session_id = session_id_of(stream_.native_handle());
        server_.control_protocol = SSL_get_version(stream_.native_handle());
    }

    // After QUIT the client closes the connection; wait (bounded) for it.
    void wait_for_client_close()
    {
        char buffer[512];
        std::size_t got = 0;
        // One deadline for the whole loop, so a client that keeps sending cannot prolong it. What
        // it sends is discarded, and the loop ends on the first error, the normal one being the
        // end of the stream.
        auto deadline = server_.step_deadline();
        while (!read_control(buffer, deadline, got)) {
        }
        close();
    }

    // The order of the branches carries the access rule: verbs above the login test work before
    // login, and those below it may rely on a logged-in user. A new verb's place decides which
    // group it joins.
    void usual(const std::string& verb, const std::string& argument)
    {
        const auto& options = server_.options;
        if (verb == "AUTH") {
            if (secure_) {
                send_reply("503 Already using TLS.");
            } else if (upper(argument) == "TLS" || upper(argument) == "SSL") {
                // The handshake begins only after the 234 has gone out in the clear, because the
                // client waits for it before it sends its hello.
                if (send_reply("234 Proceed with negotiation."))
                    secure();
            } else {
                send_reply("504 Unknown AUTH type.");
            }
        } else if (verb == "QUIT") {
            if (send_reply("221 Goodbye."))
                wait_for_client_close();
        } else if (verb == "USER") {
            if (!secure_) {
                send_reply("530 Non-anonymous sessions must use encryption.");
                return;
            }
            user_ = argument;
            // A new USER ends the earlier login until its own PASS succeeds.
            logged_in_ = false;
            send_reply("331 Please specify the password.");
        } else if (verb == "PASS") {
            if (!secure_) {
                send_reply("530 Non-anonymous sessions must use encryption.");
            } else if (user_ == options.user && argument == options.password) {
                logged_in_ = true;
                cwd_ = options.home;
                send_reply("230 Login successful.");
            } else {
                send_reply("530 Login incorrect.");
            }
        } else if (verb == "PBSZ") {
            send_reply(secure_ ? "200 PBSZ=0" : "503 PBSZ needs a secure connection.");
        } else if (verb == "PROT") {
            if (!secure_) {
                send_reply("503 PROT needs a secure connection.");
            } else if (upper(argument) == "P" || upper(argument) == "C") {
                // Decides whether the next data connection starts with a TLS handshake. It stays
                // in force until another PROT and is off in a new session.
                protected_ = upper(argument) == "P";
                send_reply(protected_ ? "200 PROT now Private." : "200 PROT now Clear.");
            } else {
                send_reply("536 PROT level not supported.");
            }
        } else if (verb == "NOOP") {
            send_reply("200 NOOP ok.");
        } else if (!logged_in_) {
            if (verb == "TYPE" || verb == "PWD" || verb == "CWD" || verb == "CDUP" || verb == "MKD"
                || verb == "PASV" || verb == "EPSV" || verb == "SIZE")
                send_reply("530 Please login with USER and PASS.");
            else
                send_reply("500 Unknown command.");
        } else if (verb == "TYPE") {
            if (upper(argument) == "I")
                send_reply("200 Switching to Binary mode.");
            else if (upper(argument) == "A")
                send_reply("200 Switching to ASCII mode.");
            else
                send_reply("504 Bad TYPE command.");
        } else if (verb == "PWD") {
            send_reply("257 " + quote_path(cwd_) + " is the current directory");
        } else if (verb == "CWD" || verb == "CDUP") {
            // CDUP is CWD to "..", so at the root it succeeds and stays there.
            std::string target = resolve(verb == "CDUP" ? ".." : argument);
            if (is_directory(target)) {
                cwd_ = target;
                send_reply("250 Directory successfully changed.");
            } else {
                send_reply("550 Failed to change directory.");
            }
        } else if (verb == "MKD") {
            std::string target = resolve(argument);
            if (is_directory(target) || is_file(target)) {
                send_reply("550 Create directory operation failed: " + quote_path(target) +
                           " exists.");
            } else if (!is_directory(parent_of(target))) {
                send_reply("550 Create directory operation failed.");
            } else {
                {
                    // Held for the insertion alone, because the checks above take the same mutex
                    // and the reply may wait on the network. Only this thread adds folders, so the
                    // answers about folders cannot go stale in between.
                    std::lock_guard lock(server_.mutex);
                    server_.directories.insert(target);
                }
                send_reply("257 " + quote_path(target) + " created");
            }
        } else if (verb == "SIZE") {
            std::string target = resolve(argument);
            // Keeps an empty file, answered with "213 0", apart from a missing one, answered with
            // 550.
            std::optional<std::size_t> size;
            {
                std::lock_guard lock(server_.mutex);
                auto found = server_.files.find(target);
                if (found != server_.files.end())
                    size = found->second.size();
            }
            send_reply(size ? "213 " + std::to_string(*size) : "550 Could not get file size.");
        } else if (verb == "PASV" || verb == "EPSV") {
            passive(verb == "EPSV");
        } else {
            send_reply("500 Unknown command.");
        }
    }

    void passive(bool extended)
    {
        data_acceptor_ = std::make_unique<tcp::acceptor>(server_.io);
        std::error_code ec;
        tcp::endpoint endpoint(socket().local_endpoint(ec).address(), 0);
        data_acceptor_->open(endpoint.protocol(), ec);
        // Set on the listener, so that the connection begins with it.
#ifndef _WIN32
        if (!ec && server_.options.data_segment_size > 0)
            data_acceptor_->set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_MAXSEG>(
                                           server_.options.data_segment_size),
                                       ec);
#endif
        if (!ec)
            data_acceptor_->bind(endpoint, ec);
        if (!ec)
            data_acceptor_->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            data_acceptor_.reset();
            send_reply("425 Cannot open a passive connection.");
            return;
        }
        unsigned port = data_acceptor_->local_endpoint().port();
        if (extended)
            send_reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
        else
            send_reply("227 Entering Passive Mode (" + server_.options.pasv_address + "," +
                       std::to_string(port / 256) + "," + std::to_string(port % 256) + ").");
    }

    // The data connection that the client opened after PASV/EPSV.
    std::optional<tcp::socket> accept_data(std::chrono::milliseconds limit)
    {
        // Moving it out makes each PASV or EPSV good for one transfer, and the listening port
        // closes when this function returns. The client may have connected already; it then waits
        // in the listen queue. Without a passive command before it, the result is empty at once.
        auto acceptor = std::move(data_acceptor_);
        if (!acceptor)
            return std::nullopt;
        tcp::socket data(server_.io);
        auto ec = server_.step([&](auto h) { acceptor->async_accept(data, h); },
                               [&] { acceptor->close(); }, steady::now() + limit);
        if (ec)
            return std::nullopt;
        return data;
    }

    // Reads a data connection to its end (bounded), counting the bytes.
    // With `pace`, reads at its rate and stops where it says (a slow or a
    // stuck server); each read's deadline then counts from that read.
    template <typename Stream>
    std::error_code drain(Stream& stream, tcp::socket& lowest, std::string* into, std::uint64_t& bytes,
                          steady::time_point deadline, std::uint64_t cut_after = 0,
                          reading_pace pace = {})
    {
        std::vector<char> buffer(64 * 1024);
        // A read a tenth of a second's worth at a time, so the pace is even.
        const std::size_t read_size =
            pace.rate == 0 ? buffer.size()
                           : std::clamp<std::size_t>(pace.rate / 10, 512, buffer.size());
        for (;;) {
            if (cut_after != 0 && bytes >= cut_after) {
                std::error_code ignored;
                lowest.set_option(asio::socket_base::linger(true, 0), ignored);
                lowest.close(ignored);
                return asio::error::connection_aborted;
            }
            if (pace.stop_after != 0 && bytes >= pace.stop_after) {
                // Stuck for good: whatever the client does, nothing more is
                // read until the server stops (bounded).
                server_.pause(4 * server_.options.step_timeout);
                return asio::error::timed_out;
            }
            if (pace.rate != 0)
                deadline = server_.step_deadline();
            std::size_t got = 0;
            auto ec = server_.step(
                [&](auto h) { stream.async_read_some(asio::buffer(buffer.data(), read_size), h); },
                [&] {
                    std::error_code ignored;
                    lowest.close(ignored);
                },
                deadline, &got);
            bytes += got;
            if (into)
                into->append(buffer.data(), got);
            if (ec)
                return ec;
            if (pace.rate != 0)
                server_.pause(std::chrono::milliseconds(got * 1000 / pace.rate));
        }
    }

    void store(const std::string& argument, const scripted& behaviour)
    {
        std::string path = resolve(argument);
        if (!behaviour.reply.empty()) {
            // A scripted reply takes the place of the folder and PASV checks. "150 Go on" lets the
            // transfer run, while "553 No" refuses it.
            bool transfer_goes_on = last_code(behaviour.reply).starts_with("1");
            // A refusal has no later reply, so the callback runs now; when the transfer goes on it
            // runs before the final reply instead, and so not twice.
            if (behaviour.before_reply && !transfer_goes_on)
                behaviour.before_reply();
            if (!send_scripted(behaviour))
                return;
            if (!transfer_goes_on) {
                refuse_data();
                return;
            }
        } else if (!data_acceptor_) {
            send_reply("425 Use PASV or EPSV first.");
            return;
        } else if (!is_directory(parent_of(path)) || is_directory(path)) {
            send_reply("550 Failed to open file.");
            // Comes after the reply, because the client closes its data connection only once it
            // knows of the refusal.
            refuse_data();
            return;
        } else if (!send_reply("150 Ok to send data.")) {
            return;
        }

        std::string final_reply = "226 Transfer complete.";
        auto data = accept_data(server_.options.step_timeout);
        if (!data) {
            final_reply = "425 Failed to establish connection.";
        } else {
            final_reply = protected_ ? receive_protected(std::move(*data), behaviour, path)
                                     : receive_plain(std::move(*data), path);
        }
        // Replaces whatever the transfer came to, so a test can report failure for a complete
        // upload or success for a broken one.
        if (!behaviour.final_reply.empty())
            final_reply = behaviour.final_reply;
        // The file and the connection record are stored by now, so the callback sees the state in
        // which the client still waits for the final reply.
        if (behaviour.before_reply)
            behaviour.before_reply();
        if (behaviour.reset_control_after_data) {
            reset();
            return;
        }
        end_transfer(behaviour, final_reply);
    }

    // The control connection's part once a transfer's data is over.
    void end_transfer(const scripted& behaviour, const std::string& final_reply)
    {
        // Takes precedence over the other settings: the final reply is not sent, and the session
        // ends with the loop.
        if (!behaviour.endless_preliminary.empty()) {
            send_endlessly(behaviour.endless_preliminary, behaviour.preliminary_interval);
            return;
        }
        // The client is left waiting, but the session keeps reading commands.
        if (behaviour.no_final_reply)
            return;
        if (behaviour.final_reply_delay.count() > 0)
            server_.pause(behaviour.final_reply_delay);
        send_reply(final_reply);
    }

    // `reply` until the client is gone, or four step time-outs have passed;
    // then the connection is closed.
    void send_endlessly(const std::string& reply, std::chrono::milliseconds interval)
    {
        std::error_code ignored;
        // Lets each short reply leave at once, so that the client sees the given rhythm and not
        // several replies merged.
        socket().set_option(tcp::no_delay(true), ignored);
        const auto until = steady::now() + 4 * server_.options.step_timeout;
        while (!server_.stopping && steady::now() < until && send_reply(reply)) {
            if (interval.count() > 0)
                server_.pause(interval);
        }
        close();
    }

    // A transfer refused after PASV: the client is to close the data
    // connection it opened without a handshake; record how it ended.
    void refuse_data()
    {
        // A second is enough for a connection the client has already opened or is opening. If none
        // comes, nothing is recorded.
        auto data = accept_data(std::chrono::milliseconds(1000));
        if (!data)
            return;
        data_connection_record record;
        // Read without TLS even under PROT P, so the byte count shows whether the client sent
        // anything, a client hello included.
        auto ec = drain(*data, *data, nullptr, record.bytes, server_.step_deadline());
        record.client_closed = ec == asio::error::eof || ec == asio::error::connection_reset;
        server_.record_data(record);
    }

    std::string receive_plain(tcp::socket data, const std::string& path)
    {
        data_connection_record record;
        std::string content;
        auto ec = drain(data, data, &content, record.bytes, server_.step_deadline());
        // A reset does not count here: without TLS, the orderly end of the connection is the only
        // sign that the upload is complete.
        record.client_closed = ec == asio::error::eof;
        server_.record_data(record);
        // Kept even when the stream broke off, so a test can see the partial upload.
        keep_file(path, std::move(content));
        return record.client_closed ? "226 Transfer complete." : "426 Failure reading network stream.";
    }

    std::string receive_protected(tcp::socket data, const scripted& behaviour, const std::string& path)
    {
        data_connection_record record;
        if (behaviour.fail_data_handshake || behaviour.stall_data_handshake) {
            // Take the client hello off the wire without answering it.
            char hello[4096];
            std::size_t got = 0;
            auto ec = server_.step([&](auto h) { data.async_read_some(asio::buffer(hello), h); },
                                   [&] { data.close(); }, server_.step_deadline(), &got);
            if (!ec && behaviour.on_client_hello)
                behaviour.on_client_hello();
            if (!ec && behaviour.stall_data_handshake) {
                ec = drain(data, data, nullptr, record.bytes, server_.step_deadline());
                record.client_closed = ec == asio::error::eof || ec == asio::error::connection_reset;
            }
            std::error_code ignored;
            data.shutdown(tcp::socket::shutdown_both, ignored);
            data.close(ignored);
            server_.record_data(record);
            return "425 TLS handshake on the data connection failed.";
        }

        tls_stream stream(std::move(data), *server_.data_tls);
        tcp::socket& lowest = stream.next_layer();
        auto close_lowest = [&] {
            std::error_code ignored;
            lowest.close(ignored);
        };
        server_.refuse_next_hello = behaviour.alert_data_handshake;
        if (auto refused = accept_data_tls(stream, record, close_lowest, behaviour.on_client_hello))
            return *refused;

        std::string content;
        auto ec = drain(stream, lowest, &content, record.bytes, server_.step_deadline(),
                        behaviour.cut_data_after,
                        {behaviour.read_rate, behaviour.stop_reading_after});
        // Asio reports the peer's close_notify as eof, and a TCP end
        // without it as stream_truncated.
        record.client_close_notify = ec == asio::error::eof;
        record.client_closed = record.client_close_notify || ec == asio::ssl::error::stream_truncated;
        if (behaviour.cut_data_after != 0 || behaviour.drop_close_notify) {
            // The server's own session cache keeps the session through the
            // cut or the missing TLS close, as a server that requires
            // resumption must: only the client's handling of it is under
            // test, and the next file's transfer still resumes.
            SSL_set_shutdown(stream.native_handle(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        }
        if (!behaviour.discard_upload)
            keep_file(path, std::move(content));
        bool answer_close_notify = record.client_close_notify && !behaviour.drop_close_notify;
        if (answer_close_notify && behaviour.close_notify_after_fin) {
            char extra = 0;
            answer_close_notify =
                server_.step([&](auto h) { lowest.async_read_some(asio::buffer(&extra, 1), h); },
                             close_lowest, server_.step_deadline()) == asio::error::eof;
        }
        if (answer_close_notify) {
            server_.step([&](auto h) { stream.async_shutdown(h); }, close_lowest,
                         server_.step_deadline());
            if (behaviour.probe_data_release)
                record.released_before_final_reply =
                    released_by_client(lowest, behaviour.release_probe_pause);
        }
        close_lowest();
        server_.record_data(record);
        return record.client_close_notify ? "226 Transfer complete."
                                          : "426 Failure reading network stream.";
    }

    // Data to a socket its owner has released draws a reset (a released
    // socket whose FIN went out takes no more data); a socket still open
    // only queues it. The reset makes the next write fail.
    bool released_by_client(tcp::socket& data, std::chrono::milliseconds pause)
    {
        const char probe = 0;
        std::error_code ec;
        // Nagle's algorithm would hold the byte until the client
        // acknowledges the close_notify before it, which a released socket
        // may never do.
        data.set_option(tcp::no_delay(true), ec);
        for (int attempt = 0; attempt < 2 && !ec; ++attempt) {
            server_.pause(pause);
            data.write_some(asio::buffer(&probe, 1), ec);
        }
        return static_cast<bool>(ec);
    }

    // LIST: the names in the folder, one a line, on the data connection.
    void list(const std::string& argument, const scripted& behaviour)
    {
        if (!data_acceptor_) {
            send_reply("425 Use PASV or EPSV first.");
            return;
        }
        // Without an argument this is the current folder.
        const std::string folder = resolve(argument);
        if (!is_directory(folder)) {
            send_reply("550 Failed to open directory.");
            refuse_data();
            return;
        }
        if (!send_reply("150 Here comes the directory listing."))
            return;
        // A scripted listing is sent exactly as given, even when empty. Otherwise one is built
        // from the tree, files first and then folders, each group in name order: in "/a" the file
        // "/a/b" appears as "b".
        std::string listing = behaviour.listing.value_or("");
        if (!behaviour.listing) {
            // Covers the building of the text only and ends with this block, so the test's thread
            // is not held up while the data connection is awaited.
            std::lock_guard lock(server_.mutex);
            for (const auto& [path, content] : server_.files)
                if (parent_of(path) == folder)
                    listing += path.substr(path.find_last_of('/') + 1) + "\r\n";
            // The root is left out by name because parent_of("/") is "/" again, and it would list
            // itself.
            for (const auto& path : server_.directories)
                if (path != "/" && parent_of(path) == folder)
                    listing += path.substr(path.find_last_of('/') + 1) + "\r\n";
        }
        std::string final_reply;
        auto data = accept_data(server_.options.step_timeout);
        if (!data)
            final_reply = "425 Failed to establish connection.";
        else
            final_reply = protected_ ? send_protected(std::move(*data), listing, behaviour)
                                     : send_plain(std::move(*data), listing);
        if (!behaviour.final_reply.empty())
            final_reply = behaviour.final_reply;
        end_transfer(behaviour, final_reply);
    }

    std::string send_plain(tcp::socket data, const std::string& listing)
    {
        data_connection_record record;
        auto ec = server_.step(
            [&](auto h) { asio::async_write(data, asio::buffer(listing), h); },
            [&] {
                std::error_code ignored;
                data.close(ignored);
            },
            server_.step_deadline());
        // A write that failed part of the way counts as nothing sent.
        record.bytes = ec ? 0 : listing.size();
        std::error_code ignored;
        // Without TLS the end of the connection marks the end of the listing, so it comes before
        // the final reply.
        data.shutdown(tcp::socket::shutdown_both, ignored);
        data.close(ignored);
        server_.record_data(record);
        return ec ? "426 Failure writing network stream." : "226 Directory send OK.";
    }

    // The server's side of a protected data connection's handshake, as
    // vsftpd with require_ssl_reuse makes it: the final reply when the
    // handshake fails or does not resume the control connection's session
    // (the connection closed and recorded), nothing when the transfer may go on.
    std::optional<std::string> accept_data_tls(tls_stream& stream, data_connection_record& record,
                                               const std::function<void()>& close_lowest,
                                               const std::function<void()>& on_client_hello)
    {
        // If no client hello arrives, the record then shows an empty id and not the one of an
        // earlier handshake.
        server_.offered_id.clear();
        auto ec = server_.step(
            [&](auto h) { stream.async_handshake(asio::ssl::stream_base::server, h); },
            close_lowest, server_.step_deadline());
        // Filled before the result is looked at, so a failed handshake also shows what the client
        // offered.
        record.offered_session_id = server_.offered_id;
        // Runs once the handshake has ended, whether it succeeded or not.
        if (on_client_hello)
            on_client_hello();
        if (ec) {
            close_lowest();
            server_.record_data(record);
            return "425 TLS handshake on the data connection failed.";
        }
        record.tls = true;
        record.session_reused = SSL_session_reused(stream.native_handle()) == 1;
        record.session_id = session_id_of(stream.native_handle());
        // Checked last, so a refused connection's record still holds both the offered and the new
        // session id. Without require_reuse the transfer goes on and only the record tells that
        // nothing was resumed.
        if (server_.options.require_reuse && !record.session_reused) {
            close_lowest();
            server_.record_data(record);
            return "522 SSL connection failed: session reuse required";
        }
        return std::nullopt;
    }

    std::string send_protected(tcp::socket data, const std::string& listing,
                               const scripted& behaviour)
    {
        data_connection_record record;
        tls_stream stream(std::move(data), *server_.data_tls);
        tcp::socket& lowest = stream.next_layer();
        auto close_lowest = [&] {
            std::error_code ignored;
            lowest.close(ignored);
        };
        if (auto refused = accept_data_tls(stream, record, close_lowest, {}))
            return *refused;
        if (behaviour.endless_listing) {
            send_endless_listing(stream, record, close_lowest, behaviour.listing_byte_interval,
                                 behaviour.on_listing_under_way);
            // The endless listing closes and records the connection itself, so this returns past
            // the common ending below.
            return "426 Failure writing network stream.";
        }
        auto ec = server_.step([&](auto h) { asio::async_write(stream, asio::buffer(listing), h); },
                          close_lowest, server_.step_deadline());
        if (!ec) {
            record.bytes = listing.size();
            // close_notify, then the client's in answer.
            auto closed = server_.step([&](auto h) { stream.async_shutdown(h); }, close_lowest,
                                       server_.step_deadline());
            // The shutdown completes without an error only when the client's close_notify has come
            // in, so success is the proof of it.
            record.client_close_notify = !closed;
            record.client_closed = true;
        }
        close_lowest();
        server_.record_data(record);
        return ec ? "426 Failure writing network stream." : "226 Directory send OK.";
    }

    // Listing lines without end, until a write fails (the client closed the
    // data connection) or four step time-outs have passed.
    void send_endless_listing(tls_stream& stream, data_connection_record& record,
                              const std::function<void()>& close_lowest,
                              std::chrono::milliseconds byte_interval,
                              const std::function<void()>& under_way)
    {
        // Whole lines up to at least 64 KiB, built once and sent again and again.
        std::string block;
        while (block.size() < 64 * 1024)
            block += "-rw-r--r--    1 ftp      ftp          1024 Dec 16 02:00 sin-fin.bak\r\n";
        const auto until = steady::now() + 4 * server_.options.step_timeout;
        while (!server_.stopping && steady::now() < until) {
            // Sending one byte at a time takes the block's first one on each turn, so the client
            // gets an unending run of "-" and no line ever ends.
            const std::size_t size = byte_interval.count() > 0 ? 1 : block.size();
            if (byte_interval.count() > 0)
                server_.pause(byte_interval);
            auto ec = server_.step(
                [&](auto h) { asio::async_write(stream, asio::buffer(block.data(), size), h); },
                close_lowest, server_.step_deadline());
            if (ec)
                break;
            // The count is raised only after this, so the callback runs once, after the first
            // successful write.
            if (record.bytes == 0 && under_way)
                under_way();
            record.bytes += size;
        }
        close_lowest();
        server_.record_data(record);
    }

    void keep_file(const std::string& path, std::string content)
    {
        std::lock_guard lock(server_.mutex);
        // An earlier file of the same path is replaced whole.
        server_.files[path] = std::move(content);
    }

    fake_ftps_server::state& server_;
    // Owns the control connection's socket for the whole session, in the clear and inside TLS.
    tls_stream stream_;
    bool secure_ = false;
    bool ended_ = false;
    bool logged_in_ = false;
    bool protected_ = false;
    std::string user_;
    std::string cwd_;
    // Bytes received but not yet taken as lines; may hold the start of a line or several whole
    // commands.
    std::string inbox_;
    // Set by PASV or EPSV and emptied by the transfer that uses it; null means that no passive
    // command is pending.
    std::unique_ptr<tcp::acceptor> data_acceptor_;
};

void fake_ftps_server::state::run_session(tcp::socket socket)
{
    control_session session(*this, std::move(socket));
    session.run();
    // Covers the ways out of run() that leave the socket open, so the connection is down before
    // serve() reports it closed.
    session.close();
}

fake_ftps_server::fake_ftps_server(fake_server_options options)
    : state_(std::make_unique<state>(std::move(options)))
{
    // The state already listens when the thread starts, so port() is valid as soon as the
    // constructor returns. The thread captures the heap object and not `this`; errors from
    // building the state reach the test, while those from serving are caught here.
    state_->thread = std::thread([s = state_.get()] {
        try {
            s->serve();
        } catch (const std::exception& e) {
            // A test double must never take the test process down; the
            // test sees the effect as a broken connection.
            std::fprintf(stderr, "fake_ftps_server: %s\n", e.what());
        }
    });
}

fake_ftps_server::~fake_ftps_server()
{
    // The flag comes first, or the join would wait for a server that has no reason to end. The
    // state is freed only after the join, since the thread uses it to its last step.
    state_->stopping = true;
    if (state_->thread.joinable())
        state_->thread.join();
}

std::uint16_t fake_ftps_server::port() const { return state_->port; }

std::string fake_ftps_server::host() const { return state_->options.ipv6 ? "::1" : "127.0.0.1"; }

void fake_ftps_server::script(const std::string& command, scripted behaviour)
{
    std::lock_guard lock(state_->mutex);
    // Added at the end, so an earlier entry for the same command is used up first. It may be
    // called while a client is connected and applies from the next command on.
    state_->scripts.push_back({command, std::move(behaviour), 0});
}

std::vector<std::string> fake_ftps_server::transcript() const
{
    std::lock_guard lock(state_->mutex);
    return state_->transcript;
}

std::vector<std::string> fake_ftps_server::transcript_after_login() const
{
    std::lock_guard lock(state_->mutex);
    const auto& all = state_->transcript;
    // Looks for the first line that is exactly "PROT P": USER, PASS, PROT P, CWD a gives only CWD
    // a. Without such a line the result is empty, and commands of later connections are included.
    auto prot = std::find(all.begin(), all.end(), "PROT P");
    if (prot == all.end())
        return {};
    return std::vector<std::string>(prot + 1, all.end());
}

std::vector<data_connection_record> fake_ftps_server::data_connections() const
{
    std::lock_guard lock(state_->mutex);
    return state_->data_records;
}

std::string fake_ftps_server::control_session_id() const
{
    std::lock_guard lock(state_->mutex);
    return state_->control_session_id;
}

std::string fake_ftps_server::control_protocol() const
{
    std::lock_guard lock(state_->mutex);
    return state_->control_protocol;
}

std::map<std::string, std::string> fake_ftps_server::files() const
{
    std::lock_guard lock(state_->mutex);
    return state_->files;
}

std::set<std::string> fake_ftps_server::directories() const
{
    std::lock_guard lock(state_->mutex);
    return state_->directories;
}

void fake_ftps_server::put_file(const std::string& absolute_path, std::string content)
{
    std::lock_guard lock(state_->mutex);
    // The key is stored as given, while lookups use resolved paths, so it needs the form
    // "/folder/name" without ".." or a slash at the end. An existing file is replaced.
    state_->files[absolute_path] = std::move(content);
}

bool fake_ftps_server::control_closed() const
{
    std::lock_guard lock(state_->mutex);
    return state_->control_closed;
}

bool fake_ftps_server::wait_control_closed(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(state_->mutex);
    // The condition is tested before waiting, so a connection that has already closed returns true
    // at once; false means that the limit passed first.
    return state_->closed_changed.wait_for(lock, limit, [&] { return state_->control_closed; });
}

}  // namespace subir::testing
