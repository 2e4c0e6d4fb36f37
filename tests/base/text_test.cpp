// The one reading of UTF-8 that the console, the reply reader, the remote
// path check and the settings loader share: a form one of them lets through
// and another refuses would let a name reach the server as other bytes.
#include "base/text.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace subir {
namespace {

struct sequence_case {
    const char* what;
    std::string_view bytes;
    std::size_t length;  // of the sequence at the start, 0 when it is not one
};

const sequence_case sequence_cases[] = {
    {"ASCII", "a", 1},
    {"NUL is ASCII", std::string_view("\0", 1), 1},
    {"two bytes, U+00F1", "\xC3\xB1", 2},
    {"three bytes, U+2713", "\xE2\x9C\x93", 3},
    {"four bytes, U+1F600", "\xF0\x9F\x98\x80", 4},
    {"highest two-byte form, U+07FF", "\xDF\xBF", 2},
    {"highest code, U+10FFFF", "\xF4\x8F\xBF\xBF", 4},
    {"last before the surrogates, U+D7FF", "\xED\x9F\xBF", 3},
    {"first after the surrogates, U+E000", "\xEE\x80\x80", 3},
    {"overlong NUL, C0 80", "\xC0\x80", 0},
    {"overlong '/', C1 AF", "\xC1\xAF", 0},
    {"overlong three-byte form of U+07FF", "\xE0\x9F\xBF", 0},
    {"overlong four-byte form of U+FFFF", "\xF0\x8F\xBF\xBF", 0},
    {"surrogate U+D800", "\xED\xA0\x80", 0},
    {"surrogate U+DFFF", "\xED\xBF\xBF", 0},
    {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
    {"F5 lead", "\xF5\x80\x80\x80", 0},
    {"FF", "\xFF", 0},
    {"lone continuation byte", "\x80", 0},
    {"two-byte form cut short", "\xC3", 0},
    {"three-byte form cut short", "\xE2\x9C", 0},
    {"four-byte form cut short", "\xF0\x9F\x98", 0},
    {"lead followed by ASCII", "\xC3" "a", 0},
    {"continuation missing inside", "\xE2\x9C" "a", 0},
};

TEST(Text, Utf8SequenceLengthOfEveryForm)
{
    for (const sequence_case& c : sequence_cases) {
        EXPECT_EQ(utf8_sequence_length(c.bytes, 0), c.length) << c.what;
        // Whole text: the same verdict when the sequence is all there is.
        EXPECT_EQ(is_utf8(c.bytes), c.length == c.bytes.size()) << c.what;
        // One bad sequence anywhere spoils the text.
        const std::string inside = "ab" + std::string(c.bytes) + "cd";
        EXPECT_EQ(utf8_sequence_length(inside, 2), c.length) << c.what;
        EXPECT_EQ(is_utf8(inside), c.length == c.bytes.size()) << c.what;
    }
    EXPECT_TRUE(is_utf8(""));
}

TEST(Text, CodePointsReadAndWrittenBackAtEveryLength)
{
    for (const char32_t code : {U'\0', U'a', U'\u007F', U'\u0080', U'\u00F1', U'\u07FF', U'\u0800',
                                U'\u2713', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
        std::string text;
        append_utf8(text, code);
        const std::size_t length = utf8_sequence_length(text, 0);
        ASSERT_EQ(length, text.size()) << static_cast<unsigned>(code);
        EXPECT_EQ(utf8_code_point(text, 0, length), code);
    }
}

TEST(Text, ControlsAreC0DelAndC1Only)
{
    for (const char32_t code : {U'\0', U'\t', U'\x1B', U'\x1F', U'\x7F', U'\u0080', U'\u0085',
                                U'\u009F'})
        EXPECT_TRUE(is_control(code)) << static_cast<unsigned>(code);
    for (const char32_t code : {U' ', U'~', U'\u00A0', U'\u00F1', U'\u2028'})
        EXPECT_FALSE(is_control(code)) << static_cast<unsigned>(code);
}

TEST(Text, AsciiLowerLeavesEveryOtherByte)
{
    EXPECT_EQ(ascii_lower("SSL EOF @[`{ Az"), "ssl eof @[`{ az");
    // "Í" and "Ñ" are not ASCII: their bytes stay, so no sequence breaks.
    EXPECT_EQ(ascii_lower("S\xC3\x8D \xC3\x91"), "s\xC3\x8D \xC3\x91");
}

TEST(Text, LineBreaksAreCrAndLf)
{
    EXPECT_TRUE(has_line_break("USER a\r"));
    EXPECT_TRUE(has_line_break("USER a\nPASS b"));
    EXPECT_FALSE(has_line_break("USER a\tb\x0B\x0C"));
    EXPECT_FALSE(has_line_break(""));
    EXPECT_TRUE(is_line_break('\r'));
    EXPECT_FALSE(is_line_break('\t'));
}

}  // namespace
}  // namespace subir
