#include "run/setup_check.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/console.h"
#include "base/event_loop.h"
#include "base/failure.h"
#include "base/local_folder.h"
#include "base/local_path.h"
#include "base/password_mask.h"
#include "ftps/ftp_tls_fixed.h"
#include "ftps/tls_policy.h"
#include "upload/list_files.h"
#include "run/progress_line.h"
#include "upload/remote_path.h"
#include "upload/upload_directory.h"

namespace fs = std::filesystem;

namespace subir {
namespace {

// The check's console lines, all of them, one function each. A step's
// verdict line takes the failure's text when the step failed, nothing
// when it passed.
namespace check_line {

using problem = std::optional<std::string>;

const std::string passed_tag = "[OK] ";
const std::string failed_tag = "[\u2717] ";

// A connection that ended without a reply carries no text of its own.
std::string reason(const std::string& text)
{
    return text.empty() ? "el servidor cerró la conexión sin responder" : text;
}

std::string verdict(const std::string& step, const problem& failed)
{
    return failed ? failed_tag + step + ": " + reason(*failed) : passed_tag + step;
}

std::string settings(const settings_origin& origin)
{
    return origin.read ? passed_tag + "Configuración: " + printable_name(origin.file)
                       : passed_tag + "Configuración: sin archivo " + printable_name(origin.file) +
                             "; valores incorporados y variables de entorno";
}

std::string connection(const std::string& host, std::uint16_t port, const problem& failed)
{
    return verdict("Conexión con " + printable_name(host) + ":" + std::to_string(port), failed);
}

std::string secure_channel(const std::string& host, const problem& failed)
{
    return failed ? verdict("Canal cifrado (AUTH TLS)", failed)
                  : passed_tag + "Canal cifrado (AUTH TLS): certificado de " +
                        printable_name(host) + " verificado";
}

std::string login(const std::string& user, const problem& failed)
{
    return verdict("Inicio de sesión como " + printable_name(user), failed);
}

std::string data_protection(const problem& failed)
{
    return verdict("Protección de las conexiones de datos (PBSZ 0, PROT P)", failed);
}

// The run stops with "Directorio remoto no existe" and creates nothing.
std::string remote_folder(const std::string& folder, const problem& failed)
{
    return failed ? failed_tag + "Carpeta remota " + printable_name(folder) + ": " +
                        reason(*failed) + " (la subida no la crea)"
                  : passed_tag + "Carpeta remota " + printable_name(folder);
}

// `folder` empty: the session's current folder, listed because the remote
// folder could not be entered.
std::string data_connection(const std::string& folder, const problem& failed, bool resumed)
{
    const std::string listing =
        folder.empty() ? "listado de la carpeta actual" : "listado de " + printable_name(folder);
    if (failed)
        return failed_tag + "Conexión de datos protegida (" + listing + "): " + reason(*failed);
    return passed_tag + "Conexión de datos protegida: " + listing +
           (resumed ? ", sesión TLS reanudada"
                    : ", sin reanudar la sesión TLS (el servidor no lo exige)");
}

std::string local_missing(const std::string& folder)
{
    return failed_tag + "Carpeta local no existe: " + printable_name(folder);
}

std::string local_unlistable(const std::string& folder, const std::string& why)
{
    return failed_tag + "Carpeta local no se puede leer: " + printable_name(folder) + ": " + why;
}

// The same line the run prints for what it cannot read.
std::string unreadable(const std::string& path, const std::string& why)
{
    return failed_tag + "No se pudo leer " + printable_name(path) + ": " + why;
}

std::string local_files(const std::string& folder, std::size_t files, std::uintmax_t bytes,
                        std::size_t unreadable_count)
{
    const std::string step = "Carpeta local " + printable_name(folder) + ": " +
                             std::to_string(files) + " archivos, " + format_megabytes(bytes) +
                             " MB";
    return unreadable_count == 0
               ? passed_tag + step
               : failed_tag + step + "; " + std::to_string(unreadable_count) +
                     " sin poder leerse, la subida los dejaría fuera";
}

// The run ignores a failed QUIT, so the check does too.
std::string session_end(const problem& failed)
{
    return failed ? "[INFO] Sesión terminada sin respuesta a QUIT: " + reason(*failed)
                  : passed_tag + "Sesión terminada (QUIT)";
}

std::string outcome(bool all_passed)
{
    return all_passed ? "\n[OK] La subida nocturna funcionaría con esta configuración\n"
                      : "\n[ERROR] La subida nocturna no funcionaría: vea los pasos marcados "
                        "con [\u2717]\n";
}

const std::string cancelled = "\n[INFO] Cancelado por usuario\n";

}  // namespace check_line

// The text of the failure that `step` ends with; nothing when it ends
// normally. Ctrl+C goes through.
check_line::problem failure_of(const std::function<void()>& step)
{
    try {
        step();
        return std::nullopt;
    } catch (const std::exception& failed) {
        return std::string(failed.what());
    }
}

class setup_check {
public:
    setup_check(const ftp_config& config, std::chrono::milliseconds timeout)
        : config_(config), timeout_(timeout)
    {
    }

