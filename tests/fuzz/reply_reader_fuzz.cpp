// The reply reader against hostile servers. The input is what a server
// sends on the control connection. Three readings of it must agree:
//   - the whole input handed to the reader at once;
//   - the same bytes in pieces, cut at points drawn from the input itself
//     (at every byte for short inputs);
//   - a reference model of the reply grammar, written separately below.
// Any disagreement, crash or sanitizer report is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ftps/reply_parser.h"

namespace {

using subir::max_reply_line;
using subir::reply_parser;

// A size cap the fuzzer's inputs can exceed: the default one is larger
// than any input it makes.
constexpr std::size_t small_size_limit = 4096;

struct reply_read {
    std::string text;
    bool refused = false;  // the reader gave only the code, the text being refused

    bool operator==(const reply_read&) const = default;
};

// What a reader made of the stream.
struct reading {
    std::vector<reply_read> replies;
    bool lost = false;      // the stream could not be followed past the last reply
    std::string left_over;  // bytes not yet consumed at the end, when not lost

    bool operator==(const reading&) const = default;
};

// Drives the reader the way the control connection does: unread bytes stay
// in the inbox for the next parse.
reading read_in_pieces(std::string_view input, const std::vector<std::size_t>& cuts,
                       std::size_t size_limit)
{
    reply_parser parser(size_limit);
    reading result;
    std::string inbox;
    std::size_t unread = 0;  // start of the bytes not consumed yet
    std::size_t from = 0;
    for (std::size_t piece = 0; piece <= cuts.size(); ++piece) {
        const std::size_t to = piece < cuts.size() ? cuts[piece] : input.size();
        // Consumed bytes are dropped once per piece, not once per reply: an
        // input of many empty lines would otherwise cost quadratic time.
        inbox.erase(0, unread);
        unread = 0;
        inbox.append(input.substr(from, to - from));
        from = to;
        for (;;) {
            const auto parsed = parser.parse(std::string_view(inbox).substr(unread));
            if (parsed.consumed > inbox.size() - unread)
                std::abort();
            unread += parsed.consumed;
            if (parsed.state == reply_parser::status::complete) {
                auto reply = parser.take();
                result.replies.push_back({std::move(reply.text), !reply.fault.empty()});
                continue;
            }
            if (parsed.state == reply_parser::status::malformed) {
                if (parsed.problem.empty())
                    std::abort();
                result.lost = true;
                return result;
            }
            break;
        }
    }
    result.left_over = inbox.substr(unread);
    return result;
}

// Well-formed UTF-8 by the table of RFC 3629, section 4: no overlong
// forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text)
{
    const auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto at = [&](std::size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
        };
        const unsigned char c = at(0);
        std::size_t length = 0;
        if (c <= 0x7F)
            length = 1;
        else if (in(c, 0xC2, 0xDF) && in(at(1), 0x80, 0xBF))
            length = 2;
        else if (c == 0xE0 && in(at(1), 0xA0, 0xBF) && in(at(2), 0x80, 0xBF))
            length = 3;
        else if ((in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) && in(at(1), 0x80, 0xBF) &&
                 in(at(2), 0x80, 0xBF))
            length = 3;
        else if (c == 0xED && in(at(1), 0x80, 0x9F) && in(at(2), 0x80, 0xBF))
            length = 3;
        else if (c == 0xF0 && in(at(1), 0x90, 0xBF) && in(at(2), 0x80, 0xBF) &&
                 in(at(3), 0x80, 0xBF))
            length = 4;
        else if (in(c, 0xF1, 0xF3) && in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF) &&
                 in(at(3), 0x80, 0xBF))
            length = 4;
        else if (c == 0xF4 && in(at(1), 0x80, 0x8F) && in(at(2), 0x80, 0xBF) &&
                 in(at(3), 0x80, 0xBF))
            length = 4;
        else
            return false;
        i += length;
    }
    return true;
}

bool three_digits(std::string_view line)
{
    if (line.size() < 3)
        return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (line[i] < '0' || line[i] > '9')
            return false;
    return true;
}

