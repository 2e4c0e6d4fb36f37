// A notice URL read: what can serve is taken apart, the rest refused
// without quoting it, in the URL's reader and in the settings file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "settings/notice_url.h"
#include "settings/settings_file.h"

namespace subir {
namespace {

// The service's token: it may stand in no message.
const std::string token = "tok-5e9c1a7d";

// Two tables drive the reader. A row of the first must give a URL whose four parts match; a text
// of the second must give no URL but a problem. Every refused text carries the token, so the
// search for it in the problem always has something to catch.
TEST(NoticeUrl, WhatCanServeIsTakenApartAndTheRestIsRefusedWithoutQuotingIt)
{
    struct taken {
        std::string text;
        bool secure;
        // The host keeps the case it was written in and loses the brackets of an IPv6 literal:
        // [::1] becomes ::1.
        std::string host;
        std::uint16_t port;
        // Path and query together, starting with a slash even when the URL has no path:
        // "?status=down" becomes "/?status=down". The fragment is dropped, while {resumen} and %20
        // stay as written.
        std::string target;
    };
    // Without a port the scheme decides it, 443 or 80. The plain http rows all name the machine
    // itself.
    const taken good[] = {
        {"https://hc-ping.com/" + token, true, "hc-ping.com", 443, "/" + token},
        {"HTTPS://Kuma.example.net:8443?status=down&msg={resumen}", true, "Kuma.example.net",
         8443, "/?status=down&msg={resumen}"},
        {"https://[::1]:9/p/{resultado}#fragment", true, "::1", 9, "/p/{resultado}"},
        {"https://monitor.example.net", true, "monitor.example.net", 443, "/"},
        {"http://127.0.0.1:8080/" + token, false, "127.0.0.1", 8080, "/" + token},
        {"http://localhost/x", false, "localhost", 80, "/x"},
        {"http://[::1]/x%20y", false, "::1", 80, "/x%20y"},
    };
    for (const taken& t : good) {
        SCOPED_TRACE(t.text);
        const notice_url_reading reading = read_notice_url(t.text);
        // An assertion, since the lines below dereference the URL; a failure here ends the test
        // and leaves the later rows unread.
        ASSERT_TRUE(reading.url) << reading.problem;
        EXPECT_EQ(reading.url->secure, t.secure);
        EXPECT_EQ(reading.url->host, t.host);
        EXPECT_EQ(reading.url->port, t.port);
        EXPECT_EQ(reading.url->target, t.target);
    }

    // Port 70000 does not fit in 16 bits and would wrap to 4464 if merely narrowed. A CR LF let
    // through could end the request line and begin a header of its own. The last three rows hold
    // an unknown placeholder, an unclosed one and a stray brace.
    const std::string refused[] = {
        "http://monitor.example.net/" + token,  // in the clear over the Internet
        "http://10.0.0.1/" + token,
        "ftp://monitor.example.net/" + token,
        "monitor.example.net/" + token,
        "https://user:" + token + "@monitor.example.net/",
        "https://monitor.example.net:0/" + token,
        "https://monitor.example.net:70000/" + token,
        "https://monitor.example.net:/" + token,
        "https:///" + token,
        "https://monitor_example.net/" + token,
        "https://[::1/" + token,
        "https://monitor.example.net/" + token + " y",
        "https://monitor.example.net/" + token + "\u00f1",
        "https://monitor.example.net/" + token + "\r\nX-Inyectado: 1",
        "https://monitor.example.net/" + token + "/{desconocido}",
        "https://monitor.example.net/" + token + "/{resultado",
        "https://monitor.example.net/" + token + "/}",
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        const notice_url_reading reading = read_notice_url(text);
        EXPECT_FALSE(reading.url);
        // Must stop on null, because the next line builds a string from this pointer.
        ASSERT_NE(reading.problem, nullptr);
        EXPECT_EQ(std::string(reading.problem).find(token), std::string::npos);
    }
}

// In the settings file: an empty value leaves the notice out; a URL that
// cannot serve refuses the whole file, naming the line and key, never the URL.
TEST(NoticeUrl, TheSettingsFileTakesAUsableUrlAndRefusesTheRest)
{
    ftp_config config;
    apply_settings_text(config,
                        "NOTIFY_URL_SUCCESS =\nNOTIFY_URL_FAILURE = https://hc-ping.com/" + token +
                            "/fail\n",
                        "respaldo.conf");
    EXPECT_FALSE(config.NOTIFY_URL_SUCCESS);
    ASSERT_TRUE(config.NOTIFY_URL_FAILURE);
    EXPECT_EQ(config.NOTIFY_URL_FAILURE->host, "hc-ping.com");
    EXPECT_EQ(config.NOTIFY_URL_FAILURE->target, "/" + token + "/fail");

    try {
        apply_settings_text(config, "\nNOTIFY_URL_SUCCESS = http://hc-ping.com/" + token + "\n",
                            "respaldo.conf");
        ADD_FAILURE() << "plain http to another host was taken";
    } catch (const settings_error& refused) {
        const std::string text = refused.what();
        // Only the start of the message is fixed here; the search for the token below covers all
        // of it.
        EXPECT_TRUE(text.starts_with("En el archivo de configuraci\u00f3n respaldo.conf, "
                                     "l\u00ednea 2, clave NOTIFY_URL_SUCCESS: http:// sin "
                                     "cifrar solo se admite"))
            << text;
        EXPECT_EQ(text.find(token), std::string::npos);
    }
}

}  // namespace
}  // namespace subir
