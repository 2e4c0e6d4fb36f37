/*
 * Converts between UTF-8 and UTF-16, refusing a whole text when any part of it is ill formed. Each
 * template goes over the text twice, first to check it and count the output, then to write into a
 * string reserved at that size. The public functions only choose the unit type: char16_t
 * everywhere, and wchar_t on Windows.
 */
#include "base/utf16.h"

#include "base/text.h"

namespace subir {
namespace {

// High surrogates run from 0xD800 to 0xDBFF and low ones from 0xDC00 to 0xDFFF; each bound is the
// first value of the next range.
constexpr char32_t first_high_surrogate = 0xD800;
constexpr char32_t first_low_surrogate = 0xDC00;
constexpr char32_t past_surrogates = 0xE000;
constexpr char32_t first_supplementary = 0x10000;

template <typename Unit>
std::optional<std::basic_string<Unit>> utf16_from(std::string_view text)
{
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence_length(text, at);
        if (length == 0)
            return std::nullopt;
        units += length == 4 ? 2 : 1;  // four bytes: a code past U+FFFF, a pair
        at += length;
    }
    // An empty text gives an empty string, not nothing, which is kept for text that cannot be
    // converted.
    std::optional<std::basic_string<Unit>> wide(std::in_place);
    wide->reserve(units);
    // The first pass proved every sequence, so `length` is never 0 here and the loop always moves
    // on.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence_length(text, at);
        const char32_t code = utf8_code_point(text, at, length);
        if (code < first_supplementary) {
            wide->push_back(static_cast<Unit>(code));
        } else {
            // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, make 0xD83D and its lower ten,
            // 0x200, make 0xDE00.
            const char32_t above = code - first_supplementary;
            wide->push_back(static_cast<Unit>(first_high_surrogate + (above >> 10)));
            wide->push_back(static_cast<Unit>(first_low_surrogate + (above & 0x3FF)));
        }
        at += length;
    }
    return wide;
}

template <typename Unit>
std::optional<std::string> utf8_from(std::basic_string_view<Unit> text)
{
    // The code at `at` and how many units it takes; none for a lone
    // surrogate.
    const auto code_at = [&](std::size_t at, std::size_t& units) -> char32_t {
        const char32_t unit = static_cast<char16_t>(text[at]);
        units = 1;
        if (unit < first_high_surrogate || unit >= past_surrogates)
            return unit;
        // Zero units is the mark of failure, as code 0 is itself a valid character. The end of the
        // text is tested before the second unit is read.
        units = 0;
        if (unit >= first_low_surrogate || at + 1 == text.size())
            return 0;
        const char32_t low = static_cast<char16_t>(text[at + 1]);
        if (low < first_low_surrogate || low >= past_surrogates)
            return 0;
        units = 2;
        // The pair 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
        return first_supplementary + ((unit - first_high_surrogate) << 10) +
               (low - first_low_surrogate);
    };
    std::size_t bytes = 0;
    for (std::size_t at = 0, units = 0; at < text.size(); at += units) {
        const char32_t code = code_at(at, units);
        // Must be tested before the loop steps on: adding 0 units would keep it at the same place
        // for ever.
        if (units == 0)
            return std::nullopt;
        bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < first_supplementary ? 3 : 4;
    }
    std::optional<std::string> utf8(std::in_place);
    utf8->reserve(bytes);
    for (std::size_t at = 0, units = 0; at < text.size(); at += units)
        append_utf8(*utf8, code_at(at, units));
    return utf8;
}

}  // namespace

std::optional<std::u16string> utf16_from_utf8(std::string_view text)
{
    return utf16_from<char16_t>(text);
}

std::optional<std::string> utf8_from_utf16(std::u16string_view text)
{
    return utf8_from<char16_t>(text);
}

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows's wchar_t holds UTF-16");

std::optional<std::wstring> wide_from_utf8(std::string_view text)
{
    return utf16_from<wchar_t>(text);
}

std::optional<std::string> utf8_from_wide(std::wstring_view text)
{
    return utf8_from<wchar_t>(text);
}
#endif

}  // namespace subir
