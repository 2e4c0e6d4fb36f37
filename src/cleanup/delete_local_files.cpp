#include "cleanup/delete_local_files.h"

#include <filesystem>
#include <string>

#include "base/event_loop.h"
#include "base/failure.h"
#include "base/local_folder.h"
#include "base/local_path.h"

namespace subir {
namespace {

const char* const changed_after_upload = "el archivo cambió después de subirlo; se conserva";

// The entry's path below the local folder: its text begins with the
// folder's own, as the walk made it.
native_string relative_path(const local_folder& folder, const std::string& file_path)
{
    const std::string base = utf8_from_path(std::filesystem::path(folder.full_path({})));
    if (!file_path.starts_with(base) || file_path.size() == base.size())
        throw failure("no está dentro de la carpeta local; se conserva");
    return path_from_utf8(file_path.substr(base.size())).native();
}

}  // namespace

void delete_local_files(const local_folder& folder, const uploaded_file_list& files_list,
                        run_status& status)
{
    std::size_t deleted_count = 0;
    status.cleanup_started();
    for (const UploadedFile& entry : files_list) {
        if (entry.message == "assumed")
            continue;  // the server may not hold it whole: keep the only sure copy
        interrupt::throw_if_pending();
        try {
            // The backup software that fills the folder may write a new
            // version of a file while the run is under way; the server then
            // holds an older or torn copy, and the local one is the only
            // good one left. Only the very file that was read goes.
            if (!folder.remove_file(relative_path(folder, entry.file_path),
                                    entry.identity_at_upload))
                throw failure(changed_after_upload);
            ++deleted_count;
            status.file_removed();
        } catch (const std::exception& removal_failure) {
            status.file_kept(entry.file_path, removal_failure.what());
        }
    }
    status.cleanup_finished(deleted_count);
}

}  // namespace subir
