/*
 * Reads and writes UTF-8 one sequence at a time, and sorts out control characters, ASCII case and
 * line breaks. utf8_sequence_length decides what is well formed; is_utf8 steps through a text with
 * it, and utf8_code_point relies on the length it gave and checks nothing again.
 */
#include "base/text.h"

namespace subir {

std::size_t utf8_sequence_length(std::string_view text, std::size_t at)
{
    // Past the end this reads 0, which is no continuation byte, so a sequence cut short fails
    // without a bounds check of its own. `at` itself must lie inside the text, since a lead of 0
    // counts as one byte.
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

bool is_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence_length(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

char32_t utf8_code_point(std::string_view text, std::size_t at, std::size_t length)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    // The mask below would be 0x3F for one byte and would turn "A" (0x41) into 0x01.
    if (length == 1)
        return lead;
    // The lead byte keeps 7 - length bits of the code, each continuation 6.
    char32_t code = lead & (0x7F >> length);
    // For C3 A9 the lead leaves 3, and 3 << 6 with 0x29 gives 0xE9, "é".
    for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return code;
}

// The code is not checked: a surrogate would come out as three bytes that utf8_sequence_length
// refuses.
void append_utf8(std::string& text, char32_t code)
{
    const auto byte = [&](unsigned value) { text += static_cast<char>(value); };
    if (code < 0x80) {
        byte(code);
    } else if (code < 0x800) {
        byte(0xC0 | (code >> 6));
        byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // U+20AC gives E2 82 AC.
        byte(0xE0 | (code >> 12));
        byte(0x80 | ((code >> 6) & 0x3F));
        byte(0x80 | (code & 0x3F));
    } else {
        byte(0xF0 | (code >> 18));
        byte(0x80 | ((code >> 12) & 0x3F));
        byte(0x80 | ((code >> 6) & 0x3F));
        byte(0x80 | (code & 0x3F));
    }
}

// Takes a code point, never a single byte: bytes 0x80 to 0x9F are also ordinary continuation
// bytes.
bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = ascii_lower(c);
    return lower;
}

bool is_line_break(char c) { return c == '\r' || c == '\n'; }

bool has_line_break(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace subir
