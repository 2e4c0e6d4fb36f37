// What the tests that go through the scripted server share: the settings
// that reach it, a logged-in session, a store from a string, failure texts,
// the console captured line by line and a fixture that clears interrupts.
#pragma once

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "base/console.h"
#include "base/event_loop.h"
#include "base/failure.h"
#include "fake_ftps_server.h"
#include "ftps/ftp_tls_fixed.h"
#include "ftps/send_progress.h"
#include "ftps/tls_policy.h"
#include "log/run_records.h"
#include "report/status_printer.h"
#include "settings/settings.h"

namespace subir::testing {

using namespace std::chrono_literals;

// Short, so that a fault that makes the client wait costs little.
inline constexpr std::chrono::milliseconds test_timeout = 2s;

// Whether this system reports how far the peer has taken what a connection
// sent (Linux, Windows 10 1703 on; not Wine), read on a loopback connection.
inline bool system_reports_send_progress()
{
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(io);
    client.connect(listener.local_endpoint());
    return read_send_progress(static_cast<socket_handle>(client.native_handle())).has_value();
}

// The time-out of a case on a slow line of 512 KiB/s: short where the
// system reports the peer's progress, so that the client's system holds
// many time-outs of the line after the last write; where it does not, long
// enough for the send buffer that is then kept (unreported_send_buffer,
// which Linux under Wine doubles) and what the server's system holds.
inline std::chrono::milliseconds slow_line_timeout()
{
    static const bool reported = system_reports_send_progress();
    return reported ? std::chrono::milliseconds(400) : std::chrono::milliseconds(4000);
}

inline const std::vector<std::string> login_commands = {"AUTH TLS", "USER ftpbrax",
                                                        "PASS secreto", "PBSZ 0", "PROT P"};

// The settings that reach `server` (or `host` in its place), trusting the
// test CA.
inline ftp_config config_for(const fake_ftps_server& server, const std::string& host = "")
{
    ftp_config config;
    config.FTP_HOST = host.empty() ? server.host() : host;
    config.FTP_PORT = server.port();
    config.FTP_USER = "ftpbrax";
    config.FTP_PASS = "secreto";
    config.CA_FILE = certs_dir() / "ca.pem";
    return config;
}

// get_ftp_connection with the values of `config`, as the run driver calls it,
// reporting to the program's printer.
inline std::unique_ptr<FTP_TLS_Fixed> program_connection(
    const ftp_config& config, std::chrono::milliseconds timeout = test_timeout)
{
    status_printer status;
    return get_ftp_connection(config.FTP_HOST, config.FTP_PORT, config.FTP_USER, config.FTP_PASS,
                              config.CA_FILE, status, timeout);
}

// connect, login and protect data, as get_ftp_connection does, without its
// console lines.
inline std::unique_ptr<FTP_TLS_Fixed> open_session(const fake_ftps_server& server,
                                                   std::chrono::milliseconds timeout = test_timeout)
{
    auto ftp = std::make_unique<FTP_TLS_Fixed>(create_ssl_context(certs_dir() / "ca.pem"));
    ftp->connect(server.host(), server.port(), timeout);
    ftp->login("ftpbrax", "secreto");
    ftp->prot_p();
    return ftp;
}

inline void store(ftp_client& ftp, const std::string& name, const std::string& content)
{
    std::istringstream source(content);
    ftp.storbinary("STOR " + name, source, 8192);
}

// The text of the failure that `step` ends with; a test failure when it
// ends normally.
template <typename Step>
std::string failure_text(Step step)
{
    try {
        step();
    } catch (const failure& f) {
        return f.what();
    }
    ADD_FAILURE() << "the step did not fail";
    return "<no failure>";
}

// The console's output for the length of a test.
class captured_console {
public:
    captured_console() { out().redirect(&text_); }
    ~captured_console() { out().redirect(nullptr); }
    captured_console(const captured_console&) = delete;
    captured_console& operator=(const captured_console&) = delete;

    std::string text() const { return text_.str(); }
    void reset() { text_.str(""); }

    // The output cut at every line break; an open last line is the last
    // element, a finished one leaves no empty element behind.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        const std::string all = text_.str();
        std::size_t start = 0;
        for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
            result.push_back(all.substr(start, end - start));
        if (start < all.size())
            result.push_back(all.substr(start));
        return result;
    }

private:
    std::ostringstream text_;
};

// Reply texts that would steer a terminal, each with the text a failure
// must show in its place. A bare CR ends a line of a reply, so it reaches
// the text as the LF between the lines of a multi-line reply.
struct hostile_reply {
    const char* name;
    std::string reply;
    std::string shown;
};
inline const std::vector<hostile_reply> hostile_replies = {
    {"window title", "550 \x1b]0;hackeado\x07 no se pudo", "550 \\x1B]0;hackeado\\x07 no se pudo"},
    {"screen cleared", "550 \x1b[2J\x1b[H no se pudo", "550 \\x1B[2J\\x1B[H no se pudo"},
    {"colour", "550 \x1b[31mrojo\x1b[0m", "550 \\x1B[31mrojo\\x1B[0m"},
    {"C1 control", "550 \xc2\x9b" "2J no se pudo", "550 \\u009B2J no se pudo"},
    {"bare CR rewriting the line", "550-borra\r\u2713 falso\n550 fin",
     "550-borra\\x0A\u2713 falso\\x0A550 fin"},
};

// Whether `text` holds a byte of the hostile replies' control characters.
inline bool holds_control_bytes(const std::string& text)
{
    return text.find_first_of("\x1b\x07\r") != std::string::npos
           || text.find("\xc2\x9b") != std::string::npos;
}

// The lines without the explanations that follow failures ("[INFO] Qué
// hacer: ..."), for a test about the other lines only.
inline std::vector<std::string> without_explanations(std::vector<std::string> lines)
{
    std::erase_if(lines, [](const std::string& line) { return line.starts_with(explanation_mark); });
    return lines;
}

inline const std::string equals_line(60, '=');
inline const std::string dash_line(60, '-');

// The cases that raise an interrupt: whatever they leave pending or
// requested is forgotten before the next case.
class interrupt_cleared : public ::testing::Test {
protected:
    void TearDown() override { interrupt::clear(); }
};

// A logged-in session on `server`, with the console lines of the login
// already dropped.
inline std::unique_ptr<FTP_TLS_Fixed> logged_in(const fake_ftps_server& server,
                                                captured_console& console)
{
    interrupt::clear();
    auto ftp = program_connection(config_for(server));
    console.reset();
    return ftp;
}

}  // namespace subir::testing
