// What the tests that go through the scripted server share: the settings
// that reach it, the console captured line by line, a logged-in session.
#pragma once

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_ftps_server.h"
#include "ftps/ftp_tls_fixed.h"
#include "base/event_loop.h"
#include "base/console.h"
#include "run/settings.h"

namespace subir::testing {

inline constexpr std::chrono::milliseconds test_timeout{2000};

inline ftp_config config_for(const fake_ftps_server& server)
{
    ftp_config config;
    config.FTP_HOST = server.host();
    config.FTP_PORT = server.port();
    config.FTP_PASS = "secreto";
    config.CA_FILE = certs_dir() / "ca.pem";
    return config;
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

inline const std::string equals_line(60, '=');
inline const std::string dash_line(60, '-');

// A logged-in session on `server`, with the console lines of the login
// already dropped.
inline std::unique_ptr<FTP_TLS_Fixed> logged_in(const fake_ftps_server& server,
                                                captured_console& console)
{
    interrupt::clear();
    auto ftp = get_ftp_connection(config_for(server), test_timeout);
    console.reset();
    return ftp;
}

}  // namespace subir::testing
