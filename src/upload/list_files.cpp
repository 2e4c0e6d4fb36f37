#include "upload/list_files.h"

#include <system_error>

#include "base/event_loop.h"

namespace fs = std::filesystem;

namespace subir {
namespace {

// Entries between two looks for Ctrl+C while the snapshot is taken; a
// look runs the io_context, which is not free.
constexpr std::size_t entries_per_interrupt_check = 64;

// Whether the walk can enter `folder`. recursive_directory_iterator ends
// the whole walk when it fails to open a sub-folder for any reason other
// than a refused permission (a folder removed meanwhile, an I/O error, a
// loop of names), so each folder is tried before the walk descends.
bool can_enter(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator probe(folder, fs::directory_options::skip_permission_denied, error);
    return !error;
}

}  // namespace

local_file_list list_files(const fs::path& local_dir)
{
    local_file_list files;
    std::error_code error;
    fs::recursive_directory_iterator walk(local_dir, fs::directory_options::skip_permission_denied,
                                          error);
    if (error)
        return files;  // not a folder, or one that cannot be read: nothing to list
    std::size_t seen = 0;
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error)
            break;  // the iterator cannot go on after a failed step
        if (++seen % entries_per_interrupt_check == 0)
            interrupt::throw_if_pending();
        const fs::directory_entry& entry = *walk;
        std::error_code kind_error;
        if (entry.is_symlink(kind_error)) {
            // A link counts when it leads to a regular file; a link to a
            // folder is not followed (the iterator's default) nor counted.
            if (fs::is_regular_file(entry.path(), kind_error))
                files.push_back(entry.path().native());
        } else if (entry.is_regular_file(kind_error)) {
            files.push_back(entry.path().native());
        } else if (entry.is_directory(kind_error) && !can_enter(entry.path())) {
            walk.disable_recursion_pending();
        }
    }
    return files;
}

}  // namespace subir
