#include "notice/notice_placeholders.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/password_mask.h"
#include "base/text.h"
#include "settings/notice_url.h"

namespace subir {
namespace {

// A value put into a URL: a failure text can be a whole multi-line reply.
constexpr std::size_t value_cap = 300;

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

std::string placeholder_value(std::string_view name, const night_summary& night)
{
    if (name == "resultado")
        return std::string(verdict_words(night.outcome));
    if (name == "estado_salida")
        return std::to_string(exit_code(night.exit_status));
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
    // {motivo} stays the failure's own text, which a service's template
    // may match on; the explanation has a placeholder of its own.
    if (name == "motivo")
        return capped(printable_name(night.reason));
    if (name == "que_hacer")
        return capped(night.explanation ? printable_name(*night.explanation) : std::string());
    // resumen
    std::string summary = std::string(verdict_words(night.outcome)) + ": " +
                          counts_text(night.counts) + "; duraci\u00f3n " +
                          duration_text(night.duration);
    if (const std::string reason = reason_text(night); !reason.empty())
        summary += " (" + reason + ")";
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

}  // namespace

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

}  // namespace subir
