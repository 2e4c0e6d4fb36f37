#include "log/event_log.h"

#ifdef _WIN32
#include <optional>
#include <string>

#include <windows.h>

#include "base/console.h"
#include "base/utf16.h"
#endif

namespace subir {

#ifdef _WIN32
namespace {

// The one message of subir-respaldo-messages.mc: "%1".
constexpr DWORD message_run_end = 0x1;

WORD entry_type(verdict of)
{
    switch (of) {
    case verdict::correct:
        return EVENTLOG_INFORMATION_TYPE;
    case verdict::with_failures:
    case verdict::cancelled:  // someone stopped it: nothing lost, but the night is not done
    case verdict::busy:  // the run that holds the folder has its own entry
        return EVENTLOG_WARNING_TYPE;
    case verdict::no_session:
    case verdict::cut_short:
        break;
    }
    return EVENTLOG_ERROR_TYPE;
}

void report(WORD type, std::string_view text)
{
    // Works without the source registered too: Event Viewer then shows the
    // text with a note that the description was not found.
    HANDLE source = RegisterEventSourceW(nullptr, event_source_name);
    if (source == nullptr)
        return;
    std::optional<std::wstring> wide = wide_from_utf8(text);
    // Whatever came from outside was made printable before it reached an
    // entry's text; should other bytes slip through all the same, the
    // entry shows them as the console would.
    if (!wide)
        wide = wide_from_utf8(printable_name(text));
    LPCWSTR strings[] = {wide ? wide->c_str() : L""};
    ReportEventW(source, type, 0, message_run_end, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

}  // namespace

void report_to_event_log(verdict of, std::string_view text) { report(entry_type(of), text); }

void report_log_trouble_to_event_log(std::string_view text)
{
    report(EVENTLOG_WARNING_TYPE, text);
}

#else

void report_to_event_log(verdict, std::string_view) {}
void report_log_trouble_to_event_log(std::string_view) {}

#endif

}  // namespace subir
