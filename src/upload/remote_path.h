// Remote paths: the remote folder as the walk enters it, and the remote
// path of each file, checked before anything is stored there.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace subir {

// "/ftpbrax" -> "ftpbrax": slashes stripped from both ends, then backslashes.
std::string normalise_remote_folder(const std::string& remote_dir);

// Why `remote_path` is refused, if it is: a ".", ".." or empty component
// would store the file outside the remote folder on a server that takes it
// (a Linux name "..\x" becomes "../x", a name "\x" becomes "/x").
std::optional<std::string> remote_path_refusal(std::string_view remote_path);

// Remote paths stored in this run, folded, with the local file stored at
// each. Two local files can land on one remote file: "\" in a name
// becomes a folder separator, and the backup server ignores letter case.
// The second store would replace the first file's only copy.
class stored_remote_paths {
public:
    // The local file already stored where `remote_path` would go.
    std::optional<std::string> clash(const std::string& remote_path) const;

    void add(const std::string& remote_path, const std::string& local_file);

private:
    std::map<std::string, std::string> stored_;
};

}  // namespace subir
