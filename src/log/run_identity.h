// Which run wrote a record. Runs can share one log at once (an overlap, a
// run refused because another holds the folder, a second program on the
// same LOG_FILE), so the end record that answers for a start record is the
// one with the same identity, not merely the next one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace subir {

// "; ejecución 4242-1797296403": the field both records carry, after the
// version in the start record and after the duration in the end record.
inline constexpr std::string_view run_identity_mark = "; ejecuci\u00f3n ";

// This process's identity: its process id and the moment it first asked,
// in seconds since 1970. Fixed for the life of the process.
const std::string& this_run_identity();

// The identity that a record's text (without its time stamp) carries, read
// before `stop` (so that a server's text quoted after it cannot supply
// one); none for a record of an earlier version.
std::optional<std::string> run_identity_of(std::string_view record,
                                           std::string_view stop = {});

}  // namespace subir
