#include "cleanup/delete_local_files.h"

#include <exception>

#include "base/event_loop.h"
#include "base/failure.h"
#include "base/local_folder.h"

namespace subir {
namespace {

const char* const changed_after_upload = "el archivo cambi\u00f3 despu\u00e9s de subirlo; se conserva";
const char* const not_confirmed =
    "el servidor no confirm\u00f3 que tenga la copia entera; se subir\u00e1 de nuevo la "
    "pr\u00f3xima noche";
const char* const written_just_before =
    "se modific\u00f3 menos de 2 minutos antes de subirlo y puede que a\u00fan se est\u00e9 "
    "escribiendo; se subir\u00e1 entero otra noche";
const char* const open_elsewhere =
    "otro programa lo tiene abierto y puede que a\u00fan lo est\u00e9 escribiendo; se "
    "subir\u00e1 entero otra noche";

static_assert(quiet_period == std::chrono::minutes(2), "written_just_before names the period");

}  // namespace

void delete_local_files(const local_folder& folder, const uploaded_file_list& files_list,
                        run_status& status)
{
    std::size_t deleted_count = 0;
    status.cleanup_started();
    for (const UploadedFile& entry : files_list) {
        interrupt::throw_if_pending();
        const auto path = [&] { return folder.path_text(entry.relative_path); };
        // The server may not hold it whole: the local copy is the only sure one.
        if (entry.message == "assumed") {
            status.file_held_back(path(), not_confirmed);
            continue;
        }
        if (entry.unchanged_before_upload < quiet_period) {
            status.file_held_back(path(), written_just_before);
            continue;
        }
        try {
            // The backup software that fills the folder may write a new
            // version of a file while the run is under way, or still be
            // writing the one that was read; the server then holds an
            // older or torn copy, and the local one is the only good one
            // left. Only the very file that was read goes, and only when
            // nobody else has it open.
            switch (folder.remove_file(entry.relative_path, entry.identity_at_upload)) {
            case local_folder::removal::removed:
                ++deleted_count;
                status.file_removed();
                break;
            case local_folder::removal::not_the_file_read:
                throw failure(changed_after_upload);
            case local_folder::removal::open_elsewhere:
                status.file_held_back(path(), open_elsewhere);
                break;
            }
        } catch (const std::exception& removal_failure) {
            status.file_kept(path(), removal_failure.what());
        }
    }
    status.cleanup_finished(deleted_count);
}

}  // namespace subir