// The grammar, read off RFC 959 section 4.2 and the session's rules:
//   - a line ends at CR LF, bare LF or bare CR;
//   - a line of max_reply_line characters or more, its end counted as one,
//     loses the stream, even before its end has come;
//   - a reply whose first line is "ddd-" runs to the first later line that
//     starts with the same digits not followed by "-"; any other first line
//     is a whole reply;
//   - a reply whose complete lines take more than size_limit characters,
//     each line end counted as one, loses the stream;
//   - a reply with a line that is not UTF-8 still ends where its grammar
//     says, but its text is only the digits it starts with, three at most.
reading reference_model(std::string_view input, std::size_t size_limit)
{
    reading result;
    std::size_t pos = 0;
    std::string code;  // set while inside a multi-line reply
    std::string text;
    bool any_line = false;
    bool faulty = false;
    std::size_t size = 0;
    for (;;) {
        const std::size_t end = input.find_first_of("\r\n", pos);
        const std::size_t length = (end == std::string_view::npos ? input.size() : end) - pos;
        if (length + 1 > max_reply_line) {
            result.lost = true;
            return result;
        }
        if (end == std::string_view::npos) {
            result.left_over = std::string(input.substr(pos));
            return result;
        }
        const std::string_view line = input.substr(pos, length);
        size += length + 1;
        if (size > size_limit) {
            result.lost = true;
            return result;
        }
        pos = end + (input.substr(end, 2) == "\r\n" ? 2 : 1);
        faulty = faulty || !is_utf8(line);

        bool ends_reply;
        if (!any_line) {
            any_line = true;
            text = line;
            const bool opens_multi_line = three_digits(line) && line.size() > 3 && line[3] == '-';
            code = opens_multi_line ? std::string(line.substr(0, 3)) : std::string();
            ends_reply = !opens_multi_line;
        } else {
            text += '\n';
            text += line;
            ends_reply = line.substr(0, 3) == code && (line.size() == 3 || line[3] != '-');
        }
        if (ends_reply) {
            if (faulty) {
                const std::size_t digits =
                    std::find_if(text.begin(), text.begin() + std::min<std::size_t>(3, text.size()),
                                 [](char c) { return c < '0' || c > '9'; }) -
                    text.begin();
                text.resize(digits);
            }
            result.replies.push_back({text, faulty});
            any_line = false;
            faulty = false;
            size = 0;
            text.clear();
        }
    }
}

[[noreturn]] void disagree(const char* which, std::size_t size_limit, const reading& expected,
                           const reading& got)
{
    std::fprintf(stderr,
                 "%s, reply size limit %zu: %zu replies%s and %zu bytes left over, "
                 "expected %zu%s and %zu\n",
                 which, size_limit, got.replies.size(), got.lost ? " then lost" : "",
                 got.left_over.size(), expected.replies.size(), expected.lost ? " then lost" : "",
                 expected.left_over.size());
    std::abort();
}

// Cut points drawn from the input's own hash, so a finding can be replayed
// from its file alone; every byte for short inputs.
std::vector<std::size_t> cuts_for(std::string_view input)
{
    std::vector<std::size_t> cuts;
    if (input.size() <= 64) {
        for (std::size_t at = 1; at < input.size(); ++at)
            cuts.push_back(at);
        return cuts;
    }
    std::uint64_t state = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : input)
        state = (state ^ c) * 1099511628211ull;
    for (int i = 0; i < 12; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        cuts.push_back(1 + (state >> 33) % (input.size() - 1));
    }
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::size_t> cuts = cuts_for(input);

    // The small limit is the one the inputs reach; the default one leaves
    // the line limit as the only bound, as in a real session.
    for (const std::size_t size_limit : {small_size_limit, subir::max_reply_size}) {
        const reading whole = read_in_pieces(input, {}, size_limit);
        const reading model = reference_model(input, size_limit);
        if (whole != model)
            disagree("reader against the model", size_limit, model, whole);

        const reading pieces = read_in_pieces(input, cuts, size_limit);
        if (pieces != whole)
            disagree("pieces against the whole input", size_limit, whole, pieces);
    }
    return 0;
}
