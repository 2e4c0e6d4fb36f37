// The run driver: one pass from the opening banner to the closing one.
#pragma once

#include <chrono>

#include "ftps/ftp_client.h"
#include "run/settings.h"

namespace subir {

// Opening banner, connection, upload, session end, clean-up, closing
// banner. Failures of the connection and the upload are reported on one
// line; a user interrupt outside the guarded block escapes as
// user_interrupt.
void main(const ftp_config& FTP_CONFIG, std::chrono::milliseconds timeout = default_timeout);

}  // namespace subir
