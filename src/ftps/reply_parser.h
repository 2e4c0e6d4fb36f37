// FTP reply parsing (RFC 959, section 4.2). Pure functions on bytes: no
// sockets here, so every rule can be tested by feeding input in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace subir {

// Longest reply line accepted, its line end counted as one character.
inline constexpr std::size_t max_reply_line = 8192;

// Most characters one reply may take, each line end counted as one. A
// multi-line reply whose last line never comes would otherwise grow
// without bound.
inline constexpr std::size_t max_reply_size = 256 * 1024;

struct ftp_reply {
    std::string text;  // the reply's lines without line ends, joined by LF
    // Why the text was refused (it is not UTF-8), empty for a reply taken
    // as it came. A refused reply still counts in the exchange: `text`
    // then holds only its three-digit code, so that kind() stays right.
    std::string fault;

    // First character of the reply ('1'..'5' for a well-formed reply).
    char kind() const { return text.empty() ? '\0' : text.front(); }
    bool starts_with(std::string_view code) const { return text.starts_with(code); }
};

// Assembles one reply from the bytes of the control connection.
// Feed it bytes; it consumes whole lines only, so bytes after the end of
// the reply stay with the caller for the next reply.
class reply_parser {
public:
    enum class status { complete, need_more, malformed };

    struct result {
        status state;
        std::size_t consumed;  // bytes of the input taken, valid for every state
        // For malformed: what is wrong, in words. A malformed stream
        // cannot be followed any further (an over-long line, a reply over
        // max_reply_size); a reply whose text is refused is complete.
        std::string problem;
    };

    explicit reply_parser(std::size_t size_limit = max_reply_size) : size_limit_(size_limit) {}

    // Parses as much of `input` as forms whole lines. When the reply is
    // complete, take() yields it and the parser is ready for the next one.
    result parse(std::string_view input);

    ftp_reply take();

    // Whether lines of a reply that is not complete yet have been taken.
    bool mid_reply() const { return any_line_; }

private:
    // Ready for the next reply; keeps the limit and a pending bare CR.
    void start_next_reply();

    bool multi_line_ = false;
    std::string code_;      // the three digits of the first line
    std::string text_;
    bool any_line_ = false;
    bool complete_ = false;
    bool after_cr_ = false;  // the last line ended at a bare CR: skip an LF that follows
    std::string problem_;   // a faulty line seen; reported once the reply is complete
    std::size_t size_ = 0;  // bytes of the reply consumed so far
    std::size_t size_limit_;
};

// Port of a 227 reply: the first run of six comma-separated numbers,
// fifth * 256 + sixth. Empty when the text holds no such run.
std::optional<std::uint16_t> parse_pasv_port(std::string_view reply_text);

// Port of a 229 reply: "(|||port|)" with any delimiter character (RFC 2428).
std::optional<std::uint16_t> parse_epsv_port(std::string_view reply_text);

// Directory name of a 257 reply, with "" standing for one quote (RFC 959,
// appendix II). Empty for any reply that does not carry a quoted name.
std::string parse_pwd_reply(std::string_view reply_text);

// Byte count announced by a 150 reply, "(1234 bytes)".
std::optional<std::uint64_t> parse_150_size(std::string_view reply_text);

// A reply's text as a failure carries it: control characters shown as
// escapes by printable_name, the LF between the lines of a multi-line
// reply too, so that a server can neither split, end nor rewrite the
// console line its text lands in. The password is masked before the
// escaping, which could otherwise hide it from the mask.
std::string printable_reply(std::string_view reply_text);

// The number of a 213 reply. Empty for replies with another code; throws
// failure when a 213 reply holds no decimal integer.
std::optional<std::uint64_t> parse_size_reply(std::string_view reply_text);

}  // namespace subir
