// What a file transfer yields, and what the run keeps of every stored file.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/local_folder.h"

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
    // Below the local folder, in the native form the walk gave it: the
    // clean-up removes it by this very path, and the lines name it through
    // the folder's path_text().
    native_string relative_path;
    std::optional<std::string> message;  // absent, "verified" or "assumed"
    // The file as it was opened for its transfer: only that very file,
    // unchanged, is removed at the end of the run (an entry made without
    // it matches no file, so that file stays).
    file_identity identity_at_upload{};
    // How long the file had gone unwritten when its upload opened it: a
    // file written a moment before may be between two bursts of a writer
    // that closes it in between, and stays (zero, as in an entry made
    // without it, keeps the file).
    std::chrono::nanoseconds unchanged_before_upload{0};
};

// The files the run stored. They were read through the local folder the
// run driver opened, which is lent to the clean-up too: it removes them in
// that very folder, whatever its path names by then.
using uploaded_file_list = std::vector<UploadedFile>;

}  // namespace subir
