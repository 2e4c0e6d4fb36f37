// The log's file handle: opened for appending without ever blocking, never
// through a link another account planted, never a FIFO or a device, and
// private to the account (and administrators) when it is created.
//
// A night run as root or SYSTEM appends to whatever LOG_FILE names; in a
// folder others can write to, a symbolic link (or on Windows a reparse
// point) put there would turn that append against any file on the machine.
// A link is therefore followed only when the running account or the
// administrators own it: the rule Linux applies to sticky folders, applied
// to every folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace subir {

class log_file {
public:
    // Opens `path`, creating it when absent. Throws std::runtime_error whose
    // text is the reason alone (the caller names the file).
    explicit log_file(const std::filesystem::path& path);
    ~log_file();
    log_file(const log_file&) = delete;
    log_file& operator=(const log_file&) = delete;

    // Appends `bytes` at the end of the file, whoever else appends to it.
    // Empty on success; otherwise the system's reason (a short write
    // included: the disk filled up).
    std::string append(std::string_view bytes);

    // The size when opened.
    std::uintmax_t size() const;
    // Whether the file is empty or its last byte is a line break: a killed
    // run or a full disk may have left a line without its end.
    bool ends_a_line() const;

private:
    struct handle;
    std::unique_ptr<handle> handle_;
};

}  // namespace subir
