#include "run/notice.h"

#include <array>
#include <cstdio>
#include <exception>
#include <functional>
#include <utility>

#include <asio/ip/address.hpp>

#include "base/console.h"
#include "base/event_loop.h"
#include "base/failure.h"
#include "base/password_mask.h"
#include "base/text.h"
#include "ftps/channel.h"
#include "ftps/tls_policy.h"
#include "run/run_log.h"

namespace subir {
namespace {

using clock = std::chrono::steady_clock;

// A response head that needs more than this is no monitoring service's.
constexpr std::size_t head_cap = 16 * 1024;
// A value put into a URL: a failure text can be a whole multi-line reply.
constexpr std::size_t value_cap = 300;
// A literal piece of a target shorter than this is not worth masking, and
// masking "/" or "&msg=" would garble unrelated lines.
constexpr std::size_t secret_floor = 8;

const char* const placeholder_names[] = {
    "resultado", "estado_salida", "subidos",  "fallidos", "eliminados",
    "conservados", "duracion",    "segundos", "motivo",   "resumen",
};

bool is_known_placeholder(std::string_view name)
{
    for (const char* known : placeholder_names)
        if (name == known)
            return true;
    return false;
}

bool is_loopback(const std::string& host)
{
    if (ascii_lower(host) == "localhost")
        return true;
    std::error_code error;
    const asio::ip::address address = asio::ip::make_address(host, error);
    return !error && address.is_loopback();
}

bool is_host_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.';
}

// Visible ASCII: a blank, a control or a byte past 0x7E would break the
// request line or let the URL add a header of its own.
bool is_target_character(char c) { return c > 0x20 && c < 0x7F; }

std::string duration_text(std::chrono::seconds elapsed)
{
    const long long seconds = elapsed.count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

// At most `value_cap` bytes, cut on a character boundary.
std::string capped(std::string text)
{
    if (text.size() <= value_cap)
        return text;
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = std::max<std::size_t>(1, utf8_sequence_length(text, at));
        if (at + length > value_cap - 3)
            break;
        at += length;
        end = at;
    }
    text.resize(end);
    return text + "...";
}

std::string counts_text(const run_counts& counts)
{
    return std::to_string(counts.stored) + " subidos, " + std::to_string(counts.failed) +
           " fallidos, " + std::to_string(counts.removed) + " eliminados, " +
           std::to_string(counts.kept()) + " conservados";
}

std::string placeholder_value(std::string_view name, const night_summary& night)
{
    if (name == "resultado")
        return std::string(verdict_words(night.outcome));
    if (name == "estado_salida")
        return std::to_string(night.exit_status);
    if (name == "subidos")
        return std::to_string(night.counts.stored);
    if (name == "fallidos")
        return std::to_string(night.counts.failed);
    if (name == "eliminados")
        return std::to_string(night.counts.removed);
    if (name == "conservados")
        return std::to_string(night.counts.kept());
    if (name == "duracion")
        return duration_text(night.duration);
    if (name == "segundos")
        return std::to_string(night.duration.count());
    if (name == "motivo")
        return capped(printable_name(night.reason));
    // resumen
    std::string summary = std::string(verdict_words(night.outcome)) + ": " +
                          counts_text(night.counts) + "; duraci\u00f3n " +
                          duration_text(night.duration);
    if (!night.reason.empty())
        summary += " (" + printable_name(night.reason) + ")";
    return capped(std::move(summary));
}

// RFC 3986's unreserved characters stay; every other byte is %XX.
std::string url_encoded(std::string_view value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0xF];
        }
    }
    return encoded;
}

// Calls `literal` for each piece of `target` outside the placeholders and
// `placeholder` for each name inside braces; false at a brace that opens
// no known placeholder, or one that closes none.
bool walk_target(std::string_view target, const std::function<void(std::string_view)>& literal,
                 const std::function<void(std::string_view)>& placeholder)
{
    std::size_t from = 0;
    while (from < target.size()) {
        const std::size_t brace = target.find_first_of("{}", from);
        if (brace == std::string_view::npos)
            break;
        if (target[brace] == '}')
            return false;
        const std::size_t close = target.find('}', brace);
        if (close == std::string_view::npos)
            return false;
        const std::string_view name = target.substr(brace + 1, close - brace - 1);
        if (!is_known_placeholder(name))
            return false;
        if (brace > from)
            literal(target.substr(from, brace - from));
        placeholder(name);
        from = close + 1;
    }
    if (from < target.size())
        literal(target.substr(from));
    return true;
}

