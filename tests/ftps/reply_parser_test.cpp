// The reply reader and the small reply parsers, fed from tables. Every
// reply is followed by a second one and the stream is cut at every byte
// position: the parser must give the same replies however the bytes
// arrive, and leave the stream in step for the reply after.
#include "ftps/reply_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/failure.h"

namespace subir {
namespace {

// Streams built from a table go through read_all, which plays the part of the control connection:
// it holds the unread bytes, calls parse until more input is needed and turns each finished reply
// into a string to compare. One reply_parser serves a whole stream, since a reply may begin in one
// piece and end in a later one. next_reply follows the replies of the table, so that a byte too
// many or too few taken by one of them shows in the reply behind it. The ReplyParsers tests need
// no stream: each hands reply texts to one free function and checks what comes back.
const std::string next_reply = "200 siguiente\r\n";

// What the reader made of a stream: the text of each reply, "<refused
// CODE>" for a reply whose text it refused, or "<malformed>" where the
// stream could not be followed further.
std::vector<std::string> read_all(const std::vector<std::string>& pieces,
                                  std::size_t size_limit = max_reply_size)
{
    reply_parser parser(size_limit);
    std::vector<std::string> replies;
    std::string inbox;
    for (const auto& piece : pieces) {
        inbox += piece;
        // One piece can finish several replies, so parse runs again after each until it asks for
        // more. With two_replies_in_one_read cut at byte 0, the second piece alone yields "226
        // Hecho", "213 5" and "200 siguiente".
        for (;;) {
            auto result = parser.parse(inbox);
            // erase would quietly clamp a count larger than the inbox, so a parser that claims too
            // many bytes has to be caught before it.
            EXPECT_LE(result.consumed, inbox.size());
            // Consumed bytes go even when the reply is unfinished, because the parser keeps what
            // it has read; left in place they would be parsed twice.
            inbox.erase(0, result.consumed);
            if (result.state == reply_parser::status::complete) {
                ftp_reply reply = parser.take();
                // With a fault the text holds just the code, giving "<refused 200>", or "<refused
                // >" when the line has no digits at its start.
                replies.push_back(reply.fault.empty() ? reply.text
                                                      : "<refused " + reply.text + ">");
                continue;
            }
            if (result.state == reply_parser::status::malformed) {
                EXPECT_FALSE(result.problem.empty());
                replies.push_back("<malformed>");
                // The pieces still to come are not read, so "<malformed>" is the last entry and
                // next_reply is not expected after it.
                return replies;
            }
            break;
        }
    }
    // Bytes of an unfinished reply leave no entry, so a reply that never ends shows as a missing
    // string.
    return replies;
}

struct reply_case {
    const char* name;
    std::string wire;
    std::vector<std::string> expected;  // the replies of wire + next_reply
};

std::vector<reply_case> reply_cases()
{
    const std::string next = "200 siguiente";
    // "200 " takes 4 characters and the x's max_reply_line - 5, so the text is max_reply_line - 1
    // long; its end counts as one, even as CR LF.
    std::string limit_line = "200 " + std::string(max_reply_line - 5, 'x');  // + line end = limit
    // One character more goes over the limit, and the line is refused whether or not its end
    // follows directly.
    std::string long_line = limit_line + "x";
    // A multi-line reply ends at its own code without a hyphen: after "550-", neither "200 no es
    // el final" nor "550-tampoco" closes it, but "550 Fin" does. Line ends inside it come out as a
    // single newline, whatever their form on the wire.
    return {
        {"single_line", "220 Servidor listo\r\n", {"220 Servidor listo", next}},
        {"bare_lf", "220 Servidor listo\n", {"220 Servidor listo", next}},
        {"bare_cr", "220 Servidor listo\r", {"220 Servidor listo", next}},
        {"utf8_text", "257 \"/año/ñandú\" creado\r\n", {"257 \"/año/ñandú\" creado", next}},
        {"multi_line",
         "230-Bienvenido\r\n al servidor\r\n230-de respaldo\r\n230 Listo\r\n",
         {"230-Bienvenido\n al servidor\n230-de respaldo\n230 Listo", next}},
        {"multi_line_other_codes_inside",
         "550-No se puede\r\n200 no es el final\r\n550-tampoco\r\n550 Fin\r\n",
         {"550-No se puede\n200 no es el final\n550-tampoco\n550 Fin", next}},
        {"multi_line_mixed_line_ends", "211-a\n211-b\r211 c\r\n", {"211-a\n211-b\n211 c", next}},
        {"two_replies_in_one_read", "226 Hecho\r\n213 5\r\n", {"226 Hecho", "213 5", next}},
        {"empty_line_between_replies", "226 Hecho\r\n\r\n", {"226 Hecho", "", next}},
        {"line_at_the_limit", limit_line + "\r\n", {limit_line, next}},
        {"line_at_the_limit_bare_lf", limit_line + "\n", {limit_line, next}},
        {"line_over_the_limit", long_line + "\r\n", {"<malformed>"}},
        {"line_over_the_limit_without_end", long_line + "xxxxxxxx", {"<malformed>"}},
        // A refused text still counts as a reply of its class.
        {"invalid_utf8", "200 \xff\xfe roto\r\n", {"<refused 200>", next}},
        {"invalid_utf8_preliminary", "150 Abriendo \xe9t\xe9.db\r\n", {"<refused 150>", next}},
        {"invalid_utf8_in_multi_line", "211-ok\r\n \xc3\x28\r\n211 fin\r\n", {"<refused 211>", next}},
        {"invalid_utf8_without_code", "\xff\r\n", {"<refused >", next}},
        {"overlong_utf8", "200 \xc0\xaf\r\n", {"<refused 200>", next}},
        {"utf8_surrogate", "200 \xed\xa0\x80\r\n", {"<refused 200>", next}},
    };
}

// Test names in CTest show the case, not its bytes.
void PrintTo(const reply_case& c, std::ostream* os) { *os << c.name; }

class ReplyReader : public ::testing::TestWithParam<reply_case> {};

TEST_P(ReplyReader, GivesTheSameRepliesHoweverTheStreamIsCut)
{
    const auto& c = GetParam();
    std::string stream = c.wire + next_reply;

    // Both ends are included, so the parser also meets an empty piece. A cut between CR and LF
    // must not turn the LF into an empty line, which would appear as an extra "" among the
    // replies.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        ASSERT_EQ(read_all({stream.substr(0, cut), stream.substr(cut)}), c.expected);
    }
    // Feeding single bytes calls parse at least once per byte, so long streams are left to the
    // two-piece cuts above.
    if (stream.size() < 1000) {
        std::vector<std::string> bytes;
        for (char b : stream)
            bytes.emplace_back(1, b);
        EXPECT_EQ(read_all(bytes), c.expected) << "fed one byte at a time";
    }
}

// GoogleTest needs a unique name for each case, made of letters, digits and underscores; the name
// field has to keep to that.
INSTANTIATE_TEST_SUITE_P(Table, ReplyReader, ::testing::ValuesIn(reply_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyReader, RefusesAReplyOverItsSizeLimitHoweverTheStreamIsCut)
{
    // With a limit of 32: 32 characters pass, 33 do not, line ends
    // counted as one however CR LF is cut.
    const std::string at_limit = "211-a\r\n211-\r\n211-\r\n211-\r\n211-\r\n211 z\r\n";
    // The added "b" makes the count 7 + 4 * 5 + 6 = 33; at_limit has 6 + 4 * 5 + 6 = 32.
    const std::string over = "211-ab\r\n211-\r\n211-\r\n211-\r\n211-\r\n211 z\r\n";
    for (const auto& [stream, expected] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {at_limit + next_reply, {"211-a\n211-\n211-\n211-\n211-\n211 z", "200 siguiente"}},
             {over + next_reply, {"<malformed>"}},
         }) {
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            SCOPED_TRACE("cut at byte " + std::to_string(cut));
            // next_reply adds 14 to the 32 of at_limit and still passes, so the count must start
            // again with each reply.
            ASSERT_EQ(read_all({stream.substr(0, cut), stream.substr(cut)}, 32), expected);
        }
    }
}

