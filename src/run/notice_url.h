// A notice URL (NOTIFY_URL_SUCCESS, NOTIFY_URL_FAILURE: run/notice.h)
// read, checked and filled in. Text only: nothing here touches a socket,
// so the settings reader can check a URL without the network code.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "run/status_printer.h"
#include "run/verdict.h"

namespace subir {

// A notice URL taken apart.
struct notice_url {
    bool secure = true;      // https; http only towards this very computer
    std::string host;        // an IPv6 literal without its brackets
    std::uint16_t port = 443;
    std::string target;      // path and query, placeholders not yet filled
};

// `text` taken apart, or why it cannot serve (`problem`, a Spanish text
// that never quotes the URL). Only https:// is taken, or http:// towards
// localhost, 127.0.0.0/8 or ::1; no user name or password before the
// host; the path and query in visible ASCII (anything else written as
// %XX), with no placeholder in braces that is not one of ours. A fragment
// ("#...") is never sent and is dropped.
struct notice_url_reading {
    std::optional<notice_url> url;
    const char* problem = nullptr;
};
notice_url_reading read_notice_url(std::string_view text);

// What the placeholders of a target stand for.
struct night_summary {
    verdict outcome = verdict::correct;
    int exit_status = 0;
    run_counts counts;
    std::chrono::seconds duration{0};
    std::string reason;  // the end record's failure text; empty for none
};

// The target with every placeholder replaced by its value, URL-encoded:
// {resultado} (the verdict's words), {estado_salida}, {subidos},
// {fallidos}, {eliminados}, {conservados}, {duracion} (H:MM:SS),
// {segundos}, {motivo} (the failure text) and {resumen} (all of it in
// one line). The password never goes out in a value.
std::string fill_placeholders(std::string_view target, const night_summary& night);

// From now on the URL's secret parts are masked wherever the password is.
void hide_notice_secrets(const notice_url& url);

}  // namespace subir
