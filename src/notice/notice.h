// The notice after a night: one HTTPS request to a monitoring service, so
// that a failed night, and a night that never ran (the service misses its
// sign of life), reach a person. NOTIFY_URL_SUCCESS is requested after a
// correct night, NOTIFY_URL_FAILURE after every other one.
//
// The notice never harms the night: it is sent once the clean-up is over,
// bounded in time as a whole, tried at most twice, and whatever becomes of
// it changes neither the verdict, nor the exit status, nor what was
// removed. The URL's path and query are a secret (a service's token): only
// its host is ever shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "notice/notice_placeholders.h"
#include "report/status_printer.h"
#include "settings/notice_url.h"
#include "settings/settings.h"

namespace subir {

// The final status of an HTTP/1.x response, read from its first bytes:
// interim 1xx heads are passed over. A head longer than a few KiB, or a
// status line that is not "HTTP/1.x NNN reason", is malformed.
struct http_status {
    enum class state { need_more, malformed, complete } result = state::need_more;
    int code = 0;
    std::string reason;  // the reason phrase as the server sent it
};
http_status read_http_status(std::string_view bytes);

// How long a notice may take as a whole, each try, and the pause between
// the two tries.
struct notice_limits {
    std::chrono::milliseconds whole{10'000};
    std::chrono::milliseconds per_try{5'000};
    std::chrono::milliseconds pause{500};
};

// One GET of `filled_target` on `url`'s host. Returns nothing when the
// service answered 2xx, else the reason (a redirect included: it is not
// followed). A second try follows a failed connection, a time-out and an
// answer 5xx, 408 or 429, within the whole limit. Ctrl+C ends it as a
// failed notice. Never throws a failure.
struct notice_result {
    std::optional<std::string> failed;
    int tries = 0;
    // What to do about the failure, when the program knows
    // (failure_explanation.h).
    std::optional<std::string> explanation;
};
notice_result send_notice(const notice_url& url, const std::string& filled_target,
                          const std::optional<std::filesystem::path>& extra_anchors,
                          const notice_limits& limits = {});

// --comprobar: resolves the host, connects and, for https, verifies its
// certificate and name; requests nothing, so no service sees a false
// night. Nothing when all of it passed, else the reason and what to do
// about it. Ctrl+C goes through.
struct notice_probe_failure {
    std::string text;
    std::optional<std::string> explanation;
};
std::optional<notice_probe_failure> probe_notice_host(
    const notice_url& url, const std::optional<std::filesystem::path>& extra_anchors,
    std::chrono::milliseconds timeout);

// The night's notice, once its clean-up is over: the URL its verdict asks
// for (none set: nothing at all), filled in and sent; a failure is one
// "[AVISO]" line, and the end record tells either way. After a stop
// request of the system nothing is sent (the process must be gone within
// seconds), and that is told as a failed notice.
void send_night_notice(const ftp_config& config, status_printer& status, exit_status night_status,
                       const notice_limits& limits = {});

}  // namespace subir
