// What a file transfer yields, and what the run keeps of every stored file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace subir {

// (true, absent): stored; (true, "verified"): the store failed but the
// server holds as many bytes as the local file; (true, "assumed"): the
// store failed with a marker and nothing contradicts success;
// (false, error text): not stored.
struct transfer_result {
    bool success = false;
    std::optional<std::string> message;
};

// One file the run stored.
struct UploadedFile {
    std::string file_path;               // local path as the listing gave it
    std::optional<std::string> message;  // absent, "verified" or "assumed"
    // What the file looked like when its transfer started: a file changed
    // after that is not removed at the end of the run (nor is one whose
    // entry was made without them).
    std::uintmax_t size_at_upload = 0;
    std::filesystem::file_time_type mtime_at_upload{};
};

}  // namespace subir
