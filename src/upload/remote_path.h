// Remote paths: the remote folder as the walk enters it, and the remote
// path of each file, checked before anything is stored there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace subir {

// "/ftpbrax" -> "ftpbrax": slashes stripped from both ends, then backslashes.
std::string normalise_remote_folder(const std::string& remote_dir);

// Why `remote_path` is refused, if it is: a ".", ".." or empty component
// would store the file outside the remote folder on a server that takes it
// (a Linux name "..\x" becomes "../x", a name "\x" becomes "/x").
std::optional<std::string> remote_path_refusal(std::string_view remote_path);

// Remote paths stored in this run, folded, each with the position of its
// entry in the run's list of stored files (which holds the local path, so
// it is not kept twice: a run may store tens of thousands of files). Two
// local files can land on one remote file: "\" in a name becomes a folder
// separator, and the backup server ignores letter case. The second store
// would replace the first file's only copy.
class stored_remote_paths {
public:
    // The entry of the file already stored where `remote_path` would go.
    std::optional<std::size_t> clash(const std::string& remote_path) const;

    void add(const std::string& remote_path, std::size_t entry);

private:
    std::unordered_map<std::string, std::size_t> stored_;
};

}  // namespace subir
