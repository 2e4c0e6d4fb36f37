// The run driver: one pass from the opening banner to the closing one.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "base/local_folder.h"
#include "base/run_status.h"
#include "settings/settings.h"
#include "upload/transfer_result.h"

namespace subir {

// Opening banner, connection, upload, session end, clean-up, closing
// banner, each told to `status`. Failures of the connection and the upload
// are reported as run failures; a user interrupt outside the guarded block
// escapes as user_interrupt. Every network step is bounded by the
// session's own time-out; tests give a shorter `timeout`.
// `before_closing_banner` runs once the clean-up is over, when the run
// gets that far (the night's notice): whatever it prints comes before the
// banner, which stays the console's last lines.
// The local folder is the one `local` opened, the one the caller locked
// against a second run: the upload reads through it and the clean-up
// removes through it, whatever its path names meanwhile. Without it, the
// folder is opened here.
void main(const ftp_config& FTP_CONFIG, run_status& status);
void main(const ftp_config& FTP_CONFIG, run_status& status, std::chrono::milliseconds timeout,
          const std::function<void()>& before_closing_banner = {});
void main(const ftp_config& FTP_CONFIG, run_status& status, const local_folder_opening& local,
          std::chrono::milliseconds timeout, const std::function<void()>& before_closing_banner = {});

// The clean-up phase: the removal of the uploaded local files, through
// `folder`, the local folder they were read from, when there is something
// to remove and AUTO_DELETE is on.
void run_cleanup_phase(const local_folder& folder, const uploaded_file_list& uploaded_files,
                       const ftp_config& config, run_status& status);

}  // namespace subir
