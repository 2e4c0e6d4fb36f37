// What a file transfer yields, and what the run keeps of every stored file.
#pragma once

#include <cstddef>
#include <memory>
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
    std::string file_path;               // local path as the listing gave it
    std::optional<std::string> message;  // absent, "verified" or "assumed"
    // The file as it was opened for its transfer: only that very file,
    // unchanged, is removed at the end of the run (an entry made without
    // it matches no file, so that file stays).
    file_identity identity_at_upload{};
};

// The files the run stored, and the local folder they were read from,
// still open: the clean-up removes them in that very folder, whatever its
// path names by then.
class uploaded_file_list {
public:
    uploaded_file_list() = default;
    explicit uploaded_file_list(std::shared_ptr<const local_folder> folder)
        : folder_(std::move(folder))
    {
    }

    const local_folder* folder() const { return folder_.get(); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const UploadedFile& operator[](std::size_t i) const { return entries_[i]; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    void reserve(std::size_t count) { entries_.reserve(count); }
    void push_back(UploadedFile entry) { entries_.push_back(std::move(entry)); }

private:
    std::shared_ptr<const local_folder> folder_;
    std::vector<UploadedFile> entries_;
};

}  // namespace subir
