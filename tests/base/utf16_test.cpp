// The one UTF-8 <-> UTF-16 conversion: every scalar value both ways, and
// the text that has no form in the other encoding refused, never changed.
#include "base/utf16.h"

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/local_path.h"
#include "base/text.h"

namespace subir {
namespace {

TEST(Utf16, AsTheCompilerEncodesIt)
{
    const std::pair<std::string_view, std::u16string_view> cases[] = {
        {"", u""},
        {std::string_view("a\0b", 3), std::u16string_view(u"a\0b", 3)},
        {"contraseña €", u"contraseña €"},
        {"\u07FF\u0800\uD7FF\uE000\uFFFF", u"\u07FF\u0800\uD7FF\uE000\uFFFF"},
        {"𝄞 \U00010000\U0010FFFF", u"𝄞 \U00010000\U0010FFFF"},
    };
    for (const auto& [utf8, utf16] : cases) {
        EXPECT_EQ(utf16_from_utf8(utf8), std::u16string(utf16)) << utf8;
        EXPECT_EQ(utf8_from_utf16(utf16), std::string(utf8)) << utf8;
    }
}

TEST(Utf16, EveryScalarValueBackAsItWas)
{
    for (char32_t code = 0; code <= 0x10FFFF; ++code) {
        if (code == 0xD800)
            code = 0xE000;  // the surrogates are no scalar values
        std::string utf8;
        append_utf8(utf8, code);
        const auto utf16 = utf16_from_utf8(utf8);
        ASSERT_TRUE(utf16) << std::hex << static_cast<unsigned>(code);
        ASSERT_EQ(utf16->size(), code < 0x10000 ? 1u : 2u) << std::hex << static_cast<unsigned>(code);
        ASSERT_EQ(utf8_from_utf16(*utf16), utf8) << std::hex << static_cast<unsigned>(code);
    }
}

// A refused text leaves nothing: the callers are told, and a password
// with a broken character is never sent as another one.
TEST(Utf16, TextWithNoFormInTheOtherEncodingIsRefused)
{
    // Every form utf8_sequence_length refuses, wherever it stands.
    for (const std::string_view bad : {"\xC0\x80", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF",
                                       "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\x80",
                                       "\xC3", "\xE2\x9C", "\xF0\x9F\x98", "\xC3" "a"}) {
        for (const std::string& text : {std::string(bad), "ab" + std::string(bad),
                                        std::string(bad) + "cd"}) {
            ASSERT_FALSE(is_utf8(text));
            EXPECT_FALSE(utf16_from_utf8(text)) << testing::PrintToString(text);
        }
    }
    const std::u16string high(1, 0xD834);
    const std::u16string low(1, 0xDD1E);
    for (const std::u16string& text :
         {high, low, u"a" + high, high + u"a", low + high, low + low, high + high + low,
          u"ab" + low + u"c", u"ñ" + high + u"\n"})
        EXPECT_FALSE(utf8_from_utf16(text)) << testing::PrintToString(text);
    EXPECT_EQ(utf8_from_utf16(high + low), "𝄞");
}

}  // namespace
}  // namespace subir