// notice_url keeps an IPv6 host without brackets, so they are put back here. The port appears only
// when it differs from the scheme's default: http to "::1" on 8080 gives "[::1]:8080", https to
// "example.org" on 443 gives "example.org".
std::string host_header(const notice_url& url)
{
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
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
    connection.set_deadline(deadline);
    connection.connect(url.host, url.port);
    if (url.secure)
        connection.handshake(url.host);
    connection.write_all("GET " + filled_target + " HTTP/1.1\r\nHost: " + host_header(url) +
                         "\r\nUser-Agent: subir-respaldo/" + program_version +
                         "\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    std::string received;
    std::array<char, 4096> buffer;
    for (;;) {
        const std::size_t count = connection.read_some(buffer.data(), buffer.size(), deadline);
        if (count == 0)
            throw failure("el servidor cerr\u00f3 la conexi\u00f3n sin responder");
        received.append(buffer.data(), count);
        if (received.size() > head_cap)
            throw failure("la respuesta del servidor no es HTTP");
        http_status status = read_http_status(received);
        if (status.result == http_status::state::malformed)
            throw failure("la respuesta del servidor no es HTTP");
        if (status.result == http_status::state::complete)
            return status;
    }
}

// Answers that may change shortly: server errors, 408 (request time-out) and 429 (too many
// requests). A 404 or a redirect would most likely come back the same.
bool worth_a_second_try(const http_status& status)
{
    return status.code >= 500 || status.code == 408 || status.code == 429;
}

}  // namespace

notice_url_reading read_notice_url(std::string_view text)
{
    notice_url url;
    const std::string lower = ascii_lower(text.substr(0, 8));
    if (lower.starts_with("https://")) {
        text.remove_prefix(8);
    } else if (lower.starts_with("http://")) {
        url.secure = false;
        url.port = 80;
        text.remove_prefix(7);
    } else {
        return {std::nullopt, "la URL debe empezar por https://"};
    }
    // A fragment never leaves the client.
    text = text.substr(0, text.find('#'));
    const std::size_t authority_end = text.find_first_of("/?");
    std::string_view authority = text.substr(0, authority_end);
    std::string_view target =
        authority_end == std::string_view::npos ? std::string_view() : text.substr(authority_end);

    if (authority.find('@') != std::string_view::npos)
        return {std::nullopt, "la URL no puede llevar usuario ni contrase\u00f1a antes del "
                              "servidor; use el sistema del servicio (una clave en la ruta)"};
    std::string_view port_text;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return {std::nullopt, "el nombre del servidor de la URL no es v\u00e1lido"};
        url.host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return {std::nullopt, "el nombre del servidor de la URL no es v\u00e1lido"};
        port_text = rest.empty() ? rest : rest.substr(1);
        std::error_code error;
        const asio::ip::address literal = asio::ip::make_address(url.host, error);
        if (error || !literal.is_v6())
            return {std::nullopt, "el nombre del servidor de la URL no es v\u00e1lido"};
        if (port_text.empty() && !rest.empty())
            return {std::nullopt, "el puerto de la URL no es v\u00e1lido (un n\u00famero entre "
                                  "1 y 65535)"};
    } else {
        const std::size_t colon = authority.find(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            if (port_text.empty())
                return {std::nullopt, "el puerto de la URL no es v\u00e1lido (un n\u00famero "
                                      "entre 1 y 65535)"};
        }
        if (url.host.empty())
            return {std::nullopt, "falta el nombre del servidor en la URL"};
        for (const char c : url.host)
            if (!is_host_character(c))
                return {std::nullopt, "el nombre del servidor de la URL no es v\u00e1lido"};
    }
    if (!port_text.empty()) {
        unsigned value = 0;
        for (const char c : port_text) {
            if (c < '0' || c > '9' || value > 65535)
                return {std::nullopt, "el puerto de la URL no es v\u00e1lido (un n\u00famero "
                                      "entre 1 y 65535)"};
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value < 1 || value > 65535)
            return {std::nullopt, "el puerto de la URL no es v\u00e1lido (un n\u00famero entre "
                                  "1 y 65535)"};
        url.port = static_cast<std::uint16_t>(value);
    }
    if (!url.secure && !is_loopback(url.host))
        return {std::nullopt, "http:// sin cifrar solo se admite hacia este mismo equipo "
                              "(localhost, 127.0.0.1, ::1); use https://"};

    for (const char c : target)
        if (!is_target_character(c))
            return {std::nullopt, "la URL contiene un blanco, un car\u00e1cter de control o uno "
                                  "que no es ASCII; escr\u00edbalo como %XX"};
    const auto ignore = [](std::string_view) {};
    if (!walk_target(target, ignore, ignore))
        return {std::nullopt, "la URL tiene llaves que no forman un marcador conocido (valen "
                              "{resultado}, {estado_salida}, {subidos}, {fallidos}, "
                              "{eliminados}, {conservados}, {duracion}, {segundos}, {motivo} "
                              "y {resumen})"};
    url.target = target.empty() || target.front() == '?' ? "/" + std::string(target)
                                                         : std::string(target);
    return {std::move(url), nullptr};
}

