#include "run/last_run.h"

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace subir {
namespace {

// "2026-12-15T02:00:03+01:00 " before every line (run_log::append).
constexpr std::size_t stamp_length = 25;

constexpr std::string_view start_mark = "--- Inicio";
constexpr std::string_view end_mark = "--- Fin, ";
constexpr std::string_view verdict_mark = "; resultado: ";

bool stamped(std::string_view line)
{
    return line.size() > stamp_length && line[stamp_length] == ' ' &&
           parse_timestamp(line.substr(0, stamp_length)).has_value();
}

std::string_view text_of(std::string_view line) { return line.substr(stamp_length + 1); }

bool tells_a_failure(std::string_view text)
{
    return text.starts_with("[ERROR] ") || text.starts_with("[\u2717] ") ||
           text.find("... \u2717") != std::string_view::npos;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

bool is_check_run(std::string_view start_record)
{
    // What --comprobar's start record begins with (run_log::begin for a
    // check): a check uploads and removes nothing, so it is no night's run.
    return start_record.starts_with("--- Inicio de comprobaci\u00f3n");
}

std::optional<std::time_t> parse_timestamp(std::string_view stamp)
{
    // YYYY-MM-DDTHH:MM:SS+hh:mm
    if (stamp.size() != stamp_length)
        return std::nullopt;
    const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (stamp[i] < '0' || stamp[i] > '9')
                return std::nullopt;
            value = value * 10 + (stamp[i] - '0');
        }
        return value;
    };
    const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2),
               hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2),
               offset_hours = digits(20, 2), offset_minutes = digits(23, 2);
    if (!year || !month || !day || !hour || !minute || !second || !offset_hours ||
        !offset_minutes || stamp[4] != '-' || stamp[7] != '-' || stamp[10] != 'T' ||
        stamp[13] != ':' || stamp[16] != ':' || (stamp[19] != '+' && stamp[19] != '-') ||
        stamp[22] != ':' || *month < 1 || *month > 12 || *day < 1 || *day > 31)
        return std::nullopt;
    const long long local = days_from_civil(*year, unsigned(*month), unsigned(*day)) * 86400LL +
                            *hour * 3600LL + *minute * 60LL + *second;
    const long long offset = (*offset_hours * 60LL + *offset_minutes) * 60LL;
    return static_cast<std::time_t>(stamp[19] == '+' ? local - offset : local + offset);
}

std::optional<last_run> find_last_run(const std::vector<std::string>& log_lines)
{
    // The last start record of a night's run.
    std::optional<std::size_t> start;
    for (std::size_t i = log_lines.size(); i-- > 0;) {
        const std::string& line = log_lines[i];
        if (stamped(line) && text_of(line).starts_with(start_mark) &&
            !is_check_run(text_of(line))) {
            start = i;
            break;
        }
    }
    if (!start)
        return std::nullopt;

    last_run run;
    run.started = log_lines[*start].substr(0, stamp_length);
    run.started_at = parse_timestamp(run.started);
    for (std::size_t i = *start + 1; i < log_lines.size(); ++i) {
        const std::string& line = log_lines[i];
        if (!stamped(line))
            continue;
        const std::string_view text = text_of(line);
        // A later check run's lines are not this run's.
        if (text.starts_with(start_mark))
            break;
        if (text.starts_with(end_mark)) {
            run.ended = line.substr(0, stamp_length);
            run.end_record = text;
            const std::size_t colon = text.find(": ");
            const std::size_t verdict_at = text.find(verdict_mark);
            if (colon != std::string_view::npos)
                run.counts = text.substr(colon + 2, verdict_at == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : verdict_at - colon - 2);
            if (verdict_at != std::string_view::npos) {
                std::string_view words = text.substr(verdict_at + verdict_mark.size());
                // The reason follows in brackets, the notice's part after "; ".
                words = words.substr(0, std::min(words.find(" ("), words.find("; ")));
                run.outcome = verdict_from_words(words);
            }
            break;
        }
        if (tells_a_failure(text))
            run.failures.emplace_back(text);
    }
    if (!run.ended)
        run.outcome = verdict::cut_short;
    return run;
}

std::optional<std::vector<std::string>> read_log_lines(const fs::path& log_file)
{
    std::error_code error;
    if (!fs::is_regular_file(log_file, error))
        return std::nullopt;
    std::vector<std::string> lines;
    fs::path older = log_file;
    older += ".1";
    for (const fs::path& file : {older, log_file}) {
        std::ifstream stream(file, std::ios::binary);
        for (std::string line; std::getline(stream, line);)
            lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace subir
