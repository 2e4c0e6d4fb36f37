// Removing the local copies of what the run stored.
#pragma once

#include <vector>

#include "upload/transfer_result.h"

namespace subir {

// Removes every listed file but those tagged "assumed" and those changed
// since their upload, with a line per failed removal and the count.
void delete_local_files(const std::vector<UploadedFile>& files_list);

}  // namespace subir
