// A scripted FTPS server on loopback, for tests: explicit TLS on the
// control connection, TLS-protected passive data connections, a small
// in-memory file tree, scripted replies and faults, and a record of every
// command received. It runs on a thread of its own with its own io_context.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace subir::testing {

// Folder of the certificates that tests/support/make_certs.sh made:
// ca.pem, and {name}.pem / {name}.key for localhost, selfsigned,
// wrongname, rsa1024, rsa768, expired (2020 to 2021), notyetvalid (from
// 2090), all signed by ca.pem, and viaintermediate, signed by the
// intermediate CA below it (intermediate.pem).
std::filesystem::path certs_dir();

// tls11_only offers RSA key exchange alone, whose handshake carries no
// signature: OpenSSL 3 at security level 1 refuses the MD5-SHA1 signature of
// a TLS 1.1 ECDHE or DHE handshake, whatever versions the client allows, and
// only a server without one shows that the client's version floor refuses it.
enum class tls_versions { tls12, tls12_and_13, tls13_only, tls11_only };

// What the server does at one command; see fake_ftps_server::script.
struct scripted {
    // Raw reply text; each "\n" becomes CR LF unless `raw` is set. Empty:
    // the server's usual behaviour.
    std::string reply{};
    bool raw = false;             // send `reply` bytes exactly as given
    // Send the reply one byte at a time, with this pause before each byte.
    std::chrono::milliseconds byte_interval{0};
    bool close_control = false;   // close the control connection (no TLS close) instead of replying
    // After `reply`, end the control connection with a TCP reset.
    bool reset_control = false;
    bool tls_close_control = false; // the same, after sending close_notify (secured connection only)
    bool silent = false;          // send nothing and keep going
    // For STOR only (`final_reply`, `no_final_reply` and the preliminary
    // replies for LIST too):
    std::string final_reply{};        // replaces "226 ..." (empty: usual)
    bool no_final_reply = false;      // never send the final reply
    std::chrono::milliseconds final_reply_delay{0};  // send it only after this
    // After the data, this preliminary reply again and again, every
    // `preliminary_interval`, and never a final reply, until the client
    // ends the control connection (bounded).
    std::string endless_preliminary{};
    std::chrono::milliseconds preliminary_interval{0};
    // STOR: once the data has arrived, end the control connection with a
    // TCP reset instead of the final reply.
    bool reset_control_after_data = false;
    // LIST only: the data sent instead of the folder's names; or, with
    // `endless_listing`, lines without end until the client closes the data
    // connection (bounded), one byte every `listing_byte_interval` when given.
    std::optional<std::string> listing{};
    bool endless_listing = false;
    std::chrono::milliseconds listing_byte_interval{0};
    // With `endless_listing`: run once the first bytes of it are out.
    std::function<void()> on_listing_under_way{};
    // End the data connection without close_notify; the session stays
    // resumable for the next one.
    bool drop_close_notify = false;
    // Answer the client's close_notify only once the client has ended its
    // half of the TCP stream (a FIN) as well; without one in time, end the
    // data connection without close_notify.
    bool close_notify_after_fin = false;
    // Once the close_notify are exchanged, before the server's FIN and its
    // final reply: write a byte on the data connection, pause, write
    // another. A client that has released its socket by then answers the
    // first with a reset, and the second fails (the record's
    // `released_before_final_reply`). Both pauses are `release_probe_pause`.
    bool probe_data_release = false;
    std::chrono::milliseconds release_probe_pause{100};
    bool discard_upload = false;      // keep the file as it was before this store
    // Read the file's data at this many bytes a second at most, as a server
    // behind a slow line or with a speed limit per account does; 0: as
    // fast as it comes.
    std::uint64_t read_rate = 0;
    // Once this many bytes of the file have arrived, read nothing more and
    // wait (bounded) for the client to close the data connection; 0: never.
    std::uint64_t stop_reading_after = 0;
    // Close the data connection (a TCP reset, no TLS close) once at least
    // this many bytes of the file have arrived; 0: never.
    std::uint64_t cut_data_after = 0;
    bool fail_data_handshake = false; // abort the data connection's TLS handshake
    // Refuse the data connection's TLS handshake with a fatal
    // "handshake failure" alert.
    bool alert_data_handshake = false;
    // Answer nothing to the data connection's client hello; wait (bounded)
    // until the client gives up and closes the connection.
    bool stall_data_handshake = false;
    // Run on the server's thread, so that a test can raise an event while
    // the client waits: `before_reply` just before the reply is sent (for
    // STOR: before the final reply, after the data connection has ended),
    // `on_client_hello` once the data connection's client hello arrived.
    std::function<void()> before_reply{};
    std::function<void()> on_client_hello{};
    // Not for STOR: once the command is answered, wait
    // `unasked_reply_delay`, send `unasked_reply` on its own (a reply nobody
    // asked for), close the control connection when `close_after_unasked`
    // (no TLS close, as a server's idle timer does), then run
    // `after_unasked_reply`, so that a test can let the client go on only
    // once the reply is on its way.
    std::string unasked_reply{};
    std::chrono::milliseconds unasked_reply_delay{0};
    bool close_after_unasked = false;
    std::function<void()> after_unasked_reply{};
    // Applies to the first `times` matches only (0: every match).
    int times = 0;
};

