// Remote paths: the remote folder as the walk enters it, and the remote
// path of each file, checked before anything is stored there.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace subir {

// "/ftpbrax" -> "ftpbrax": slashes stripped from both ends, then backslashes.
std::string normalise_remote_folder(const std::string& remote_dir);

// Why `remote_path` is refused, if it is; checked before anything is sent
// for the file. A ".", ".." or empty part would store the file outside the
// remote folder on a server that takes it (a Linux name "..\x" becomes
// "../x", a name "\x" becomes "/x"). A part that is not UTF-8, holds a
// control character, or begins or ends with a blank would be stored by
// some servers under another name, perhaps another file's.
std::optional<std::string> remote_path_refusal(std::string_view remote_path);

// `remote_path` (or a folder on its way) as a command carries it: a
// leading "~" is read by some servers as a home folder, which "./" in
// front of it prevents.
std::string sendable_remote_path(std::string_view remote_path);

// Remote paths stored in this run, folded, each with the position of its
// entry in the run's list of stored files (which holds the local path, so
// it is not kept twice). Two local files can land on one remote file: "\"
// in a name becomes a folder separator, and the backup server ignores
// letter case. The second store would replace the first file's only copy.
//
// A run may store tens of thousands of files, and almost none of them can
// clash. So it is told every remote path of the snapshot first and keeps
// only the paths whose folded form shares its hash with another one: two
// paths that fold alike always do, and the rest never take memory.
class stored_remote_paths {
public:
    // `remote_path_of(i)` is the remote path of the snapshot's i-th file,
    // for every i below `count`.
    stored_remote_paths(std::size_t count,
                        const std::function<std::string(std::size_t)>& remote_path_of);

    // The entry of the file already stored where `remote_path` would go.
    std::optional<std::size_t> clash(const std::string& remote_path) const;

    void add(const std::string& remote_path, std::size_t entry);

private:
    bool may_clash(const std::string& folded) const;

    std::vector<std::size_t> shared_hashes_;  // sorted
    std::unordered_map<std::string, std::size_t> stored_;
};

}  // namespace subir
