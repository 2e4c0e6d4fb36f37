// The lines of the log's files (LOG_FILE.1 then LOG_FILE), read in blocks
// of fixed size, from the end backwards or from a given line forwards, so
// that reading them takes bounded memory whatever the files' size or their
// longest line. --estado reads a few lines near the end; a monitoring check
// must stay small on a log that has grown for years.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace subir {

struct log_bounds {
    // A longer line is skipped as damaged (binary garbage, a file without
    // line ends). The longest line a run writes is a progress line with a
    // long path, well under it.
    std::size_t longest_line = 1024 * 1024;
    // How much of the files' ends is read at most, looking back for a run.
    std::uintmax_t read_back = 64 * 1024 * 1024;
};

// Where a line begins: its file's index and its offset in that file.
struct log_place {
    std::size_t file = 0;
    std::uintmax_t offset = 0;
    auto operator<=>(const log_place&) const = default;
};

// One line without its line end (LF or CR LF); `damaged` for a line longer
// than the bound, whose text is then empty.
struct log_line {
    log_place place;
    std::string_view text;
    bool damaged = false;
};

class log_lines {
public:
    // Files that do not exist count as empty. A file's end always ends a
    // line, even one that was cut short.
    log_lines(std::vector<std::filesystem::path> files, log_bounds bounds = {});

    // From the last line back to the first, until `visit` returns false or
    // `read_back` bytes have been read; then true when the read stopped at
    // that bound with lines left before.
    bool backward(const std::function<bool(const log_line&)>& visit) const;

    // From the line at `from` to the last one, until `visit` returns false.
    void forward(log_place from, const std::function<bool(const log_line&)>& visit) const;

    const log_bounds& bounds() const { return bounds_; }

private:
    std::vector<std::filesystem::path> files_;
    log_bounds bounds_;
};

}  // namespace subir