TEST(ReplyReader, WaitsForTheEndOfAnUnfinishedMultiLineReply)
{
    reply_parser parser;
    std::string input = "230-Bienvenido\r\n230-sigue\r\n";
    auto result = parser.parse(input);
    EXPECT_EQ(result.state, reply_parser::status::need_more);
    // All 27 bytes are taken although the reply is open: the parser stores the finished lines
    // itself, and the caller may drop them.
    EXPECT_EQ(result.consumed, input.size());
}

TEST(ReplyParsers, PasvPort)
{
    // The last two numbers are the port's high and low byte: 195 * 256 + 80 = 50000. Parentheses
    // are optional, but six numbers are needed and 256 does not fit a byte.
    struct row { const char* text; std::optional<std::uint16_t> port; };
    for (const auto& r : std::vector<row>{
             {"227 Entering Passive Mode (10,0,0,9,195,80).", 50000},
             {"227 Entering Passive Mode (127,0,0,1,0,21)", 21},
             {"227 =127,0,0,1,4,1", 1025},
             {"227 Modo pasivo 127,0,0,1,255,255 listo", 65535},
             {"227 (1,2,3,4,5)", std::nullopt},
             {"227 (127,0,0,1,256,0)", std::nullopt},
             {"227 Entering Passive Mode", std::nullopt},
         }) {
        EXPECT_EQ(parse_pasv_port(r.text), r.port) << r.text;
    }
}

