// The program's text is UTF-8 throughout: settings, console lines, FTP
// commands and replies, remote paths. One reading of it for every part, so
// that a name one part takes as UTF-8 is never refused by another (or the
// other way round), and one notion of a line break for every place where a
// stray CR or LF would end a command or a line early.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace subir {

// Length of the well-formed UTF-8 sequence at `at`, or 0 when there is
// none: an overlong form (C0, C1, E0 80..9F, F0 80..8F), a surrogate
// (ED A0..BF), a code past U+10FFFF (F4 90.., F5..FF), a lone continuation
// byte, or a sequence cut short.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// True when the whole of `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// The code point of the sequence at `at`, whose length `length` was given
// by utf8_sequence_length (not 0).
char32_t utf8_code_point(std::string_view text, std::size_t at, std::size_t length);

// Appends `code` (a Unicode scalar value) as UTF-8.
void append_utf8(std::string& text, char32_t code);

// C0 controls, DEL and the C1 controls (U+0080 to U+009F): characters that
// can end, rewrite or fake a console line, and that servers store under
// other names.
bool is_control(char32_t code);

// A-Z as a-z; every other byte, those of UTF-8 sequences included, as it is.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);

// CR or LF: either one ends an FTP command or a settings line.
bool is_line_break(char c);
bool has_line_break(std::string_view text);

}  // namespace subir
