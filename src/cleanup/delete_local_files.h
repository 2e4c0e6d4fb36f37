// Removing the local copies of what the run stored.
#pragma once

#include "base/local_folder.h"
#include "base/run_status.h"
#include "upload/transfer_result.h"

namespace subir {

// Removes every listed file but those tagged "assumed" and those that are
// no longer the very file that was uploaded, through `folder`, the local
// folder the list was read from, and never through a link; reports each
// file removed or kept, and the count.
void delete_local_files(const local_folder& folder, const uploaded_file_list& files_list,
                        run_status& status);

}  // namespace subir
