// The one reporter of a run: every line a run prints, worded here, and
// the counts of the run, from which the verdict, the log's records,
// the exit status and the event entry are read. The subsystems know it
// only as run_status.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "base/run_status.h"
#include "log/run_records.h"
#include "log/verdict.h"

namespace subir {

class status_printer final : public run_status {
public:
    // The run's clock starts here, for the end record's duration.
    explicit status_printer(console& to = out());

    void run_started(std::string_view local_folder, std::string_view remote_folder) override;
    void run_failed(std::string_view reason,
                    const std::optional<std::string>& explanation) override;
    void cancelled() override;
    void upload_returned(std::size_t count) override;
    void run_completed() override;
    void connecting(std::string_view host, std::uint16_t port) override;
    void connected() override;
    void local_folder_missing(std::string_view folder) override;
    void local_folder_unreadable(std::string_view folder, std::string_view reason) override;
    void local_folder_refused(std::string_view folder) override;
    void remote_folder_missing(std::string_view folder) override;
    void path_unreadable(std::string_view path, std::string_view reason) override;
    void upload_started(std::size_t total_files) override;
    void file_started(std::size_t index, std::size_t total, std::string_view name,
                      std::optional<std::uintmax_t> size) override;
    void file_stored() override;
    void file_failed(std::string_view reason) override;
    void upload_finished() override;
    void connection_lost(std::string_view cause) override;
    void cleanup_started() override;
    void file_removed() override;
    void file_kept(std::string_view path, std::string_view reason) override;
    void file_held_back(std::string_view path, std::string_view why) override;
    void cleanup_finished(std::size_t removed) override;

    // Outside the run driver's handlers: a failure that got past them (out
    // of memory, say), and a Ctrl+C that ended the run there.
    void unexpected_failure(std::string_view reason);
    void interrupted() { cancelled_ = true; }
    // A run refused at its start, before its banner, because another run
    // holds `local_folder`: its one line, and the verdict "ocupado".
    void folder_busy(std::string_view local_folder);

    // The notice after the night (notice/notice.h): sent, or the "[AVISO]"
    // line. The end record tells either way.
    void notice_sent(std::string_view host);
    void notice_failed(std::string_view host, std::string_view reason, int tries,
                       const std::optional<std::string>& explanation = std::nullopt);

    // Before any run: the command line or the settings refused.
    void argument_refused(std::string_view argument);
    // Returns the lines, for the Event Log entry of a night refused so.
    std::string settings_refused(std::string_view reason,
                                 const std::optional<std::string>& explanation = std::nullopt);

    const run_counts& counts() const { return counts_; }
    // Since the run began.
    std::chrono::steady_clock::duration elapsed() const;
    // The one place where a run's verdict is decided.
    verdict decide() const;

    // The night so far, as its end record and its notice tell it.
    night_summary summary(exit_status status) const;
    // The night's end record (run_records.h), the notice's part included.
    std::string end_record(exit_status status) const;

private:
    void error_line(std::string text, const std::optional<std::string>& explanation);
    // The explanation's own line, after the failure's; a file's is given
    // once a run, not after every file that failed the same way.
    void explanation_line(const std::optional<std::string>& explanation, bool once);
    void note_run_failure(std::string_view text, const std::optional<std::string>& explanation);

    console& console_;
    std::chrono::steady_clock::time_point started_;
    run_counts counts_;
    bool connected_ = false;
    bool cancelled_ = false;
    bool busy_ = false;
    bool folder_refused_ = false;  // the local folder is closed to this account
    bool run_broken_ = false;  // the connection or the upload ended by a failure
    // The first failure that ended the connection or the upload, as its
    // "[ERROR]" line showed it (a lost connection may leave it empty).
    std::string run_failure_;
    std::optional<std::string> run_explanation_;
    // The first failed file's explanation, and every one given for a file.
    std::optional<std::string> file_explanation_;
    std::vector<std::string> file_explanations_;
    std::optional<notice_outcome> notice_;  // none: no notice was due
};

}  // namespace subir
