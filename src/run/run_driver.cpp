#include "run/run_driver.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/event_loop.h"
#include "base/failure.h"
#include "base/password_mask.h"
#include "cleanup/delete_local_files.h"
#include "ftps/ftp_tls_fixed.h"
#include "report/failure_explanation.h"
#include "report/failure_explanation.h"
#include "upload/upload_directory.h"

namespace subir {
namespace {

// QUIT, else a plain close (quit_or_close); nothing that happens here is
// reported.
void end_session(std::unique_ptr<FTP_TLS_Fixed>& ftp)
{
    if (!ftp)
        return;
    quit_or_close(*ftp);
    ftp.reset();
}

// The local folder, opened once: the upload reads through it and the
// clean-up removes through it, whatever its path names meanwhile. Empty,
// its error line told, when it cannot be opened: nothing is uploaded then.
std::unique_ptr<const local_folder> open_for_the_run(const std::string& setting,
                                                     run_status& status)
{
    local_folder_opening opening = open_local_folder(setting);
    if (opening.missing)
        status.local_folder_missing(setting);
    else if (!opening.folder)
        status.local_folder_unreadable(setting, opening.unreadable);
    return std::move(opening.folder);
}

}  // namespace

void run_cleanup_phase(const local_folder& folder, const uploaded_file_list& uploaded_files,
                       const ftp_config& config, run_status& status)
{
    if (!uploaded_files.empty() && config.AUTO_DELETE.value_or(false))
        delete_local_files(folder, uploaded_files, status);
}

void main(const ftp_config& FTP_CONFIG, run_status& status)
{
    main(FTP_CONFIG, status, default_timeout);
}

void main(const ftp_config& FTP_CONFIG, run_status& status, std::chrono::milliseconds timeout,
          const std::function<void()>& before_closing_banner)
{
    // Whatever the server or the TLS layer says, the password stays hidden.
    hide_password(FTP_CONFIG.FTP_PASS);
    status.run_started(FTP_CONFIG.LOCAL_FOLDER, FTP_CONFIG.REMOTE_FOLDER);
    // Ctrl+C during the banner ends the run before anything is connected.
    interrupt::throw_if_pending();

    std::unique_ptr<FTP_TLS_Fixed> ftp;
    std::unique_ptr<const local_folder> folder;
    uploaded_file_list uploaded_files;
    try {
        ftp = get_ftp_connection(FTP_CONFIG.FTP_HOST, FTP_CONFIG.FTP_PORT, FTP_CONFIG.FTP_USER,
                                 FTP_CONFIG.FTP_PASS, FTP_CONFIG.CA_FILE, status, timeout);
        folder = open_for_the_run(FTP_CONFIG.LOCAL_FOLDER, status);
        if (folder)
            uploaded_files =
                upload_directory(*ftp, *folder, FTP_CONFIG.REMOTE_FOLDER, status);
        status.upload_returned(uploaded_files.size());
        interrupt::throw_if_pending();
    } catch (const user_interrupt&) {
        status.cancelled();
        // QUIT when the server answers at once: a stop request of the
        // system (Windows ends the process 5 s after a console's close)
        // cannot wait out a time-out.
        if (ftp)
            ftp->wind_down();
    } catch (const std::exception& run_failure) {
        status.run_failed(exception_text(run_failure), explain_run_failure(run_failure));
        if (ftp && ftp->connection_lost())
            status.connection_lost(*ftp->connection_lost());
    }

    // A second Ctrl+C while a handler was reporting the first stops the run
    // once the session has ended.
    if (interrupt::pending()) {
        end_session(ftp);
        throw user_interrupt{};
    }
    end_session(ftp);

    if (folder)
        run_cleanup_phase(*folder, uploaded_files, FTP_CONFIG, status);

    interrupt::throw_if_pending();
    if (before_closing_banner)
        before_closing_banner();
    status.run_completed();
}

}  // namespace subir