std::string fill_placeholders(std::string_view target, const night_summary& night)
{
    std::string filled;
    walk_target(
        target, [&](std::string_view literal) { filled += literal; },
        [&](std::string_view name) {
            filled += url_encoded(mask_password(placeholder_value(name, night)));
        });
    return filled;
}

void hide_notice_secrets(const notice_url& url)
{
    walk_target(
        url.target,
        [](std::string_view literal) {
            if (literal.size() >= secret_floor)
                hide_secret(std::string(literal));
        },
        [](std::string_view) {});
}

// Each pass of the loop judges one status line and either returns or drops an interim head.
// "HTTP/1.1 100 Continue" with its empty line is 25 bytes; once they are dropped, the next pass
// reads "HTTP/1.1 204 " as code 204 with an empty reason.
http_status read_http_status(std::string_view bytes)
{
    http_status status;
    for (;;) {
        const std::size_t line_end = bytes.find("\r\n");
        if (line_end == std::string_view::npos) {
            status.result = bytes.size() > head_cap ? http_status::state::malformed
                                                    : http_status::state::need_more;
            return status;
        }
        // Twelve characters are the minimum: "HTTP/1.x", a blank and three digits. The size is
        // tested first because the fixed indexes after it depend on it.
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
        // Three digits can still spell "099", which is no status class.
        if (code < 100) {
            status.result = http_status::state::malformed;
            return status;
        }
        // 101 has an interim number but is final, since no further HTTP answer follows it.
        // send_notice then reports it as a failure, because it is not 2xx.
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
        // The 4 is the length of the two line ends. If nothing follows yet, the next pass finds no
        // line and asks for more.
        bytes.remove_prefix(head_end + 4);
    }
}

notice_result send_notice(const notice_url& url, const std::string& filled_target,
                          const std::optional<std::filesystem::path>& extra_anchors,
                          const notice_limits& limits)
{
    notice_result result;
    const clock::time_point whole_deadline = clock::now() + limits.whole;
    try {
        asio::ssl::context tls = create_ssl_context(extra_anchors, tls_peer::web_service);
        for (;;) {
            ++result.tries;
            bool again = false;
            try {
                const clock::time_point deadline =
                    std::min(whole_deadline, clock::now() + limits.per_try);
                const http_status status =
                    request_once(tls, url, filled_target, limits.per_try, deadline);
                if (status.code >= 200 && status.code < 300)
                    return {std::nullopt, result.tries};
                std::string reason = status.reason.empty()
                                         ? std::string()
                                         : " " + capped(printable_name(status.reason));
                result.failed = "el servidor respondi\u00f3 " + std::to_string(status.code) +
                                reason;
                if (status.code >= 300 && status.code < 400)
                    *result.failed += " (una redirecci\u00f3n no se sigue)";
                again = worth_a_second_try(status);
            } catch (const failure& attempt) {
                result.failed = attempt.what();
                again = true;
            }
            if (!again || result.tries == 2 || clock::now() + limits.pause >= whole_deadline)
                return result;
            pause_for(limits.pause);
        }
    } catch (const user_interrupt&) {
        result.failed = "cancelado por usuario";
    } catch (const std::exception& unexpected) {
        result.failed = unexpected.what();
    }
    return result;
}

std::optional<std::string> probe_notice_host(
    const notice_url& url, const std::optional<std::filesystem::path>& extra_anchors,
    std::chrono::milliseconds timeout)
{
    try {
        asio::ssl::context tls = create_ssl_context(extra_anchors, tls_peer::web_service);
        channel connection(tls, timeout);
        connection.connect(url.host, url.port);
        if (url.secure)
            connection.handshake(url.host);
        connection.close();
        return std::nullopt;
    } catch (const failure& refused) {
        return std::string(refused.what());
    }
}

void send_night_notice(const ftp_config& config, status_printer& status, int exit_status,
                       const notice_limits& limits)
{
    const verdict outcome = status.decide();
    const std::optional<std::string>& setting =
        outcome == verdict::correct ? config.NOTIFY_URL_SUCCESS : config.NOTIFY_URL_FAILURE;
    if (!setting)
        return;
    const notice_url_reading reading = read_notice_url(*setting);
    if (!reading.url)
        return;  // refused with the settings already
    const notice_url& url = *reading.url;
    night_summary night;
    night.outcome = outcome;
    night.exit_status = exit_status;
    night.counts = status.counts();
    night.duration = std::chrono::duration_cast<std::chrono::seconds>(status.elapsed());
    night.reason = status.run_failure();
    const notice_result sent =
        send_notice(url, fill_placeholders(url.target, night), config.CA_FILE, limits);
    if (sent.failed)
        status.notice_failed(url.host, *sent.failed, sent.tries);
    else
        status.notice_sent(url.host);
}

}  // namespace subir
