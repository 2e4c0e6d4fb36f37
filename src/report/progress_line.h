// The lines of one file that the run and the check print alike: its
// progress line and the size text it shows, and the line of a path that
// cannot be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace subir {

// "{bytes / 1048576}" with two decimals, ties to even: 131072 -> "0.12".
std::string format_megabytes(std::uintmax_t bytes);

// "[{index}/{total}] {name} ({size} MB)... ", the line as it stands while
// the file's transfer runs; `name` is shown with printable_name.
std::string progress_line(std::size_t index, std::size_t total, std::string_view name,
                          std::uintmax_t size);

// "[{index}/{total}] {name}... ": the line of a file whose size is not
// known (it could not be opened).
std::string progress_line(std::size_t index, std::size_t total, std::string_view name);

// "[✗] No se pudo leer {path}: {reason}"; `path` is shown with
// printable_name, `reason` as given.
std::string unreadable_line(std::string_view path, std::string_view reason);

}  // namespace subir
