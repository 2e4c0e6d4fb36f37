#include "run/run_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/console.h"
#include "base/local_path.h"
#include "run/settings_file.h"

namespace fs = std::filesystem;

namespace subir {

const char* const program_version = SUBIR_RESPALDO_VERSION;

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

run_log::run_log(fs::path path, std::uintmax_t size_cap)
    : path_(std::move(path)), size_cap_(size_cap)
{
    errno = 0;
    file_.open(path_, std::ios::binary | std::ios::app);
    if (!file_.is_open()) {
        const int reason = errno != 0 ? errno : EACCES;
        // The key, not its value: no settings message shows a value.
        throw settings_error("No se puede abrir el archivo de registro de LOG_FILE: " +
                             system_message(std::error_code(reason, std::generic_category())));
    }
    std::error_code unknown;
    size_ = fs::file_size(path_, unknown);
    if (unknown)
        size_ = 0;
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
    if (!file_.is_open())
        return;
    // One write and a flush per line: a killed run leaves whole lines.
    file_.write(line.data(), static_cast<std::streamsize>(line.size()));
    file_.flush();
    size_ += line.size();
}

void run_log::roll_over()
{
    // Windows renames no file that is open, ours included.
    file_.close();
    fs::path older = path_;
    older += ".1";
    std::error_code error;
    fs::remove(older, error);
    fs::rename(path_, older, error);
    // When the file cannot be moved aside (another program holds it open),
    // starting it afresh still keeps it under the cap.
    file_.open(path_, std::ios::binary | (error ? std::ios::trunc : std::ios::app));
    size_ = 0;
}

}  // namespace subir
