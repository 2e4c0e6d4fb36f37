// Removing the local copies of what the run stored.
#pragma once

#include <vector>

#include "run/settings.h"
#include "upload/transfer_result.h"

namespace subir {

// Removes every listed file but those tagged "assumed" and those changed
// since their upload, with a line per failed removal and the count.
void delete_local_files(const std::vector<UploadedFile>& files_list);

// The clean-up phase: delete_local_files when there is something to remove
// and AUTO_DELETE is on.
void run_cleanup_phase(const std::vector<UploadedFile>& uploaded_files, const ftp_config& config);

}  // namespace subir
