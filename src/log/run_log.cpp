#include "log/run_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/console.h"
#include "base/failure.h"
#include "base/local_path.h"
#include "log/event_log.h"

namespace fs = std::filesystem;

namespace subir {

std::string local_timestamp(std::time_t when)
{
    // localtime_r is POSIX only and localtime_s has another signature on
    // Windows; the program's one thread makes the plain call safe.
    const std::tm local = *std::localtime(&when);
    // The offset is what the local clock reads, taken as if it were UTC,
    // minus the moment itself; this also holds in summer time.
    using namespace std::chrono;
    const sys_days day = year{local.tm_year + 1900} / month{unsigned(local.tm_mon + 1)} /
                         std::chrono::day{unsigned(local.tm_mday)};
    const long long local_reading = day.time_since_epoch().count() * 86400LL +
                                    local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    const long long offset_minutes = (local_reading - static_cast<long long>(when)) / 60;
    const long long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offset_minutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return text;
}

namespace {

std::string shown(const fs::path& path)
{
    try {
        return printable_name(utf8_from_path(path));
    } catch (const std::exception&) {
        return "?";  // a name with no UTF-8 form
    }
}

}  // namespace

run_log::run_log(fs::path path, std::uintmax_t size_cap)
    : path_(std::move(path)), size_cap_(size_cap)
{
    try {
        file_ = std::make_unique<log_file>(path_);
    } catch (const std::exception& refused) {
        // The path is no secret, and without it a person cannot tell which
        // file the settings meant.
        throw failure("No se puede abrir el archivo de registro de LOG_FILE " +
                             shown(path_) + ": " + refused.what());
    }
    size_ = file_->size();
    line_open_ = !file_->ends_a_line();
}

run_log::~run_log()
{
    // Never leave the console pointing at a log that is gone.
    if (out().log() == this)
        out().attach_log(nullptr);
}

void run_log::begin(std::string_view start_record)
{
    append(start_record);
    out().attach_log(this);
}

void run_log::take(std::string_view console_text)
{
    pending_ += console_text;
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
         start = end + 1)
        append(std::string_view(pending_).substr(start, end - start));
    pending_.erase(0, start);
}

void run_log::end(std::string_view end_record)
{
    if (out().log() == this)
        out().attach_log(nullptr);
    // A line the console left open (a run stopped outside its handlers).
    if (!pending_.empty()) {
        append(pending_);
        pending_.clear();
    }
    append(end_record);
}

void run_log::append(std::string_view text)
{
    std::string line = local_timestamp(std::time(nullptr));
    line += ' ';
    line += text;
    line += '\n';
    if (size_ > 0 && size_ + line.size() > size_cap_)
        roll_over();
    write(line);
}

void run_log::write(const std::string& line)
{
    if (!file_) {
        report_trouble("no se pudo volver a abrir tras renombrarlo a .1");
        return;
    }
    // One write per line, unbuffered: a killed run leaves whole lines.
    const std::string failed = file_->append(line_open_ ? "\n" + line : line);
    if (failed.empty()) {
        size_ += line.size() + (line_open_ ? 1 : 0);
        line_open_ = false;
        return;
    }
    // Part of it may have landed: the next line starts a line of its own.
    line_open_ = true;
    report_trouble(failed);
}

void run_log::report_trouble(const std::string& reason)
{
    if (trouble_reported_)
        return;
    trouble_reported_ = true;
    const std::string message = "[ERROR] No se puede escribir en el archivo de registro " +
                                shown(path_) + ": " + printable_name(reason) +
                                "; la subida sigue, sin registro completo";
    // Not into the log itself, which is what failed, and not through the
    // run's reporter: the night's verdict does not change.
    console_copy* const attached = out().log();
    out().attach_log(nullptr);
    out().line(message);
    out().attach_log(attached);
    report_log_trouble_to_event_log(message);
}

void run_log::roll_over()
{
    // Windows renames no file that is open, ours included.
    file_.reset();
    fs::path older = path_;
    older += ".1";
    std::error_code error;
    // Both act on the names, never on what a link there leads to.
    fs::remove(older, error);
    fs::rename(path_, older, error);
    try {
        file_ = std::make_unique<log_file>(path_);
        line_open_ = !file_->ends_a_line();
    } catch (const std::exception&) {
    }
    // When the file could not be moved aside (another program holds it
    // open), it goes on growing rather than losing its lines, and the move
    // is tried again one cap later.
    size_ = file_ && !error ? file_->size() : 0;
}

}  // namespace subir
