#include "cleanup/delete_local_files.h"

#include <exception>

#include "base/event_loop.h"
#include "base/failure.h"
#include "base/local_folder.h"

namespace subir {
namespace {

const char* const changed_after_upload = "el archivo cambió después de subirlo; se conserva";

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
            if (!folder.remove_file(entry.relative_path, entry.identity_at_upload))
                throw failure(changed_after_upload);
            ++deleted_count;
            status.file_removed();
        } catch (const std::exception& removal_failure) {
            status.file_kept(folder.path_text(entry.relative_path), removal_failure.what());
        }
    }
    status.cleanup_finished(deleted_count);
}

}  // namespace subir
