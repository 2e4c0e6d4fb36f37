// A file the user names (the settings file, CA_FILE), opened for reading
// in a way that cannot wait: a FIFO with no writer, a device or a folder
// in its place is refused, never waited on, before any byte is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace subir {

class regular_file {
public:
    // Opens `path` (links followed) and checks that what was opened is a
    // regular file. Throws failure whose text is the reason alone, e.g.
    // "no es un archivo regular (es una tubería con nombre, FIFO)": the
    // caller's line names the file as its own message calls it.
    explicit regular_file(const std::filesystem::path& path);
    regular_file(regular_file&& other) noexcept;
    regular_file& operator=(regular_file&&) = delete;
    regular_file(const regular_file&) = delete;
    ~regular_file();

    // The whole file. Throws failure with the system's reason, or when it
    // holds more than `most_bytes`: no file the program reads this way is
    // anywhere near that long, and a bound keeps a wrong name (a disk
    // image, a log) from filling the memory.
    std::string read_all(std::size_t most_bytes);

private:
    std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE
};

}  // namespace subir
