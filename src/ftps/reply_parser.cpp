#include "ftps/reply_parser.h"

#include <cctype>
#include <charconv>

#include "base/console.h"
#include "base/failure.h"
#include "base/password_mask.h"
#include "base/text.h"

namespace subir {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint64_t> to_number(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

}  // namespace

reply_parser::result reply_parser::parse(std::string_view input)
{
    std::size_t pos = 0;
    while (!complete_) {
        if (after_cr_) {
            // A bare CR ended the previous line; an LF right after it
            // belongs to that line end.
            if (pos == input.size())
                return {status::need_more, pos, {}};
            if (input[pos] == '\n')
                ++pos;
            after_cr_ = false;
        }
        std::size_t end = pos;
        while (end < input.size() && !is_line_break(input[end]))
            ++end;
        if (end == input.size()) {
            // No line end yet. A line that cannot end within the limit is
            // malformed already.
            if (end - pos >= max_reply_line)
                return {status::malformed, pos, "línea de respuesta demasiado larga"};
            return {status::need_more, pos, {}};
        }
        std::string_view line = input.substr(pos, end - pos);
        if (line.size() + 1 > max_reply_line)
            return {status::malformed, pos, "línea de respuesta demasiado larga"};
        bool crlf = input[end] == '\r' && end + 1 < input.size() && input[end + 1] == '\n';
        if (input[end] == '\r' && end + 1 == input.size()) {
            // CR at the end of the input: either CR LF split, or a bare CR.
            after_cr_ = true;
        }
        std::size_t next = end + (crlf ? 2 : 1);
        // A line end counts as one character, as for the line limit: the LF
        // of a CR LF cut apart is skipped by the next parse, so counting it
        // would make the limit depend on where the stream was cut.
        size_ += line.size() + 1;
        if (size_ > size_limit_)
            return {status::malformed, pos,
                    "respuesta del servidor demasiado larga (más de "
                        + std::to_string(size_limit_ / 1024) + " KiB)"};
        if (!is_utf8(line) && problem_.empty())
            problem_ = "respuesta con texto que no es UTF-8 válido";

        if (!any_line_) {
            any_line_ = true;
            text_.assign(line);
            if (line.size() >= 3 && is_digit(line[0]) && is_digit(line[1]) && is_digit(line[2]) &&
                line.size() > 3 && line[3] == '-') {
                multi_line_ = true;
                code_.assign(line.substr(0, 3));
            } else {
                complete_ = true;
            }
        } else {
            text_ += '\n';
            text_.append(line);
            if (line.size() > 3 && line.substr(0, 3) == code_ && line[3] != '-')
                complete_ = true;
            else if (line.size() == 3 && line == code_)
                complete_ = true;
        }
        pos = next;
    }
    return {status::complete, pos, {}};
}

ftp_reply reply_parser::take()
{
    ftp_reply reply{std::move(text_), std::move(problem_)};
    if (!reply.fault.empty()) {
        // The whole reply was consumed, so the stream stays in step; only
        // its code is kept, which is ASCII when it is a code at all.
        std::size_t digits = 0;
        while (digits < 3 && digits < reply.text.size() && is_digit(reply.text[digits]))
            ++digits;
        reply.text.resize(digits);
    }
    start_next_reply();
    return reply;
}

void reply_parser::start_next_reply()
{
    reply_parser next(size_limit_);
    next.after_cr_ = after_cr_;
    *this = std::move(next);
}

std::optional<std::uint16_t> parse_pasv_port(std::string_view text)
{
    // The first run of six numbers separated by commas, anywhere after
    // the code.
    for (std::size_t start = 3; start < text.size(); ++start) {
        if (!is_digit(text[start]) || (start > 0 && is_digit(text[start - 1])))
            continue;
        std::uint64_t numbers[6];
        std::size_t pos = start;
        int count = 0;
        while (count < 6) {
            std::size_t end = pos;
            while (end < text.size() && is_digit(text[end]))
                ++end;
            auto value = to_number(text.substr(pos, end - pos));
            if (!value)
                break;
            numbers[count++] = *value;
            if (count == 6) {
                pos = end;
                break;
            }
            if (end >= text.size() || text[end] != ',')
                break;
            pos = end + 1;
        }
        if (count == 6) {
            if (numbers[4] > 255 || numbers[5] > 255)
                return std::nullopt;
            return static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]);
        }
    }
    return std::nullopt;
}

std::optional<std::uint16_t> parse_epsv_port(std::string_view text)
{
    auto open = text.find('(');
    if (open == std::string_view::npos || open + 5 > text.size())
        return std::nullopt;
    auto close = text.find(')', open);
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view inside = text.substr(open + 1, close - open - 1);
    // d d d port d, with one delimiter character throughout.
    if (inside.size() < 5)
        return std::nullopt;
    char d = inside[0];
    if (inside[1] != d || inside[2] != d || inside.back() != d)
        return std::nullopt;
    auto port = to_number(inside.substr(3, inside.size() - 4));
    if (!port || *port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

std::string parse_pwd_reply(std::string_view text)
{
    if (!text.starts_with("257") || text.size() < 5 || text[3] != ' ' || text[4] != '"')
        return {};
    std::string name;
    for (std::size_t i = 5; i < text.size(); ++i) {
        if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
                name += '"';
                ++i;
                continue;
            }
            break;
        }
        name += text[i];
    }
    return name;
}

std::optional<std::uint64_t> parse_150_size(std::string_view text)
{
    if (!text.starts_with("150"))
        return std::nullopt;
    auto open = text.find('(');
    while (open != std::string_view::npos) {
        std::size_t end = open + 1;
        while (end < text.size() && is_digit(text[end]))
            ++end;
        auto value = to_number(text.substr(open + 1, end - open - 1));
        std::string_view rest = text.substr(end);
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        if (value && (rest.starts_with("bytes") || rest.starts_with("Bytes")))
            return value;
        open = text.find('(', open + 1);
    }
    return std::nullopt;
}

std::string printable_reply(std::string_view reply_text)
{
    return printable_name(mask_password(reply_text));
}

std::optional<std::uint64_t> parse_size_reply(std::string_view text)
{
    if (!text.starts_with("213"))
        return std::nullopt;
    std::string_view rest = text.substr(3);
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!rest.empty() && is_space(rest.front()))
        rest.remove_prefix(1);
    while (!rest.empty() && is_space(rest.back()))
        rest.remove_suffix(1);
    auto value = to_number(rest);
    if (!value)
        throw failure("respuesta a SIZE sin un número entero: " + printable_reply(text));
    return value;
}

}  // namespace subir
