/*
 * Splits the log's files into lines in either direction and hands each line to a visitor with the
 * place where it begins. Both directions read 64 KiB blocks and carry the unfinished part of a
 * line from one block to the next, dropping it once it outgrows the bound. They take a file's size
 * once, before reading, so what is appended meanwhile is left out. The text given to a visitor
 * points into buffers that are reused, so it must be copied to outlast the call.
 */
#include "log/log_lines.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace subir {
namespace {

constexpr std::size_t block_size = 64 * 1024;

// A Windows editor's CR LF reads as LF.
std::string_view without_carriage_return(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// Only a regular file is read: a FIFO named LOG_FILE would hold the
// report for ever.
std::uintmax_t regular_file_size(const fs::path& file)
{
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return 0;
    // A file that vanishes between the two calls sets error and counts as empty.
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
}

}  // namespace

log_lines::log_lines(std::vector<fs::path> files, log_bounds bounds)
    : files_(std::move(files)), bounds_(bounds)
{
}

bool log_lines::backward(const std::function<bool(const log_line&)>& visit) const
{
    // One budget covers all the files together, so a large newest file can leave nothing for the
    // older one.
    std::uintmax_t budget = bounds_.read_back;
    std::string block(block_size, '\0');
    // The index is lowered inside the test, so the unsigned counter stops after 0 without
    // wrapping.
    for (std::size_t index = files_.size(); index-- > 0;) {
        const std::uintmax_t size = regular_file_size(files_[index]);
        if (size == 0)
            continue;
        std::ifstream stream(files_[index], std::ios::binary);
        if (!stream)
            continue;
        // The line being gathered: its bytes from the right so far, and
        // whether it has outgrown the bound already.
        std::string tail;
        bool too_long = false;
        std::uintmax_t position = size;
        const auto emit = [&](std::uintmax_t begin, std::string_view left_part) -> bool {
            log_line line;
            line.place = {index, begin};
            std::string joined;
            // The bound is checked before the carriage return is removed, here and in forward(),
            // so both call the same lines damaged.
            if (too_long || left_part.size() + tail.size() > bounds_.longest_line) {
                line.damaged = true;
            } else if (tail.empty()) {
                line.text = without_carriage_return(left_part);
            } else {
                joined.reserve(left_part.size() + tail.size());
                joined.append(left_part).append(tail);
                line.text = without_carriage_return(joined);
            }
            tail.clear();
            too_long = false;
            return visit(line);
        };
        // Traced on "ab\ncd\n", 6 bytes: the break at 5 would open a line at 6, the file's end,
        // and is skipped; the break at 2 emits "cd" at offset 3; "ab" is left in tail and emitted
        // at offset 0 after the loop.
        while (position > 0) {
            // Checked only while bytes remain, so a budget that runs out exactly at a file's start
            // still lets its first line be emitted. A line cut by the bound is not visited.
            if (budget == 0)
                return true;
            const std::size_t count = static_cast<std::size_t>(
                std::min<std::uintmax_t>({position, block_size, budget}));
            position -= count;
            budget -= count;
            stream.seekg(static_cast<std::streamoff>(position));
            if (!stream.read(block.data(), static_cast<std::streamsize>(count)))
                return false;  // the file shrank under us: what was read stands
            std::size_t right = count;  // block-relative end of the line's part here
            for (std::size_t i = count; i-- > 0;) {
                if (block[i] != '\n')
                    continue;
                const std::uintmax_t begin = position + i + 1;
                // The file's last line end opens no line after it.
                if (begin < size &&
                    !emit(begin, std::string_view(block.data() + i + 1, right - i - 1)))
                    return false;
                right = i;
            }
            // Whatever lies left of the block's first line break belongs to a line that began in
            // an earlier block, so it goes in front of tail. Once too long, the line stores
            // nothing more until emit resets the flag.
            if (!too_long) {
                if (tail.size() + right > bounds_.longest_line) {
                    too_long = true;
                    tail.clear();
                } else {
                    tail.insert(0, block.data(), right);
                }
            }
        }
        // The file's first line.
        if (!emit(0, {}))
            return false;
    }
    return false;
}

void log_lines::forward(log_place from, const std::function<bool(const log_line&)>& visit) const
{
    std::string block(block_size, '\0');
    for (std::size_t index = from.file; index < files_.size(); ++index) {
        const std::uintmax_t size = regular_file_size(files_[index]);
        std::uintmax_t position = index == from.file ? from.offset : 0;
        // An offset at or past the end, as when the file has become shorter, moves on to the next
        // file from its start.
        if (position >= size)
            continue;
        std::ifstream stream(files_[index], std::ios::binary);
        stream.seekg(static_cast<std::streamoff>(position));
        std::string line;
        bool too_long = false;
        std::uintmax_t begin = position;
        const auto emit = [&]() -> bool {
            log_line read;
            read.place = {index, begin};
            read.damaged = too_long;
            if (!too_long)
                read.text = without_carriage_return(line);
            const bool go_on = visit(read);
            line.clear();
            too_long = false;
            return go_on;
        };
        while (position < size) {
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::uintmax_t>(size - position, block_size));
            if (!stream.read(block.data(), static_cast<std::streamsize>(count)))
                return;
            std::size_t left = 0;
            for (std::size_t i = 0; i < count; ++i) {
                if (block[i] != '\n')
                    continue;
                // The length is tested before the append, so line never grows past longest_line.
                // At exactly the bound a line is still whole; one byte more makes it damaged.
                if (!too_long && line.size() + (i - left) > bounds_.longest_line)
                    too_long = true;
                if (!too_long)
                    line.append(block.data() + left, i - left);
                if (!emit())
                    return;
                left = i + 1;
                // Offsets count from the file's start: a break at index 9 of the second block puts
                // the next line at 65536 + 10 = 65546.
                begin = position + i + 1;
            }
            if (!too_long && line.size() + (count - left) > bounds_.longest_line) {
                too_long = true;
                line.clear();
            }
            if (!too_long)
                line.append(block.data() + left, count - left);
            position += count;
        }
        // Bytes after the last break form a final line without an end; when the file ends in a
        // break, begin equals size and nothing is emitted.
        if (begin < size && !emit())
            return;
    }
}

}  // namespace subir
