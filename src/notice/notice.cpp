/*
 * Sends the notice by HTTP and probes its host for the set-up check. send_night_notice picks the
 * URL by verdict, fills its target and passes it to send_notice, which makes up to two
 * request_once calls under one TLS context and one overall deadline. request_once feeds the
 * growing response to read_http_status until the final status is known. Network and TLS trouble
 * travels as a thrown failure and becomes text in send_notice, while an HTTP status comes back as
 * a value and is judged there. probe_notice_host takes the same connecting path but stops before
 * the request.
 */
#include "notice/notice.h"

#include <algorithm>
#include <array>
#include <exception>

#include "base/console.h"
#include "base/event_loop.h"
#include "base/failure.h"
#include "base/password_mask.h"
#include "base/version.h"
#include "ftps/channel.h"
#include "ftps/tls_policy.h"
#include "report/failure_explanation.h"

namespace subir {
namespace {

using clock = std::chrono::steady_clock;

// A response head that needs more than this is no monitoring service's.
constexpr std::size_t head_cap = 16 * 1024;
// Of a reason phrase, what the "[AVISO]" line shows.
constexpr std::size_t reason_cap = 100;

// Builds the Host value that HTTP/1.1 requires: "::1" on port 8443 over https gives "[::1]:8443",
// and a name on its scheme's default port stands alone.
std::string host_header(const notice_url& url)
{
    // A colon in the host means an IPv6 address; without brackets its last group could not be told
    // from a port.
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    // The default depends on the scheme, so port 443 without TLS is still written out.
    if (url.port != (url.secure ? 443 : 80))
        host += ":" + std::to_string(url.port);
    return host;
}

// One try: resolve, connect, handshake, GET, the status line. Returns the
// status; a failure of the network or TLS is thrown.
http_status request_once(asio::ssl::context& tls, const notice_url& url,
                         const std::string& filled_target, std::chrono::milliseconds timeout,
                         clock::time_point deadline)
{
    channel connection(tls, timeout);
    // Set before connecting, so that connecting and the handshake also count against this try's
    // deadline and not only the reads.
    connection.cap_deadline(deadline);
    connection.connect(url.host, url.port);
    if (url.secure)
        connection.handshake(url.host);
    // Appended part by part: an operator+ chain draws GCC 12's false
    // -Wrestrict warning on mingw.
    std::string request = "GET ";
    request.append(filled_target).append(" HTTP/1.1\r\nHost: ").append(host_header(url));
    request.append("\r\nUser-Agent: subir-respaldo/").append(program_version);
    request.append("\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    connection.write_all(request);
    std::string received;
    std::array<char, 4096> buffer;
    // A read may end in the middle of the status line, so the bytes pile up and are parsed again
    // from the start after each read. The loop ends with a final status or a throw; the body is
    // not waited for.
    for (;;) {
        const std::size_t count = connection.read_some(buffer.data(), buffer.size(), deadline);
        if (count == 0)
            throw failure("el servidor cerr\u00f3 la conexi\u00f3n sin responder");
        received.append(buffer.data(), count);
        // Checked before parsing, so a server that keeps sending interim heads is cut off too:
        // this cap counts everything received, while read_http_status counts only from the head it
        // has reached.
        if (received.size() > head_cap)
            throw failure("la respuesta del servidor no es HTTP");
        http_status status = read_http_status(received);
        if (status.result == http_status::state::malformed)
            throw failure("la respuesta del servidor no es HTTP");
        if (status.result == http_status::state::complete)
            return status;
    }
}

// These answers may pass by themselves: server errors, 408 (time-out) and 429 (too many requests).
// A 404, for one, would come out the same again, so it is final at once.
bool worth_a_second_try(const http_status& status)
{
    return status.code >= 500 || status.code == 408 || status.code == 429;
}

}  // namespace

// Keeps nothing between calls: the caller passes all the bytes from the start of the response each
// time. Each turn of the loop reads one status line and either returns or drops a whole interim
// head.
http_status read_http_status(std::string_view bytes)
{
    http_status status;
    for (;;) {
        const std::size_t line_end = bytes.find("\r\n");
        // No full line yet: more bytes may complete it, unless over 16 KiB have already come
        // without a line end.
        if (line_end == std::string_view::npos) {
            status.result = bytes.size() > head_cap ? http_status::state::malformed
                                                    : http_status::state::need_more;
            return status;
        }
        // In "HTTP/1.1 200 OK" index 7 is the minor version, 8 a space, 9 to 11 the code, 12 a
        // space, and the reason starts at 13. "HTTP/1.1 204" has exactly 12 characters and passes;
        // the size test comes first so that the fixed indexes stay inside the line.
        const std::string_view line = bytes.substr(0, line_end);
        // "HTTP/1.1 200 OK"; the reason phrase may be empty.
        if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[8] != ' ' ||
            line[7] < '0' || line[7] > '9' || (line.size() > 12 && line[12] != ' ')) {
            status.result = http_status::state::malformed;
            return status;
        }
        int code = 0;
        for (std::size_t i = 9; i < 12; ++i) {
            if (line[i] < '0' || line[i] > '9') {
                status.result = http_status::state::malformed;
                return status;
            }
            code = code * 10 + (line[i] - '0');
        }
        // Three digits can still be below 100, as in "099", which is no HTTP status.
        if (code < 100) {
            status.result = http_status::state::malformed;
            return status;
        }
        // 101 counts as final although it is a 1xx: after it the connection changes protocol, so
        // no further HTTP answer would follow.
        if (code >= 200 || code == 101) {
            status.result = http_status::state::complete;
            status.code = code;
            status.reason = line.size() > 13 ? std::string(line.substr(13)) : std::string();
            return status;
        }
        // An interim answer (100 Continue, 103 Early Hints): its head ends at
        // an empty line, and the final answer follows.
        const std::size_t head_end = bytes.find("\r\n\r\n");
        if (head_end == std::string_view::npos) {
            status.result = bytes.size() > head_cap ? http_status::state::malformed
                                                    : http_status::state::need_more;
            return status;
        }
        // Skips the head and its empty line, four bytes of "\r\n\r\n". What is left may be empty,
        // which the next turn reports as need_more.
        bytes.remove_prefix(head_end + 4);
    }
}

notice_result send_notice(const notice_url& url, const std::string& filled_target,
                          const std::optional<std::filesystem::path>& extra_anchors,
                          const notice_limits& limits)
{
    notice_result result;
    // Fixed once, before the TLS context is made, so that this work, both tries and the pause
    // share one limit.
    const clock::time_point whole_deadline = clock::now() + limits.whole;
    try {
        asio::ssl::context tls = create_ssl_context(extra_anchors, tls_peer::web_service);
        for (;;) {
            ++result.tries;
            bool again = false;
            try {
                // With the default limits, a first try that times out at 5 s is followed by a
                // pause until 5.5 s; the second would run to 10.5 s but is held to the whole limit
                // of 10 s.
                const clock::time_point deadline =
                    std::min(whole_deadline, clock::now() + limits.per_try);
                const http_status status =
                    request_once(tls, url, filled_target, limits.per_try, deadline);
                // A fresh result, so that the failure text of a first try is not reported once the
                // second has succeeded.
                if (status.code >= 200 && status.code < 300)
                    return {std::nullopt, result.tries, std::nullopt};
                // The first try may have left advice about a network failure, which would not fit
                // an HTTP answer.
                result.explanation.reset();
                std::string answer = "el servidor respondi\u00f3 ";
                answer.append(std::to_string(status.code));
                // The reason is the server's own text: it is masked before it is cut, since a
                // password cut in two would no longer be recognised.
                if (!status.reason.empty())
                    answer.append(" ").append(
                        printable_name(mask_password(status.reason).substr(0, reason_cap)));
                result.failed = std::move(answer);
                if (status.code >= 300 && status.code < 400)
                    *result.failed += " (una redirecci\u00f3n no se sigue)";
                again = worth_a_second_try(status);
            } catch (const failure& attempt) {
                // Covers an answer that is not HTTP and a connection closed early as well as
                // network failures; each of them earns the second try.
                result.failed = exception_text(attempt);
                result.explanation = explain_notice_failure(attempt);
                again = true;
            }
            // The last test gives up when the pause alone would use up the time left, instead of
            // starting a try with none.
            if (!again || result.tries == 2 || clock::now() + limits.pause >= whole_deadline)
                return result;
            pause_for(limits.pause);
        }
    } catch (const user_interrupt&) {
        result.failed = "cancelado por usuario";
    } catch (const std::exception& unexpected) {
        // An exception thrown while the TLS context is made arrives here with tries still 0, as no
        // attempt had begun.
        result.failed = exception_text(unexpected);
    }
    return result;
}

std::optional<notice_probe_failure> probe_notice_host(
    const notice_url& url, const std::optional<std::filesystem::path>& extra_anchors,
    std::chrono::milliseconds timeout)
{
    try {
        // Made inside the try block, so that a failure to load the extra anchors is returned as a
        // failed probe.
        asio::ssl::context tls = create_ssl_context(extra_anchors, tls_peer::web_service);
        channel connection(tls, timeout);
        connection.connect(url.host, url.port);
        if (url.secure)
            connection.handshake(url.host);
        connection.close();
        return std::nullopt;
    } catch (const failure& refused) {
        // Only a failure becomes a result; other exceptions leave the function.
        return notice_probe_failure{exception_text(refused), explain_notice_failure(refused)};
    }
}

void send_night_notice(const ftp_config& config, status_printer& status, exit_status night_status,
                       const notice_limits& limits)
{
    const verdict outcome = status.decide();
    const std::optional<notice_url>& setting =
        outcome == verdict::correct ? config.NOTIFY_URL_SUCCESS : config.NOTIFY_URL_FAILURE;
    if (!setting)
        return;
    const notice_url& url = *setting;
    // After a stop request of the system the process has seconds left
    // (Windows ends it 5 s after its console closed, and the way out may
    // have used most of them), which belong to the end record. The service
    // learns of the night from the request that does not come.
    if (interrupt::stop_was_requested()) {
        // Reported with 0 tries, as no request was begun.
        status.notice_failed(url.host, "la ejecuci\u00f3n se detuvo por una orden del sistema",
                             0);
        return;
    }
    const notice_result sent = send_notice(
        url, fill_placeholders(url.target, status.summary(night_status)), config.CA_FILE, limits);
    if (sent.failed)
        status.notice_failed(url.host, *sent.failed, sent.tries, sent.explanation);
    else
        status.notice_sent(url.host);
}

}  // namespace subir
