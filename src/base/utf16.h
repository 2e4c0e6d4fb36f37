// UTF-16, the text of the Windows API and of a settings file saved as
// Notepad's "Unicode", to and from the program's UTF-8: the one conversion
// each way for every part. Both are strict: text that has no form in the
// other encoding is refused, never turned into other characters, so that
// a password or a name goes on as it was typed or not at all. UTF-8 is
// read as utf8_sequence_length reads it (base/text.h), so that what one
// part takes as UTF-8 converts in every other; in UTF-16 a surrogate
// without its pair has no UTF-8 form.
//
// The result is written once, at its final length, after a first pass
// that only measures: no reallocation leaves a copy of a password behind
// in freed memory, and a refused text leaves no part of itself anywhere.
// Wiping a password's result is the caller's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace subir {

// Nothing when `text` is not UTF-8.
std::optional<std::u16string> utf16_from_utf8(std::string_view text);
// Nothing when `text` holds a surrogate without its pair.
std::optional<std::string> utf8_from_utf16(std::u16string_view text);

#ifdef _WIN32
// The same for the Windows API's wide text, whose wchar_t holds UTF-16.
std::optional<std::wstring> wide_from_utf8(std::string_view text);
std::optional<std::string> utf8_from_wide(std::wstring_view text);
#endif

}  // namespace subir
