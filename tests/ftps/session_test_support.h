// Small helpers shared by the FTPS session tests: a logged-in session on
// the scripted server, a store from a string, failure texts, console capture.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_ftps_server.h"
#include "base/failure.h"
#include "ftps/ftp_tls_fixed.h"
#include "ftps/tls_policy.h"
#include "base/console.h"
#include "run/settings.h"

namespace subir::test {

using namespace std::chrono_literals;
using subir::testing::certs_dir;
using subir::testing::fake_ftps_server;
using subir::testing::fake_server_options;
using subir::testing::scripted;

// Short, so that a fault that makes the client wait costs little.
inline constexpr std::chrono::milliseconds short_timeout = 2s;

inline const std::vector<std::string> login_commands = {"AUTH TLS", "USER ftpbrax",
                                                        "PASS secreto", "PBSZ 0", "PROT P"};

// connect, login and protect data, as get_ftp_connection does, trusting
// the test CA.
inline std::unique_ptr<FTP_TLS_Fixed> open_session(const fake_ftps_server& server,
                                                   std::chrono::milliseconds timeout = short_timeout)
{
    auto ftp = std::make_unique<FTP_TLS_Fixed>(create_ssl_context(certs_dir() / "ca.pem"));
    ftp->connect(server.host(), server.port(), timeout);
    ftp->login("ftpbrax", "secreto");
    ftp->set_pasv(true);
    ftp->prot_p();
    return ftp;
}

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

inline void store(FTP_TLS_Fixed& ftp, const std::string& name, const std::string& content)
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

inline std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The failure markers that the file transfer looks for.
inline bool has_failure_marker(const std::string& text)
{
    auto l = lower(text);
    return l.find("eof") != std::string::npos || l.find("ssl") != std::string::npos
           || l.find("unexpected") != std::string::npos;
}

// Everything the program's console prints while it lives.
class captured_console {
public:
    captured_console() { out().redirect(&text_); }
    ~captured_console() { out().redirect(nullptr); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
};

}  // namespace subir::test
