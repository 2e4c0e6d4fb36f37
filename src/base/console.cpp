/*
 * Sends each message to the redirected stream or to standard output, flushes it, then hands the
 * same bytes to the attached log. line() joins text and newline first, so both go through a single
 * write(). Nothing is escaped on that path: a caller passes a name through printable_name() before
 * putting it in a message.
 */
#include "base/console.h"

#include <cstdio>
#include <string>

#include "base/text.h"

namespace subir {

void console::write(std::string_view text)
{
    if (text.empty())
        return;
    const std::string_view message = text;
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

namespace {

// "\x1B" for a byte, "\u0085" for a C1 control.
void append_escape(std::string& text, std::string_view prefix, unsigned char value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    text += prefix;
    // High four bits first, so 0x1B gives "1" and then "B".
    text += digits[value >> 4];
    text += digits[value & 0xF];
}

}  // namespace

std::string printable_name(std::string_view name)
{
    std::string text;
    text.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = utf8_sequence_length(name, at);
        const char32_t code = length == 0 ? 0 : utf8_code_point(name, at, length);
        // A malformed byte is escaped alone and decoding resumes at the very next one, so a valid
        // character after it survives.
        if (length == 0 || (is_control(code) && code < 0x80)) {
            append_escape(text, "\\x", static_cast<unsigned char>(name[at]));
            ++at;
        } else if (is_control(code)) {
            // U+0085 is stored as C2 85: its code point is printed once, and both bytes are
            // skipped.
            append_escape(text, "\\u00", static_cast<unsigned char>(code));  // C1
            at += length;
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