    // Connection, TLS, login and PBSZ/PROT as get_ftp_connection makes
    // them, one verdict each; the session only when all of them passed.
    // A failed step drops the connection without QUIT, as the run does.
    std::unique_ptr<FTP_TLS_Fixed> open_session()
    {
        std::unique_ptr<FTP_TLS_Fixed> ftp;
        check_line::problem failed = failure_of([&] {
            ftp = std::make_unique<FTP_TLS_Fixed>(create_ssl_context(config_.CA_FILE));
            ftp->connect(config_.FTP_HOST, config_.FTP_PORT, timeout_);
        });
        report(check_line::connection(config_.FTP_HOST, config_.FTP_PORT, failed), !failed);
        if (failed)
            return nullptr;

        failed = failure_of([&] { ftp->auth(); });
        report(check_line::secure_channel(config_.FTP_HOST, failed), !failed);
        if (failed)
            return nullptr;

        failed = failure_of([&] { ftp->login(config_.FTP_USER, config_.FTP_PASS); });
        report(check_line::login(config_.FTP_USER, failed), !failed);
        if (failed)
            return nullptr;

        failed = failure_of([&] { ftp->prot_p(); });
        report(check_line::data_protection(failed), !failed);
        if (failed)
            return nullptr;
        return ftp;
    }

    // The probe as the run makes it, then one protected listing: of the
    // remote folder, or, when the server refused it, of the folder the
    // session is in, so that one check tells about both.
    void check_remote_side(ftp_client& ftp)
    {
        const std::string folder = normalise_remote_folder(config_.REMOTE_FOLDER);
        check_line::problem failed;
        bool session_usable = true;
        try {
            probe_remote_directory(ftp, folder);
        } catch (const reply_failure& refused) {
            failed = refused.what();
        } catch (const std::exception& lost) {
            failed = lost.what();
            session_usable = false;
        }
        report(check_line::remote_folder(folder, failed), !failed);
        if (!session_usable)
            return;

        const bool in_folder = !failed;
        ftp_client::discarded_transfer listing;
        try {
            if (in_folder)
                ftp.cwd(folder);
            listing = ftp.retrieve_and_discard("LIST");
            failed.reset();
        } catch (const reply_failure& refused) {
            failed = refused.what();
        } catch (const std::exception& cut) {
            // A data connection cut or refused in its handshake tells the
            // client little; the server's own verdict on the transfer does.
            failed = cut.what();
            try {
                if (const auto verdict = ftp.settle_owed_replies())
                    *failed += " (" + printable_reply(verdict->text) + ")";
            } catch (const std::exception&) {
            }
        }
        report(check_line::data_connection(in_folder ? folder : std::string(), failed,
                                           listing.session_resumed),
               !failed);
    }

    // The walk as the run makes it, and every file opened as the run opens
    // it before its store; nothing is read from them.
    void check_local_side()
    {
        const std::string& setting = config_.LOCAL_FOLDER;
        fs::path path = path_from_utf8(setting);
        path.make_preferred();
        std::error_code error;
        if (!fs::exists(path, error) && !error) {
            report(check_line::local_missing(setting), false);
            return;
        }
        std::unique_ptr<local_folder> folder;
        try {
            folder = std::make_unique<local_folder>(path);
        } catch (const failure& unreadable) {
            report(check_line::local_unlistable(setting, unreadable.what()), false);
            return;
        }

        std::size_t unreadable_count = 0;
        const auto unreadable = [&](native_view relative, const std::string& why) {
            ++unreadable_count;
            out().line(check_line::unreadable(path_text(*folder, relative), why));
        };
        std::size_t files = 0;
        std::uintmax_t bytes = 0;
        for (const native_string& relative : list_files(*folder, unreadable)) {
            interrupt::throw_if_pending();
            try {
                bytes += folder->open_file(relative).identity().size;
                ++files;
            } catch (const failure& refused) {
                unreadable(relative, refused.what());
            }
        }
        report(check_line::local_files(setting, files, bytes, unreadable_count),
               unreadable_count == 0);
    }

    // QUIT, else a plain close; its line does not count against the run.
    void end_session(std::unique_ptr<FTP_TLS_Fixed>& ftp)
    {
        check_line::problem failed;
        try {
            ftp->quit();
        } catch (const std::exception& refused) {
            failed = refused.what();
            ftp->close();
        } catch (...) {
            failed = "";
            ftp->close();
        }
        ftp.reset();
        if (interrupt::pending())
            interrupt::clear();
        out().line(check_line::session_end(failed));
    }

    bool all_passed() const { return all_passed_; }

private:
    void report(const std::string& line, bool passed)
    {
        out().line(line);
        all_passed_ = all_passed_ && passed;
    }

    // As the run's own line names an entry: its whole path.
    static std::string path_text(const local_folder& folder, native_view relative)
    {
        const fs::path path =
            relative.empty() ? folder.path() : fs::path(folder.full_path(relative));
        try {
            return utf8_from_path(path);
        } catch (const std::exception&) {
            return utf8_from_path(folder.path());  // a name with no UTF-8 form
        }
    }

    const ftp_config& config_;
    std::chrono::milliseconds timeout_;
    bool all_passed_ = true;
};

}  // namespace

int check_setup(const ftp_config& FTP_CONFIG, const settings_origin& origin,
                std::chrono::milliseconds timeout)
{
    // Whatever the server or the TLS layer says, the password stays hidden.
    hide_password(FTP_CONFIG.FTP_PASS);
    setup_check check(FTP_CONFIG, timeout);
    std::unique_ptr<FTP_TLS_Fixed> ftp;
    try {
        out().line(check_line::settings(origin));
        interrupt::throw_if_pending();
        ftp = check.open_session();
        if (ftp)
            check.check_remote_side(*ftp);
        // Whatever the server said, the local folder is worth knowing about.
        check.check_local_side();
        interrupt::throw_if_pending();
    } catch (const user_interrupt&) {
        out().write(check_line::cancelled);
        if (ftp) {
            try {
                ftp->quit();
            } catch (...) {
                ftp->close();
            }
        }
        interrupt::clear();
        return 130;
    }
    if (ftp)
        check.end_session(ftp);
    out().write(check_line::outcome(check.all_passed()));
    return check.all_passed() ? 0 : 1;
}

}  // namespace subir
