// Uploading the whole local folder into the remote folder: the probe of the
// remote folder, then the loop over the walk's snapshot.
#pragma once

#include <string>

#include "base/local_folder.h"
#include "base/run_status.h"
#include "ftps/ftp_client.h"
#include "upload/transfer_result.h"

namespace subir {

// PWD, CWD into `remote_dir`, CWD back; the first failure, Ctrl+C
// included, reaches the caller.
void probe_remote_directory(ftp_client& ftp, const std::string& remote_dir);

// The same probe; false on any failure, Ctrl+C included. Never throws.
bool check_remote_directory_exists(ftp_client& ftp, const std::string& remote_dir);

// Stores every regular file below `folder` under the same relative path
// below `remote_dir`, creating the sub-folders, and reports each file's
// turn and outcome; returns an entry for each file that counts as uploaded.
uploaded_file_list upload_directory(ftp_client& ftp, const local_folder& folder,
                                    const std::string& remote_dir, run_status& status);

}  // namespace subir
