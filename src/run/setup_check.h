// The set-up check (--comprobar): every step the night's run depends on,
// tried once against the real server and the real local folder, each with
// a line of its verdict, and nothing stored, created or removed.
//
// An administrator sets the program up once and then trusts it every
// night; this is how the settings are tried without uploading the backup
// and removing the local copies.
#pragma once

#include <chrono>
#include <string>

#include "base/exit_status.h"
#include "ftps/ftp_client.h"
#include "report/check_lines.h"
#include "settings/settings.h"

namespace subir {

// Where the settings came from, for the first line.
struct settings_origin {
    std::string file;  // the settings file's path, as UTF-8
    bool read = false; // false: no file, built-in values and the environment
};

// Connection, TLS, login, data protection, the remote folder's probe, one
// protected listing of it (thrown away), the local folder's files, the
// session end and each notice URL's host (connected and verified, nothing
// requested), one line each, then the verdict. Sends no STOR, MKD, DELE
// or anything else that changes the server, and removes nothing.
// Returns the exit status: 0 when every step passed, 1 when one failed,
// 130 after Ctrl+C.
// Every line goes through `lines`, which words it.
exit_status check_setup(const ftp_config& FTP_CONFIG, const settings_origin& origin, check_lines& lines,
                std::chrono::milliseconds timeout = default_timeout);

}  // namespace subir
