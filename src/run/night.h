// The night: the nightly run from the opening of its local folder to the
// exit status the process ends with, decided here once.
#pragma once

#include "base/exit_status.h"
#include "log/run_log.h"
#include "report/status_printer.h"
#include "settings/settings.h"

namespace subir {

// Opens LOCAL_FOLDER once and takes the lock against a second run on that
// very folder, which it lends to the run driver for the upload and the
// clean-up; a second run touches nothing and ends busy. Then decides the
// verdict and the exit status once, and hands them to the end record (of
// `log`, when there is one, which has the start record too), the notice
// and the Event Log. Returns the exit status.
exit_status run_night(const ftp_config& FTP_CONFIG, status_printer& status, run_log* log);

}  // namespace subir
