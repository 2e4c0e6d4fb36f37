/*
 * Takes a notice URL apart into scheme, host, port and target, refusing it with a fixed reason at
 * the first rule it breaks. The target keeps its placeholders unfilled. walk_target is the one
 * parser of their braces, so reading, which passes it callbacks that do nothing, and masking,
 * which uses the literal pieces, agree on where a placeholder begins. hide_notice_secrets ignores
 * walk_target's result and so relies on a URL that read_notice_url accepted: at a bad brace the
 * walk stops and the rest would stay unmasked.
 */
#include "settings/notice_url.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/password_mask.h"
#include "base/text.h"

namespace subir {
namespace {

// A literal piece of a target shorter than this is not worth masking, and
// masking "/" or "&msg=" would garble unrelated lines.
constexpr std::size_t secret_floor = 8;

const char* const placeholder_names[] = {
    "resultado", "estado_salida", "subidos",  "fallidos", "eliminados",
    "conservados", "duracion",    "segundos", "motivo",   "que_hacer", "resumen",
};

// The match is exact and case-sensitive: "{Motivo}" and "{}" are both unknown.
bool is_known_placeholder(std::string_view name)
{
    for (const char* known : placeholder_names)
        if (name == known)
            return true;
    return false;
}

// 127.0.0.0/8 written as four decimal numbers, "::1", or "localhost".
bool is_loopback(const std::string& host)
{
    if (ascii_lower(host) == "localhost" || host == "::1")
        return true;
    if (!host.starts_with("127."))
        return false;
    int parts = 0;
    for (std::size_t at = 0; at <= host.size(); ++parts) {
        const std::size_t dot = std::min(host.find('.', at), host.size());
        const std::string_view part = std::string_view(host).substr(at, dot - at);
        // The length and digit tests come first, so std::stoi sees one to three digits and cannot
        // throw.
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(part)) > 255)
            return false;
        at = dot + 1;
    }
    return parts == 4;
}

// What an IPv6 literal between brackets may hold; the TLS layer and the
// resolver have the last word on whether it is one.
bool is_ipv6_literal(std::string_view text)
{
    return text.find(':') != std::string_view::npos &&
           text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
}

// An internationalised name has to come in its ASCII "xn--" form, and an underscore is refused.
bool is_host_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.';
}

// Visible ASCII: a blank, a control or a byte past 0x7E would break the
// request line or let the URL add a header of its own.
bool is_target_character(char c) { return c > 0x20 && c < 0x7F; }

}  // namespace

// For "/p?m={motivo}&x" the calls are literal "/p?m=", placeholder "motivo", literal "&x".
// Callbacks run as the walk advances, so those for earlier pieces have already happened when a
// later brace makes it return false.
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
        // An inner "{" becomes part of the name, so "{a{motivo}" is refused as unknown.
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

notice_url_reading read_notice_url(std::string_view text)
{
    notice_url url;
    // Only the scheme is compared in lower case; the host and target keep the case they were
    // written in.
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

    // Only the authority is searched, so an "@" in the path or query is accepted.
    if (authority.find('@') != std::string_view::npos)
        return {std::nullopt, "la URL no puede llevar usuario ni contrase\u00f1a antes del "
                              "servidor; use el sistema del servicio (una clave en la ruta)"};
    std::string_view port_text;
    // An IPv6 literal has colons of its own, so the port is looked for only after the bracket:
    // "[::1]:8080" gives the host "::1" and the port text "8080".
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return {std::nullopt, "el nombre del servidor de la URL no es v\u00e1lido"};
        url.host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return {std::nullopt, "el nombre del servidor de la URL no es v\u00e1lido"};
        port_text = rest.empty() ? rest : rest.substr(1);
        if (!is_ipv6_literal(url.host))
            return {std::nullopt, "el nombre del servidor de la URL no es v\u00e1lido"};
        if (port_text.empty() && !rest.empty())
            return {std::nullopt, "el puerto de la URL no es v\u00e1lido (un n\u00famero entre "
                                  "1 y 65535)"};
    } else {
        // An IPv6 address without brackets is cut at its first colon: "::1" leaves an empty host
        // and is refused below.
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
            // Testing the value before each further digit keeps it from overflowing however long
            // the text is; "99999" passes the loop and is refused by the range check after it.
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
    // Compares the whole host, so a name that merely begins with "localhost" or "127." does not
    // get through unencrypted.
    if (!url.secure && !is_loopback(url.host))
        return {std::nullopt, "http:// sin cifrar solo se admite hacia este mismo equipo "
                              "(localhost, 127.0.0.1, ::1); use https://"};

    for (const char c : target)
        if (!is_target_character(c))
            return {std::nullopt, "la URL contiene un blanco, un car\u00e1cter de control o uno "
                                  "que no es ASCII; escr\u00edbalo como %XX"};
    const auto ignore = [](std::string_view) {};
    // Run only for its result: a target accepted here can be walked again later without failing.
    if (!walk_target(target, ignore, ignore))
        return {std::nullopt, "la URL tiene llaves que no forman un marcador conocido (valen "
                              "{resultado}, {estado_salida}, {subidos}, {fallidos}, "
                              "{eliminados}, {conservados}, {duracion}, {segundos}, {motivo} "
                              "y {resumen})"};
    // Appended rather than joined with operator+, which GCC 12 (mingw)
    // warns about falsely (-Wrestrict).
    if (target.empty() || target.front() == '?')
        url.target = "/";
    url.target.append(target);
    return {std::move(url), nullptr};
}

void hide_notice_secrets(const notice_url& url)
{
    walk_target(
        url.target,
        [](std::string_view literal) {
            // In "/hook/abcdefghij?x=" the whole literal is hidden, then "abcdefghij" by itself;
            // "hook" and "x" are under the floor.
            if (literal.size() >= secret_floor)
                hide_secret(std::string(literal));
            // A server's text may quote the token alone, without the
            // path or query around it: each piece between separators is
            // hidden too.
            for (std::size_t from = 0; from < literal.size();) {
                const std::size_t end =
                    std::min(literal.find_first_of("/?&=;", from), literal.size());
                // A piece as long as the literal is the literal itself, already hidden above.
                if (end - from >= secret_floor && end - from < literal.size())
                    hide_secret(std::string(literal.substr(from, end - from)));
                from = end + 1;
            }
        },
        [](std::string_view) {});
}

}  // namespace subir
