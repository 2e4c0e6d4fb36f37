// The program's entry: the command line, settings, Ctrl+C, one run.
//
// Exit status: 0 when the run driver returns (whatever it reported), and
// after --version, --help or a protected password printed; 2 for an
// argument it does not know, unusable settings, a LOG_FILE that cannot be
// opened (nothing was sent, nothing removed), or a password that
// --proteger-contrasena did not protect; 130 when Ctrl+C stopped the run
// outside the run driver's handlers (the usual status of a process ended
// by SIGINT).
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "base/failure.h"
#include "base/event_loop.h"
#include "base/console.h"
#include "run/arguments.h"
#include "run/protected_password.h"
#include "run/run_driver.h"
#include "run/run_log.h"
#include "run/settings_file.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The settings file lives beside the executable, wherever it was started from.
std::filesystem::path executable_dir(const char* argv0)
{
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length > 0 && length < buffer.size()) {
        buffer.resize(length);
        return std::filesystem::path(buffer).parent_path();
    }
#else
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return self.parent_path();
#endif
    std::error_code absolute_error;
    const auto fallback =
        std::filesystem::absolute(argv0 != nullptr ? argv0 : "", absolute_error);
    return absolute_error ? std::filesystem::path(".") : fallback.parent_path();
}

// The run itself, and the exit status it ends with.
int run(const subir::ftp_config& FTP_CONFIG)
{
    subir::interrupt::watch();
    try {
        subir::main(FTP_CONFIG);
    } catch (const subir::user_interrupt&) {
        return 130;
    } catch (const std::exception& unexpected) {
        // Only outside the run's handlers (the clean-up's frame, the
        // banners) can a failure get here, e.g. out of memory.
        subir::out().line("[ERROR] " + std::string(unexpected.what()));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    // Before the first line: every message is UTF-8 ("✓", accents).
    SetConsoleOutputCP(CP_UTF8);
#endif
    const subir::command_line asked =
        subir::read_command_line(subir::process_arguments(argc, argv));
    switch (asked.asked) {
    case subir::command_line::request::run:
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
        subir::out().line("[ERROR] Argumento no reconocido: " +
                          subir::printable_name(asked.unknown_argument) +
                          " (subir-respaldo --help muestra el uso)");
        return 2;
    }
    subir::ftp_config FTP_CONFIG;
    std::unique_ptr<subir::run_log> log;
    try {
        FTP_CONFIG = subir::load_settings(executable_dir(argv[0]));
        if (FTP_CONFIG.LOG_FILE)
            log = std::make_unique<subir::run_log>(*FTP_CONFIG.LOG_FILE);
    } catch (const subir::settings_error& unusable) {
        subir::out().line("[ERROR] " + std::string(unusable.what()));
        return 2;
    }

    if (!log)
        return run(FTP_CONFIG);
    log->begin(FTP_CONFIG);
    const int status = run(FTP_CONFIG);
    log->end(status);
    return status;
}