struct fake_server_options {
    std::string certificate = "localhost";  // stem of the files in certs_dir()
    tls_versions versions = tls_versions::tls12;
    bool ipv6 = false;                      // listen on ::1 instead of 127.0.0.1
    std::string greeting = "220 Servidor de prueba";
    std::string pasv_address = "127,0,0,1"; // the address numbers put in 227 replies
    std::string user = "ftpbrax";
    std::string password = "secreto";
    std::string home = "/";                 // the directory after login
    std::set<std::string> directories = {"/", "/ftpbrax"};
    // Resumption of the control connection's session on data connections.
    bool cache_sessions = true;             // false: every offer ends in a full handshake
    bool require_reuse = true;              // a data connection that does not resume:
                                            // "522 SSL connection failed: session reuse required"
    // Bounds every wait of the server for the client (a command, a data
    // connection, a handshake, a read), so that no test can hang on it.
    std::chrono::milliseconds step_timeout{5000};
    // The largest segment the server's data connections take (0: the
    // system's, loopback's 64 KiB): that of a real line, so that the
    // client's system paces what it sends by the server's reading as over
    // one, and holds what the server does not take yet.
    int data_segment_size = 0;
};

struct data_connection_record {
    bool tls = false;                   // a TLS handshake was completed
    bool session_reused = false;        // SSL_session_reused on the server's side
    std::string session_id;             // hex id of the data connection's session
    std::string offered_session_id;     // hex id the client hello offered ("" for none)
    bool client_close_notify = false;   // the client ended with a TLS close
    bool client_closed = false;         // the client ended the TCP connection in time
    // With `probe_data_release`: the client's socket was gone before the
    // server's FIN and final reply.
    bool released_before_final_reply = false;
    std::uint64_t bytes = 0;
};

class fake_ftps_server {
public:
    explicit fake_ftps_server(fake_server_options options = {});
    ~fake_ftps_server();  // stops the server and joins its thread

    std::uint16_t port() const;
    std::string host() const;  // "127.0.0.1" or "::1"

    // The behaviour at the next commands whose text is exactly `command`
    // (e.g. "CWD ftpbrax", "STOR a.txt", "PASS secreto"). The first entry
    // whose count is not used up applies.
    void script(const std::string& command, scripted behaviour);

    // Every command line received, without CR LF, in order.
    std::vector<std::string> transcript() const;
    // Only the commands after the login (from the first command after
    // "PROT P" on), which is what most tests compare.
    std::vector<std::string> transcript_after_login() const;

    // A data connection is recorded once the server is done with it, which
    // may be just after the client saw its transfer fail: a test that looks
    // right after a failed store sends one more command first.
    std::vector<data_connection_record> data_connections() const;
    std::string control_session_id() const;   // hex id of the control connection's session
    std::string control_protocol() const;     // its TLS version, as "TLSv1.2"

    // The in-memory tree: files by absolute path, and directories.
    std::map<std::string, std::string> files() const;
    std::set<std::string> directories() const;
    void put_file(const std::string& absolute_path, std::string content);

    // True once the client has closed the control connection.
    bool control_closed() const;
    // Waits (bounded) until the client closes the control connection.
    bool wait_control_closed(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace subir::testing
