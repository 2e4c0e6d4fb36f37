// Storing one file, and deciding whether it counts as uploaded.
#pragma once

#include <string>

#include "base/local_folder.h"
#include "ftps/ftp_client.h"
#include "upload/transfer_result.h"

namespace subir {

// Stores the open `file` as "STOR {remote_path}" in blocks of 8192 bytes;
// its size is the one it had when it was opened. A user interrupt reaches
// the caller; every other failure becomes the result. Only a
// failed data connection with a marker in its text, followed by a final
// reply of class 2 (or none that could be read), can still count as
// uploaded.
transfer_result upload_file(ftp_client& ftp, local_file& file, const std::string& remote_path);

// True when the lower-cased text holds "eof", "ssl" or "unexpected".
bool has_failure_marker(const std::string& error_text);

}  // namespace subir
