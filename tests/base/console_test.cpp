// The console: names shown so that they cannot steer the terminal or fake
// a line, and messages written, and copied to the log, exactly as given.
#include "base/console.h"

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace subir {
namespace {

TEST(Console, PrintableNameEscapesControlsAndBytesThatAreNotUtf8)
{
    struct case_ {
        const char* what;
        std::string_view name;
        std::string shown;
    };
    const case_ cases[] = {
        {"empty", "", ""},
        {"ASCII", "respaldo-2026.bak", "respaldo-2026.bak"},
        {"accents and ñ kept", "Año/niño/café.bak", "Año/niño/café.bak"},
        {"three- and four-byte forms kept", "\u2713 \U0001F600.txt", "\u2713 \U0001F600.txt"},
        {"a Windows path keeps its backslashes", "C:\\Respaldos\\a.bak", "C:\\Respaldos\\a.bak"},
        {"no-break space and line separator are not controls", "a\u00A0b\u2028c",
         "a\u00A0b\u2028c"},
        {"NUL", std::string_view("a\0b", 3), "a\\x00b"},
        {"ESC of a screen clear", "\x1b[2Ja.bak", "\\x1B[2Ja.bak"},
        {"window title with BEL", "\x1b]0;hola\x07.bak", "\\x1B]0;hola\\x07.bak"},
        {"CR, LF and TAB", "a\rb\nc\td", "a\\x0Db\\x0Ac\\x09d"},
        {"DEL", "a\x7f", "a\\x7F"},
        {"C1 controls, as code points", "a\u0085b\u009B2J", "a\\u0085b\\u009B2J"},
        {"Latin-1 bytes", "\xe9t\xe9.db", "\\xE9t\\xE9.db"},
        {"lone FF", "\xff", "\\xFF"},
        {"lone continuation byte", "a\x80", "a\\x80"},
        {"sequence cut short at the end", "caf\xc3", "caf\\xC3"},
        {"lead byte followed by ASCII", "\xc3" "a", "\\xC3a"},
        {"overlong NUL", "\xc0\x80", "\\xC0\\x80"},
        {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
    };
    for (const case_& c : cases)
        EXPECT_EQ(printable_name(c.name), c.shown) << c.what;
}

// What the console was given, write by write.
class recorded_copy final : public console_copy {
public:
    void take(std::string_view console_text) override { taken.emplace_back(console_text); }
    std::vector<std::string> taken;
};

// A progress line stays open until a message ends it: the console adds no
// line break of its own, and the log's copy is the same text, write by write.
TEST(Console, WritesEachMessageAsGivenAndCopiesItToTheLog)
{
    std::ostringstream sink;
    recorded_copy copy;
    console printer;
    printer.redirect(&sink);
    printer.attach_log(&copy);

    printer.write("[1/2] a.bak (0.00 MB)... ");
    EXPECT_EQ(sink.str(), "[1/2] a.bak (0.00 MB)... ");
    printer.write("");
    printer.write("\n[INFO] Cancelado por usuario\n");
    printer.line("[OK] Conectado");

    EXPECT_EQ(sink.str(),
              "[1/2] a.bak (0.00 MB)... \n[INFO] Cancelado por usuario\n[OK] Conectado\n");
    EXPECT_EQ(copy.taken, (std::vector<std::string>{"[1/2] a.bak (0.00 MB)... ",
                                                   "\n[INFO] Cancelado por usuario\n",
                                                   "[OK] Conectado\n"}));
}

}  // namespace
}  // namespace subir
