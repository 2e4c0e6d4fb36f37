/*
 * Obtains a password, has it turned into a protected value and prints that value as a setting. A
 * console is asked twice with the echo off and the two entries must match; other input gives a
 * single line. Reading and protecting both signal trouble by throwing password_refused, which the
 * command turns into a printed line and the refused status. Buffers that held the password are
 * overwritten along the way, on the refusal paths too.
 */
#include "run/protect_password_command.h"

#include <optional>
#include <string>

#include "base/password_mask.h"
#include "base/utf16.h"
#include "report/password_lines.h"
#include "settings/protected_password.h"

#include <windows.h>

namespace subir {
namespace {

// A console control handler receives only the event code, so what it must restore is kept here.
HANDLE console_input = nullptr;
DWORD saved_console_mode = 0;

// Ctrl+C or a closed window while the echo is off: the console keeps its
// mode after the process ends, so it is given back first.
BOOL WINAPI restore_echo(DWORD)
{
    SetConsoleMode(console_input, saved_console_mode);
    // FALSE hands the event on to the next handler, by default the one that ends the process.
    return FALSE;
}

// One line typed on the console, not shown, as UTF-8.
std::string read_console_line(password_printer& printer)
{
    // Processed input keeps Ctrl+C a control event, which reaches restore_echo, instead of a
    // character in the password.
    SetConsoleMode(console_input,
                   (saved_console_mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT |
                       ENABLE_PROCESSED_INPUT);
    std::wstring line;
    wchar_t buffer[256];
    bool read = true;
    // A long line takes several reads: 300 characters plus CR LF arrive as 256 and then 46. A read
    // of nothing counts as failure, or the loop would never end.
    while (line.empty() || line.back() != L'\n') {
        DWORD got = 0;
        if (!ReadConsoleW(console_input, buffer, 256, &got, nullptr) || got == 0) {
            read = false;
            break;
        }
        line.append(buffer, got);
    }
    SecureZeroMemory(buffer, sizeof buffer);
    // Restored before the check below, so a failed read also leaves the echo as it was.
    SetConsoleMode(console_input, saved_console_mode);
    printer.typed_line_ended();
    if (!read) {
        SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
        throw password_refused(password_printer::console_unreadable());
    }
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r'))
        line.pop_back();
    std::optional<std::string> utf8 = utf8_from_wide(line);
    SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
    if (!utf8)
        throw password_refused(password_printer::typed_text_not_utf8());
    std::string password = first_line_password(*utf8);
    SecureZeroMemory(utf8->data(), utf8->size());
    return password;
}

// One line from a pipe or a file, so that the step can be scripted; its
// bytes must be UTF-8.
std::string read_input_line(HANDLE input)
{
    std::string bytes;
    char byte = 0;
    DWORD got = 0;
    // Reading byte by byte leaves whatever follows the line break unread in the pipe. End of
    // input, a read error or the size limit also ends the line.
    while (bytes.size() < most_password_bytes && ReadFile(input, &byte, 1, &got, nullptr) &&
           got == 1) {
        bytes += byte;
        if (byte == '\n')
            break;
    }
    std::string password = first_line_password(bytes);
    SecureZeroMemory(bytes.data(), bytes.size());
    return password;
}

}  // namespace

exit_status protect_password_command()
{
    password_printer printer;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a pipe or a file, which is what selects the scripted path.
    const bool typed = input != nullptr && input != INVALID_HANDLE_VALUE &&
                       GetConsoleMode(input, &mode);
    std::string password;
    try {
        if (typed) {
            // Both are set before the handler is registered, since Ctrl+C may call it at once.
            console_input = input;
            saved_console_mode = mode;
            SetConsoleCtrlHandler(restore_echo, TRUE);
            printer.ask_password();
            password = read_console_line(printer);
            printer.ask_again();
            std::string again = read_console_line(printer);
            const bool same = again == password;
            SecureZeroMemory(again.data(), again.size());
            if (!same)
                throw password_refused(password_printer::passwords_differ());
        } else {
            password = read_input_line(input);
        }
    } catch (const password_refused& refused) {
        // The first entry is already here when the second one fails or differs.
        SecureZeroMemory(password.data(), password.size());
        printer.not_protected(refused.what());
        return exit_status::refused;
    }
    hide_password(password);

    std::string value;
    try {
        value = protect_password(password);
    } catch (const password_refused& refused) {
        SecureZeroMemory(password.data(), password.size());
        printer.protection_failed(refused.what());
        return exit_status::refused;
    }
    SecureZeroMemory(password.data(), password.size());
    printer.protected_setting(value);
    return exit_status::success;
}

}  // namespace subir
