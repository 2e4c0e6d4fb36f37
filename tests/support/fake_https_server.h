// A small HTTPS (or plain HTTP) server on loopback for the notice tests:
// it answers every request with the scripted answer, records what it was
// asked, and can stay silent. It runs on a thread of its own with its own
// io_context; the certificates are those of make_certs.sh.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace subir::testing {

struct http_answer {
    int status = 200;
    std::string reason = "OK";
    std::string headers{};    // extra header lines, each ended by CR LF
    bool silent = false;      // read the request, then answer nothing
    // Above zero: the answer goes out one byte at a time, this long apart,
    // each byte well within a read's time-out.
    std::chrono::milliseconds byte_interval{0};
};

struct fake_https_options {
    bool tls = true;
    std::string certificate = "localhost";  // stem of the files in certs_dir()
    // The answer to the n-th request is answers[n], the last one for every
    // request past the end.
    std::vector<http_answer> answers = {http_answer{}};
};

class fake_https_server {
public:
    explicit fake_https_server(fake_https_options options = {});
    ~fake_https_server();

    std::uint16_t port() const;
    // "https://127.0.0.1:{port}" (or http://): a URL's start.
    std::string origin() const;

    // The request heads received (request line and headers, CR LF kept out
    // of the request line): one per request, in order.
    std::vector<std::string> request_lines() const;
    std::vector<std::string> heads() const;
    // Connections accepted, and TLS handshakes completed on them.
    int connections() const;
    int handshakes() const;

private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace subir::testing
