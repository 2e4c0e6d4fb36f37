/*
 * Builds the identity that marks a run's records, and reads it back out of a record's text,
 * accepting only the same digits-dash-digits shape.
 */
#include "log/run_identity.h"

#include <ctime>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace subir {

const std::string& this_run_identity()
{
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(::getpid());
#endif
    // A process id alone comes back after a restart; with the start second
    // it does not, on one machine.
    static const std::string identity =
        std::to_string(process) + "-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    return identity;
}

std::optional<std::string> run_identity_of(std::string_view record, std::string_view stop)
{
    // When stop does not occur, find() gives npos and the whole record is kept.
    if (!stop.empty())
        record = record.substr(0, record.find(stop));
    const std::size_t at = record.find(run_identity_mark);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view identity = record.substr(at + run_identity_mark.size());
    // "4242-1797296403; servidor" is cut to "4242-1797296403"; without a semicolon the rest of the
    // text is taken.
    identity = identity.substr(0, identity.find(';'));
    // digits, "-", digits
    const std::size_t dash = identity.find('-');
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 20 &&
               text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // The split is at the first dash, so "1-2-3" fails on "2-3", as does an empty part or one over
    // 20 digits.
    if (dash == std::string_view::npos || !digits(identity.substr(0, dash)) ||
        !digits(identity.substr(dash + 1)))
        return std::nullopt;
    return std::string(identity);
}

}  // namespace subir
