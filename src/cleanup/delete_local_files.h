// Removing the local copies of what the run stored.
#pragma once

#include <chrono>

#include "base/local_folder.h"
#include "base/run_status.h"
#include "upload/transfer_result.h"

namespace subir {

// A file written less than this before its upload opened it stays: a
// writer that closes the file between two bursts holds it open at no
// moment the clean-up could see, and what was read may be its first part.
inline constexpr std::chrono::minutes quiet_period{2};

// Removes every listed file through `folder`, the local folder the list
// was read from, and never through a link; keeps, each with its line,
// those tagged "assumed" (the server did not confirm the whole copy),
// those written within quiet_period before their upload, those another
// program holds open, and those that are no longer the very file that was
// uploaded; reports each file removed or kept, and the count.
void delete_local_files(const local_folder& folder, const uploaded_file_list& files_list,
                        run_status& status);

}  // namespace subir
