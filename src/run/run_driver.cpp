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

// The local folder as the caller opened it: its error line when it could
// not be opened, and then nothing is uploaded.
const local_folder* report_local_folder(const local_folder_opening& opening,
                                        const std::string& setting, run_status& status)
{
    if (opening.missing)
        status.local_folder_missing(setting);
    else if (!opening.folder)
        status.local_folder_unreadable(setting, opening.unreadable);
    return opening.folder.get();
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
    const local_folder_opening local = open_local_folder(FTP_CONFIG.LOCAL_FOLDER);
    main(FTP_CONFIG, status, local, timeout, before_closing_banner);
}

void main(const ftp_config& FTP_CONFIG, run_status& status, const local_folder_opening& local,
          std::chrono::milliseconds timeout, const std::function<void()>& before_closing_banner)
{
    // Whatever the server or the TLS layer says, the password stays hidden.
    hide_password(FTP_CONFIG.FTP_PASS);
    status.run_started(FTP_CONFIG.LOCAL_FOLDER, FTP_CONFIG.REMOTE_FOLDER);
    // Ctrl+C during the banner ends the run before anything is connected.
    interrupt::throw_if_pending();

    // A folder closed to this account can be neither locked, read nor
    // cleaned: nothing is sent for a night that can do nothing, and the
    // line says what to do.
    if (local.access_refused) {
        status.local_folder_refused(FTP_CONFIG.LOCAL_FOLDER);
        interrupt::throw_if_pending();
        if (before_closing_banner)
            before_closing_banner();
        status.run_completed();
        return;
    }

    std::unique_ptr<FTP_TLS_Fixed> ftp;
    const local_folder* folder = nullptr;
    uploaded_file_list uploaded_files;
    bool cancelled = false;
    try {
        ftp = get_ftp_connection(FTP_CONFIG.FTP_HOST, FTP_CONFIG.FTP_PORT, FTP_CONFIG.FTP_USER,
                                 FTP_CONFIG.FTP_PASS, FTP_CONFIG.CA_FILE, status, timeout);
        folder = report_local_folder(local, FTP_CONFIG.LOCAL_FOLDER, status);
        if (folder)
            uploaded_files =
                upload_directory(*ftp, *folder, FTP_CONFIG.REMOTE_FOLDER, status);
        status.upload_returned(uploaded_files.size());
        interrupt::throw_if_pending();
    } catch (const user_interrupt&) {
        cancelled = true;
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
    // A stop request of the system that came while the session was ending
    // is still pending (quit_or_close keeps it): the night is cancelled,
    // and nothing is removed, not even what the server confirmed, which
    // goes up again the next night. The process is being ended, and has
    // only seconds left.
    if (interrupt::pending()) {
        interrupt::absorb();
        if (!cancelled) {
            cancelled = true;
            status.cancelled();
            folder = nullptr;
        }
    }

    if (folder)
        run_cleanup_phase(*folder, uploaded_files, FTP_CONFIG, status);

    interrupt::throw_if_pending();
    if (before_closing_banner)
        before_closing_banner();
    status.run_completed();
}

}  // namespace subir
