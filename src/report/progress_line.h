// The progress line of one file, and the size text it shows.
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

}  // namespace subir
