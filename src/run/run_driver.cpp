#include "run/run_driver.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/event_loop.h"
#include "base/failure.h"
#include "base/password_mask.h"
#include "base/run_tally.h"
#include "cleanup/delete_local_files.h"
#include "ftps/ftp_tls_fixed.h"
#include "upload/upload_directory.h"

namespace subir {
namespace {

const std::string equals_separator(60, '=');

void opening_banner(const ftp_config& config)
{
    console& con = out();
    con.write("\n" + equals_separator + "\n");
    con.line("SUBIDA DE ARCHIVOS A FTP");
    con.line(equals_separator);
    con.line("Local:  " + config.LOCAL_FOLDER);
    con.line("Remoto: " + config.REMOTE_FOLDER);
    con.write(equals_separator + "\n\n");
}

// QUIT, else a plain close; nothing that happens here is reported, and a
// Ctrl+C that lands here is absorbed rather than carried into the clean-up.
void end_session(std::unique_ptr<FTP_TLS_Fixed>& ftp)
{
    if (!ftp)
        return;
    try {
        ftp->quit();
    } catch (...) {
        ftp->close();
    }
    ftp.reset();
    if (interrupt::pending())
        interrupt::clear();
}

}  // namespace

void run_cleanup_phase(const uploaded_file_list& uploaded_files, const ftp_config& config)
{
    if (!uploaded_files.empty() && config.AUTO_DELETE.value_or(false))
        delete_local_files(uploaded_files);
}

void main(const ftp_config& FTP_CONFIG) { main(FTP_CONFIG, default_timeout); }

void main(const ftp_config& FTP_CONFIG, std::chrono::milliseconds timeout)
{
    console& con = out();
    tally() = {};
    // Whatever the server or the TLS layer says, the password stays hidden.
    hide_password(FTP_CONFIG.FTP_PASS);
    opening_banner(FTP_CONFIG);
    // Ctrl+C during the banner ends the run before anything is connected.
    interrupt::throw_if_pending();

    std::unique_ptr<FTP_TLS_Fixed> ftp;
    uploaded_file_list uploaded_files;
    try {
        ftp = get_ftp_connection(FTP_CONFIG.FTP_HOST, FTP_CONFIG.FTP_PORT, FTP_CONFIG.FTP_USER,
                                 FTP_CONFIG.FTP_PASS, FTP_CONFIG.CA_FILE, timeout);
        uploaded_files =
            upload_directory(*ftp, FTP_CONFIG.LOCAL_FOLDER, FTP_CONFIG.REMOTE_FOLDER);
        con.write("\n[OK] Archivos subidos: " + std::to_string(uploaded_files.size()) + "\n");
        interrupt::throw_if_pending();
    } catch (const user_interrupt&) {
        // The leading line break also ends a progress line left open.
        con.write("\n[INFO] Cancelado por usuario\n");
    } catch (const std::exception& run_failure) {
        con.write("\n[ERROR] " + std::string(run_failure.what()) + "\n");
    }

    // A second Ctrl+C while a handler was reporting the first stops the run
    // once the session has ended.
    if (interrupt::pending()) {
        end_session(ftp);
        throw user_interrupt{};
    }
    end_session(ftp);

    run_cleanup_phase(uploaded_files, FTP_CONFIG);

    interrupt::throw_if_pending();
    con.line(equals_separator);
    con.line("COMPLETADO");
    con.line(equals_separator);
}

}  // namespace subir
