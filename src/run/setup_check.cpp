#include "run/setup_check.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/console.h"
#include "base/event_loop.h"
#include "base/failure.h"
#include "base/local_folder.h"
#include "base/password_mask.h"
#include "ftps/ftp_tls_fixed.h"
#include "ftps/tls_policy.h"
#include "notice/notice.h"
#include "report/check_lines.h"
#include "report/failure_explanation.h"
#include "upload/list_files.h"
#include "upload/remote_path.h"
#include "upload/upload_directory.h"

namespace subir {
namespace {


// The failure that `step` ends with, explained as the night explains it;
// nothing when it ends normally. Ctrl+C goes through.
check_lines::problem failure_of(failure_step kind, const std::function<void()>& step)
{
    try {
        step();
        return std::nullopt;
    } catch (const std::exception& failed) {
        return step_failure{failed.what(), explain_failure(kind, failed)};
    }
}

check_lines::problem failure_from(failure_step kind, const std::string& text)
{
    return step_failure{text, explain_failure(kind, std::string_view(text))};
}

class setup_check {
public:
    setup_check(const ftp_config& config, check_lines& lines, std::chrono::milliseconds timeout)
        : config_(config), lines_(lines), timeout_(timeout)
    {
    }

    // Connection, TLS, login and PBSZ/PROT as get_ftp_connection makes
    // them, one verdict each; the session only when all of them passed.
    // A failed step drops the connection without QUIT, as the run does.
    std::unique_ptr<FTP_TLS_Fixed> open_session()
    {
        std::unique_ptr<FTP_TLS_Fixed> ftp;
        check_lines::problem failed = failure_of(failure_step::connection, [&] {
            ftp = std::make_unique<FTP_TLS_Fixed>(create_ssl_context(config_.CA_FILE));
            ftp->connect(config_.FTP_HOST, config_.FTP_PORT, timeout_);
        });
        lines_.connection(config_.FTP_HOST, config_.FTP_PORT, failed);
        note(!failed);
        if (failed)
            return nullptr;

        failed = failure_of(failure_step::secure_channel, [&] { ftp->auth(); });
        lines_.secure_channel(config_.FTP_HOST, failed);
        note(!failed);
        if (failed)
            return nullptr;

        failed = failure_of(failure_step::login,
                            [&] { ftp->login(config_.FTP_USER, config_.FTP_PASS); });
        lines_.login(config_.FTP_USER, failed);
        note(!failed);
        if (failed)
            return nullptr;

        failed = failure_of(failure_step::data_protection, [&] { ftp->prot_p(); });
        lines_.data_protection(failed);
        note(!failed);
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
        check_lines::problem failed;
        bool session_usable = true;
        try {
            probe_remote_directory(ftp, folder);
        } catch (const reply_failure& refused) {
            failed = failure_from(failure_step::remote_folder, refused.what());
        } catch (const std::exception& lost) {
            failed = failure_from(failure_step::remote_folder, lost.what());
            session_usable = false;
        }
        lines_.remote_folder(folder, failed);
        note(!failed);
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
            failed = failure_from(failure_step::data_connection, refused.what());
        } catch (const std::exception& cut) {
            // A data connection cut or refused in its handshake tells the
            // client little; the server's own verdict on the transfer does.
            std::string text = cut.what();
            try {
                if (const auto verdict = ftp.settle_owed_replies())
                    text += " (" + printable_reply(verdict->text) + ")";
            } catch (const std::exception&) {
            }
            failed = failure_from(failure_step::data_connection, text);
        }
        lines_.data_connection(in_folder ? folder : std::string(), failed,
                               listing.session_resumed);
        note(!failed);
    }

    // The walk as the run makes it, and every file opened as the run opens
    // it before its store; nothing is read from them.
    void check_local_side()
    {
        const std::string& setting = config_.LOCAL_FOLDER;
        const local_folder_opening opening = open_local_folder(setting);
        if (opening.missing) {
            lines_.local_missing(setting);
            note(false);
            return;
        }
        if (!opening.folder) {
            lines_.local_unlistable(setting, opening.unreadable);
            note(false);
            return;
        }
        const local_folder& folder = *opening.folder;

        std::size_t unreadable_count = 0;
        const auto unreadable = [&](native_view relative, const std::string& why) {
            ++unreadable_count;
            lines_.unreadable(folder.path_text(relative), why);
        };
        std::size_t files = 0;
        std::uintmax_t bytes = 0;
        for (const native_string& relative : list_files(folder, unreadable)) {
            interrupt::throw_if_pending();
            try {
                bytes += folder.open_file(relative).identity().size;
                ++files;
            } catch (const failure& refused) {
                unreadable(relative, refused.what());
            }
        }
        lines_.local_files(setting, files, bytes, unreadable_count);
        note(unreadable_count == 0);
    }

    // QUIT, else a plain close (quit_or_close); its line does not count
    // against the run.
    void end_session(std::unique_ptr<FTP_TLS_Fixed>& ftp)
    {
        const std::optional<std::string> failed = quit_or_close(*ftp);
        ftp.reset();
        lines_.session_end(failed ? check_lines::problem(step_failure{*failed, std::nullopt})
                                  : std::nullopt);
    }

    // Each notice URL's host reached and its certificate verified; no
    // request, so the service sees no night that did not happen.
    void check_notices()
    {
        const std::pair<bool, const std::optional<notice_url>*> settings[] = {
            {true, &config_.NOTIFY_URL_SUCCESS}, {false, &config_.NOTIFY_URL_FAILURE}};
        for (const auto& [for_correct, setting] : settings) {
            if (!*setting)
                continue;
            const notice_url& url = **setting;
            const auto failed = probe_notice_host(url, config_.CA_FILE, timeout_);
            lines_.notice(for_correct, url.host, url.port, url.secure,
                          failed ? check_lines::problem(
                                       step_failure{failed->text, failed->explanation})
                                 : std::nullopt);
            note(!failed);
        }
    }

    bool all_passed() const { return all_passed_; }

private:
    void note(bool passed) { all_passed_ = all_passed_ && passed; }

    const ftp_config& config_;
    check_lines& lines_;
    std::chrono::milliseconds timeout_;
    bool all_passed_ = true;
};

}  // namespace

exit_status check_setup(const ftp_config& FTP_CONFIG, const settings_origin& origin, check_lines& lines,
                std::chrono::milliseconds timeout)
{
    // Whatever the server or the TLS layer says, the password stays hidden.
    hide_password(FTP_CONFIG.FTP_PASS);
    setup_check check(FTP_CONFIG, lines, timeout);
    std::unique_ptr<FTP_TLS_Fixed> ftp;
    try {
        lines.settings(origin.file, origin.read);
        interrupt::throw_if_pending();
        ftp = check.open_session();
        if (ftp)
            check.check_remote_side(*ftp);
        // Whatever the server said, the local folder is worth knowing about.
        check.check_local_side();
        interrupt::throw_if_pending();
    } catch (const user_interrupt&) {
        lines.cancelled();
        if (ftp) {
            // As in the run: the owed reply of a listing cut short and QUIT
            // get a short while, not a time-out each.
            ftp->wind_down();
            quit_or_close(*ftp);
        }
        interrupt::clear();
        return exit_status::interrupted;
    }
    if (ftp)
        check.end_session(ftp);
    try {
        check.check_notices();
    } catch (const user_interrupt&) {
        lines.cancelled();
        interrupt::clear();
        return exit_status::interrupted;
    }
    lines.outcome(check.all_passed());
    return check.all_passed() ? exit_status::success : exit_status::failure;
}

}  // namespace subir
