#include "base/console.h"

#include <cstdio>
#include <string>

#include "base/password_mask.h"

namespace subir {

void console::write(std::string_view text)
{
    if (text.empty())
        return;
    const std::string message = mask_password(text);
    if (sink_) {
        sink_->write(message.data(), static_cast<std::streamsize>(message.size()));
        sink_->flush();
    } else {
        // One fwrite per message: the Windows console decodes UTF-8 per
        // write call, and a multi-byte mark split across calls is garbled.
        std::fwrite(message.data(), 1, message.size(), stdout);
        std::fflush(stdout);
    }
    if (log_)
        log_->take(message);
}

void console::line(std::string_view text)
{
    std::string message;
    message.reserve(text.size() + 1);
    message.append(text);
    message.push_back('\n');
    write(message);
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t k) {
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
    };
    const auto continuation = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF && continuation(1))
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF && continuation(1) && continuation(2)) {
        if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F))
            return 0;  // overlong form, or a surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4 && continuation(1) && continuation(2) && continuation(3)) {
        if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F))
            return 0;  // overlong form, or beyond U+10FFFF
        return 4;
    }
    return 0;
}

namespace {

// "\x1B" for a byte, "\u0085" for a C1 control.
void append_escape(std::string& text, std::string_view prefix, unsigned char value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    text += prefix;
    text += digits[value >> 4];
    text += digits[value & 0xF];
}

}  // namespace

std::string printable_name(std::string_view name)
{
    std::string text;
    text.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const auto lead = static_cast<unsigned char>(name[at]);
        const std::size_t length = utf8_sequence_length(name, at);
        if (length == 0 || lead < 0x20 || lead == 0x7F) {
            append_escape(text, "\\x", lead);
            ++at;
        } else if (lead == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0) {
            // U+0080 to U+009F, the C1 controls; the second byte is the code.
            append_escape(text, "\\u00", static_cast<unsigned char>(name[at + 1]));
            at += 2;
        } else {
            text.append(name.substr(at, length));
            at += length;
        }
    }
    return text;
}

console& out()
{
    static console the_console;
    return the_console;
}

}  // namespace subir