TEST(ReplyParsers, EpsvPort)
{
    // The delimiter need not be "|", as "!!!21!" shows, but it must stand three times before the
    // port and once after it. 65536 is one more than a port can hold.
    struct row { const char* text; std::optional<std::uint16_t> port; };
    for (const auto& r : std::vector<row>{
             {"229 Entering Extended Passive Mode (|||50000|)", 50000},
             {"229 Modo (!!!21!)", 21},
             {"229 (|||65536|)", std::nullopt},
             {"229 (||1|2|)", std::nullopt},
             {"229 (|||x|)", std::nullopt},
             {"229 (|||50000)", std::nullopt},
             {"229 Entering Extended Passive Mode", std::nullopt},
         }) {
        EXPECT_EQ(parse_epsv_port(r.text), r.port) << r.text;
    }
}

TEST(ReplyParsers, DirectoryOfA257Reply)
{
    // Inside the quotes a doubled quote stands for one, so four in a row are an opening quote, one
    // literal quote and a closing one. A missing closing quote is tolerated; no quotes, or a code
    // other than 257, give an empty name.
    struct row { const char* text; const char* name; };
    for (const auto& r : std::vector<row>{
             {"257 \"/ftpbrax\" is the current directory", "/ftpbrax"},
             {"257 \"/a\"\"b\" is the current directory", "/a\"b"},
             {"257 \"\"\"\"", "\""},
             {"257 \"/sin cierre", "/sin cierre"},
             {"257 \"/año\"", "/año"},
             {"257 /sin comillas", ""},
             {"257 MKD ok", ""},
             {"200 \"/otro\"", ""},
         }) {
        EXPECT_EQ(parse_pwd_reply(r.text), r.name) << r.text;
    }
}

TEST(ReplyParsers, SizeAnnouncedByA150Reply)
{
    // Only a number followed by "bytes" in parentheses counts, so "(x)" is passed over. The size
    // is optional in the reply, hence no value instead of a failure.
    struct row { const char* text; std::optional<std::uint64_t> size; };
    for (const auto& r : std::vector<row>{
             {"150 Opening BINARY mode data connection for a.txt (1234 bytes).", 1234},
             {"150 Opening data connection (x) for a.txt (5 bytes)", 5},
             {"150 Ok to send data.", std::nullopt},
             {"150 File status okay (12 kilobytes)", std::nullopt},
             {"125 Data connection open (12 bytes)", std::nullopt},
         }) {
        EXPECT_EQ(parse_150_size(r.text), r.size) << r.text;
    }
}

TEST(ReplyParsers, NumberOfA213Reply)
{
    // Another code means no size was given and yields no value. The largest number here is 2^64 -
    // 1, the top of the result type.
    struct row { const char* text; std::optional<std::uint64_t> size; };
    for (const auto& r : std::vector<row>{
             {"213 1234", 1234},
             {"213  1234 ", 1234},
             {"213 0", 0},
             {"213 18446744073709551615", 18446744073709551615ull},
             {"200 1234", std::nullopt},
             {"250 ok", std::nullopt},
         }) {
        EXPECT_EQ(parse_size_reply(r.text), r.size) << r.text;
    }
    // A 213 reply promises a number, so one that is absent, signed, split or too large throws,
    // unlike a reply with another code. The last text is 2^64, one past the range.
    for (const char* text : {"213 12a4", "213", "213 -1", "213 1 234", "213 18446744073709551616"}) {
        EXPECT_THROW(parse_size_reply(text), failure) << text;
    }
}

}  // namespace
}  // namespace subir
