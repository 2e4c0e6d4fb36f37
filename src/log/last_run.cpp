#include "log/last_run.h"

#include <algorithm>
#include <set>

#include "log/run_identity.h"
#include "log/run_records.h"

namespace fs = std::filesystem;

namespace subir {
namespace {

// "2026-12-15T02:00:03+01:00 " before every line (run_log::append).
constexpr std::size_t stamp_length = 25;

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
    // A check uploads and removes nothing, so it is no night's run.
    return start_record.starts_with(check_start_mark);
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

namespace {

// A record's text, its stamp and where it lies.
struct logical_line {
    std::string_view stamp;
    std::string_view text;
};

// The lines of one line of the file: usually itself, but a record that a
// later run appended to a line a killed run left open starts inside it. A
// record is a stamp, a blank and "--- Inicio" or "--- Fin".
std::vector<logical_line> records_within(std::string_view line)
{
    std::vector<std::size_t> starts{0};
    for (const std::string_view mark : {start_mark, end_mark}) {
        for (std::size_t at = line.find(mark, stamp_length + 2); at != std::string_view::npos;
             at = line.find(mark, at + 1)) {
            const std::size_t begin = at - stamp_length - 1;
            if (line[at - 1] == ' ' && parse_timestamp(line.substr(begin, stamp_length)))
                starts.push_back(begin);
        }
    }
    std::sort(starts.begin(), starts.end());
    std::vector<logical_line> lines;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::string_view piece =
            line.substr(starts[i], i + 1 < starts.size() ? starts[i + 1] - starts[i]
                                                         : std::string_view::npos);
        if (stamped(piece))
            lines.push_back({piece.substr(0, stamp_length), text_of(piece)});
        else
            lines.push_back({{}, piece});
    }
    return lines;
}

bool is_start_record(const logical_line& line)
{
    return !line.stamp.empty() && line.text.starts_with(start_mark);
}

// A run's or a check's end record.
bool is_end_record(const logical_line& line)
{
    return !line.stamp.empty() && line.text.starts_with(end_mark);
}

// A server's text, quoted last in an end record, cannot supply the
// identity or the verdict.
std::optional<std::string> identity_of(const logical_line& line)
{
    return run_identity_of(line.text, is_end_record(line) ? verdict_mark : std::string_view{});
}

std::optional<verdict> verdict_of(std::string_view end_record)
{
    const std::size_t at = end_record.find(verdict_mark);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view words = end_record.substr(at + verdict_mark.size());
    // The reason follows in brackets, the notice's part after "; ".
    return verdict_from_words(words.substr(0, std::min(words.find(" ("), words.find("; "))));
}

// "7 subidos, ...; duración 0:14:38": between the status and the identity
// (or the verdict, for an end record of an earlier version).
std::string counts_of(std::string_view end_record)
{
    const std::size_t colon = end_record.find(": ");
    if (colon == std::string_view::npos)
        return {};
    std::string_view counts = end_record.substr(colon + 2);
    counts = counts.substr(0, counts.find(verdict_mark));
    return std::string(counts.substr(0, counts.find(run_identity_mark)));
}

constexpr std::size_t refused_runs_remembered = 100000;

}  // namespace

std::optional<log_reading> read_last_run(const fs::path& log_file, const log_bounds& bounds)
{
    std::error_code error;
    if (!fs::is_regular_file(log_file, error))
        return std::nullopt;
    fs::path older = log_file;
    older += ".1";
    const log_lines lines({older, log_file}, bounds);
    log_reading reading;

    // From the end back to the last start record of a night's run; the end
    // records on the way tell which runs were refused.
    std::set<std::string> refused;
    std::optional<log_place> start_place;
    std::size_t start_piece = 0;
    reading.read_back_exhausted = lines.backward([&](const log_line& line) {
        if (line.damaged) {
            ++reading.damaged_lines;
            return true;
        }
        const auto records = records_within(line.text);
        for (std::size_t piece = records.size(); piece-- > 0;) {
            const logical_line& record = records[piece];
            if (is_end_record(record)) {
                const auto identity = identity_of(record);
                if (identity && verdict_of(record.text) == verdict::busy &&
                    refused.size() < refused_runs_remembered)
                    refused.insert(*identity);
            } else if (is_start_record(record) && !is_check_run(record.text)) {
                const auto identity = identity_of(record);
                if (identity && refused.contains(*identity)) {
                    ++reading.refused_runs;
                    continue;
                }
                start_place = line.place;
                start_piece = piece;
                return false;
            }
        }
        return true;
    });
    if (!start_place)
        return reading;
    reading.read_back_exhausted = false;

    // From that start forwards to its own end record.
    last_run run;
    std::optional<std::string> identity;
    std::set<std::string> others_open;  // runs started since, not yet ended
    bool older_version_open = false;    // a later start record without identity
    bool last_failure_kept = false;     // the line before was a failure kept
    bool first = true;
    lines.forward(*start_place, [&](const log_line& line) {
        if (line.damaged)
            return true;
        const auto records = records_within(line.text);
        for (std::size_t piece = first ? start_piece : 0; piece < records.size(); ++piece) {
            const logical_line& record = records[piece];
            if (first) {
                first = false;
                run.started = record.stamp;
                run.started_at = parse_timestamp(record.stamp);
                identity = identity_of(record);
                continue;
            }
            if (is_start_record(record)) {
                // An earlier version's run ends where the next one starts.
                if (!identity)
                    return false;
                if (const auto other = identity_of(record))
                    others_open.insert(*other);
                else
                    older_version_open = true;
                continue;
            }
            if (is_end_record(record)) {
                const auto whose = identity_of(record);
                if (whose != identity) {
                    // A run that started before this one was under way
                    // until here: the lines so far may be its own.
                    const bool started_before =
                        whose ? others_open.erase(*whose) == 0 : !older_version_open;
                    if (started_before) {
                        run.failures.clear();
                        run.more_failures = 0;
                    }
                    if (!whose)
                        older_version_open = false;
                    continue;
                }
                if (!record.text.starts_with(run_end_mark))
                    continue;  // a check's end, of an earlier version
                run.ended = record.stamp;
                run.counts = counts_of(record.text);
                run.outcome = verdict_of(record.text);
                // A record with an identity names its verdict: without one,
                // it was cut short while being written.
                if (identity && !run.outcome)
                    run.outcome = verdict::cut_short;
                return false;
            }
            const bool own_line = !record.stamp.empty() && others_open.empty() &&
                                  !older_version_open;
            // What to do about a failure goes with it, and counts as no
            // failure of its own.
            if (own_line && record.text.starts_with(explanation_mark)) {
                if (last_failure_kept)
                    run.failures.emplace_back(record.text);
                last_failure_kept = false;
                continue;
            }
            last_failure_kept = false;
            if (own_line && tells_a_failure(record.text)) {
                if (run.failures.size() < failures_kept) {
                    run.failures.emplace_back(record.text);
                    last_failure_kept = true;
                } else {
                    ++run.more_failures;
                }
            }
        }
        return true;
    });
    if (!run.ended)
        run.outcome = verdict::cut_short;
    reading.run = std::move(run);
    return reading;
}

}  // namespace subir
