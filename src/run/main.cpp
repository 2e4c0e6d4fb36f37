// The program's entry: the command line and the settings read, and the
// mode they ask for started: the night (run/night.h), the set-up check,
// --estado, --proteger-contrasena, --version, --help. The exit statuses
// are base/exit_status.h's. --comprobar takes no lock: it stores and
// removes nothing, so it may run beside a night.
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/console.h"
#include "base/console_events.h"
#include "base/event_loop.h"
#include "base/exit_status.h"
#include "base/failure.h"
#include "base/local_path.h"
#include "log/event_log.h"
#include "log/run_log.h"
#include "log/run_records.h"
#include "log/verdict.h"
#include "report/check_lines.h"
#include "report/failure_explanation.h"
#include "report/last_run_report.h"
#include "report/status_printer.h"
#include "run/arguments.h"
#include "run/night.h"
#include "run/protect_password_command.h"
#include "run/setup_check.h"
#include "settings/settings_file.h"
#include "settings/usable_settings.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The program's own file: the settings file lives beside it, wherever it
// was started from.
std::filesystem::path executable_path(const char* argv0)
{
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length > 0 && length < buffer.size()) {
        buffer.resize(length);
        return std::filesystem::path(buffer);
    }
#else
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return self;
#endif
    std::error_code absolute_error;
    const auto fallback =
        std::filesystem::absolute(argv0 != nullptr ? argv0 : "", absolute_error);
    return absolute_error ? std::filesystem::path("./subir-respaldo") : fallback;
}

// The set-up check, and the exit status it ends with.
subir::exit_status check(const subir::ftp_config& FTP_CONFIG,
                         const std::filesystem::path& executable_dir, subir::check_lines& lines)
{
    subir::interrupt::watch();
    subir::console_events::watch();
    const std::filesystem::path file = subir::settings_file_path(executable_dir);
    std::error_code unknown;
    const bool read = std::filesystem::exists(file, unknown);
    // A path with no UTF-8 form shows as "?"; load_settings read it all
    // the same.
    std::string file_text(1, '?');
    try {
        file_text = subir::utf8_from_path(file);
    } catch (const std::exception&) {
    }
    try {
        return subir::check_setup(FTP_CONFIG, {file_text, read}, lines);
    } catch (const subir::user_interrupt&) {
        return subir::exit_status::interrupted;
    } catch (const std::exception& unexpected) {
        lines.unexpected_failure(subir::exception_text(unexpected));
        return subir::exit_status::failure;
    }
}

// Unusable settings, or a LOG_FILE that cannot be opened: one line and
// exit status 2. A night refused so never ran and may have no log to say
// so: the Event Log still shows it.
int refuse_settings(subir::command_line::request asked, const std::string& reason,
                    subir::status_printer& status,
                    const std::optional<std::string>& explanation = std::nullopt)
{
    const std::string line = status.settings_refused(reason, explanation);
    if (asked == subir::command_line::request::run)
        subir::report_to_event_log(subir::verdict::no_session, line);
    return subir::exit_code(subir::exit_status::refused);
}

#ifdef _WIN32
// Every message is UTF-8 ("✓", accents), so the console is switched to it
// before the first line; the code page it had is given back on the way
// out, or the console that started us (cmd, a .cmd script) would be left
// showing its own accents wrongly.
class utf8_console_output {
public:
    utf8_console_output() : found_(GetConsoleOutputCP())
    {
        if (found_ != 0 && found_ != CP_UTF8)
            SetConsoleOutputCP(CP_UTF8);
    }
    ~utf8_console_output()
    {
        if (found_ != 0 && found_ != CP_UTF8) {
            std::fflush(stdout);
            SetConsoleOutputCP(found_);
        }
    }
    utf8_console_output(const utf8_console_output&) = delete;
    utf8_console_output& operator=(const utf8_console_output&) = delete;

private:
    UINT found_;  // 0: no console (output redirected by a scheduled task)
};
#endif

}  // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    const utf8_console_output utf8_output;
#endif
    subir::status_printer status;
    const subir::command_line asked =
        subir::read_command_line(subir::process_arguments(argc, argv));
    switch (asked.asked) {
    case subir::command_line::request::run:
    case subir::command_line::request::check:
    case subir::command_line::request::status:
        break;
    case subir::command_line::request::version:
        subir::out().line(subir::version_text());
        return subir::exit_code(subir::exit_status::success);
    case subir::command_line::request::help:
        subir::out().write(subir::usage_text());
        return subir::exit_code(subir::exit_status::success);
    case subir::command_line::request::protect_password:
#ifdef _WIN32
        return subir::exit_code(subir::protect_password_command());
#else
        return subir::exit_code(subir::exit_status::refused);  // not read on this platform
#endif
    case subir::command_line::request::unknown:
        status.argument_refused(asked.unknown_argument);
        return subir::exit_code(subir::exit_status::refused);
    }
    const std::filesystem::path program = executable_path(argv[0]);
    const std::filesystem::path program_dir = program.parent_path();
    subir::ftp_config FTP_CONFIG;
    std::unique_ptr<subir::run_log> log;
    try {
        FTP_CONFIG = subir::load_settings(program_dir);
        // Only reads the log: no connection, and nothing appended to it.
        if (asked.asked == subir::command_line::request::status)
            return subir::exit_code(subir::report_last_run(
                subir::out(), FTP_CONFIG.LOG_FILE, asked.max_age_hours, std::time(nullptr)));
        subir::check_usable_settings(
            FTP_CONFIG,
            subir::needed_files(FTP_CONFIG, subir::settings_file_path(program_dir), program));
        if (FTP_CONFIG.LOG_FILE)
            log = std::make_unique<subir::run_log>(*FTP_CONFIG.LOG_FILE);
    } catch (const subir::settings_error& unusable) {
        return refuse_settings(asked.asked, unusable.what(), status);
    } catch (const subir::failure& no_log) {
        // A night whose log cannot be kept does not start either.
        return refuse_settings(asked.asked, no_log.what(), status, subir::explain_log_file());
    }

    // A check is logged between records of its own, which --estado passes
    // over, and is not a night's run: no verdict, no event entry.
    if (asked.asked == subir::command_line::request::check) {
        if (log)
            log->begin(subir::check_start_record(FTP_CONFIG));
        subir::check_lines lines;
        const subir::exit_status checked = check(FTP_CONFIG, program_dir, lines);
        if (log)
            log->end(subir::check_end_record(checked, status.elapsed()));
        subir::console_events::run_ended();
        return subir::exit_code(checked);
    }

    return subir::exit_code(subir::run_night(FTP_CONFIG, status, log.get()));
}
