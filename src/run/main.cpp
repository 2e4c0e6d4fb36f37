// The program's entry: the command line, settings, Ctrl+C, one run.
//
// Exit status: 0 when the run driver returns (whatever it reported), and
// after --version, --help or a protected password printed; 2 for an
// argument it does not know, unusable settings (a CA_FILE without
// certificates and a LOCAL_FOLDER that cannot be the backup folder
// included), a LOG_FILE that cannot be opened (nothing was sent, nothing
// removed), or a password that --proteger-contrasena did not protect; 5
// when another run held the local folder (this one did nothing); 130 when
// Ctrl+C stopped the run outside the run driver's handlers (the usual
// status of a process ended by SIGINT).
// --comprobar: 0 when every step of the check passed, 1 when one failed,
// 2 and 130 as for the run. It takes no lock: it stores and removes
// nothing, so it may run beside a night.
// With EXIT_STATUS_BY_VERDICT on, a run that returns ends with its
// verdict's status instead of 0 (process_exit_status). --estado: 0 when
// the last run ended correct and is recent enough, 1 otherwise.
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
#include "base/failure.h"
#include "base/folder_lock.h"
#include "base/local_path.h"
#include "log/event_log.h"
#include "log/run_log.h"
#include "log/run_records.h"
#include "log/verdict.h"
#include "notice/notice.h"
#include "report/check_lines.h"
#include "report/failure_explanation.h"
#include "report/last_run_report.h"
#include "report/status_printer.h"
#include "run/arguments.h"
#include "run/protect_password_command.h"
#include "run/run_driver.h"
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

// The run itself, and the exit status it ends with. The night's notice
// goes out once, before the closing banner, or, for a run that stops
// without one, once it has stopped: a cancelled night is told too.
int run(const subir::ftp_config& FTP_CONFIG, subir::status_printer& status)
{
    subir::interrupt::watch();
    subir::console_events::watch();
    bool notified = false;
    const auto notify = [&](int run_exit_status) {
        if (notified)
            return;
        notified = true;
        subir::send_night_notice(FTP_CONFIG, status,
                                 subir::process_exit_status(run_exit_status, status.decide(),
                                                            FTP_CONFIG.EXIT_STATUS_BY_VERDICT));
    };
    try {
        subir::main(FTP_CONFIG, status, subir::default_timeout, [&] { notify(0); });
    } catch (const subir::user_interrupt&) {
        status.interrupted();
        notify(130);
        return 130;
    } catch (const std::exception& unexpected) {
        // Only outside the run's handlers (the clean-up's frame, the
        // banners) can a failure get here, e.g. out of memory.
        status.unexpected_failure(subir::exception_text(unexpected));
        notify(1);
        return 1;
    }
    return 0;
}

// The set-up check, and the exit status it ends with.
int check(const subir::ftp_config& FTP_CONFIG, const std::filesystem::path& executable_dir,
          subir::check_lines& lines)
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
        return 130;
    } catch (const std::exception& unexpected) {
        lines.unexpected_failure(subir::exception_text(unexpected));
        return 1;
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
    return 2;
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
        return 0;
    case subir::command_line::request::help:
        subir::out().write(subir::usage_text());
        return 0;
    case subir::command_line::request::protect_password:
#ifdef _WIN32
        return subir::protect_password_command();
#else
        return 2;  // not read on this platform
#endif
    case subir::command_line::request::unknown:
        status.argument_refused(asked.unknown_argument);
        return 2;
    }
    const std::filesystem::path program = executable_path(argv[0]);
    const std::filesystem::path program_dir = program.parent_path();
    subir::ftp_config FTP_CONFIG;
    std::unique_ptr<subir::run_log> log;
    try {
        FTP_CONFIG = subir::load_settings(program_dir);
        // Only reads the log: no connection, and nothing appended to it.
        if (asked.asked == subir::command_line::request::status)
            return subir::report_last_run(subir::out(), FTP_CONFIG.LOG_FILE,
                                          asked.max_age_hours, std::time(nullptr));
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
        const int exit_status = check(FTP_CONFIG, program_dir, lines);
        if (log)
            log->end(subir::check_end_record(exit_status, status.elapsed()));
        subir::console_events::run_ended();
        return exit_status;
    }

    if (log)
        log->begin(subir::start_record(FTP_CONFIG));
    // Held until the process ends, whichever way it ends. A second run
    // touches nothing: its line, its records, and exit status 5.
    int run_status = 0;
    std::unique_ptr<subir::folder_lock> lock;
    try {
        lock = std::make_unique<subir::folder_lock>(
            subir::path_from_utf8(FTP_CONFIG.LOCAL_FOLDER));
    } catch (const subir::failure& unguarded) {
        status.unexpected_failure(unguarded.what());
        run_status = 1;
    }
    if (lock && lock->status() != subir::folder_lock::state::busy) {
        run_status = run(FTP_CONFIG, status);  // the verdict is read once the run is over
    } else {
        // A night refused at its start is a failed night for the one who
        // watches: its notice goes out as well, before its end record.
        if (lock)
            status.folder_busy(FTP_CONFIG.LOCAL_FOLDER);
        subir::interrupt::watch();
        subir::send_night_notice(FTP_CONFIG, status,
                                 subir::process_exit_status(run_status, status.decide(),
                                                            FTP_CONFIG.EXIT_STATUS_BY_VERDICT));
    }
    const int exit_status = subir::process_exit_status(run_status, status.decide(),
                                                       FTP_CONFIG.EXIT_STATUS_BY_VERDICT);
    const std::string end_record = status.end_record(exit_status);
    if (log)
        log->end(end_record);
    subir::report_to_event_log(status.decide(), end_record);
    subir::console_events::run_ended();
    return exit_status;
}
