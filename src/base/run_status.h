// What a run tells about itself as it goes. Every floor reports here what
// happened (a connection made, a file stored, a removal refused) and never
// words it: the one implementation, report/'s status_printer, words every
// line of the run and keeps its counts, from which the log's end record,
// the exit status and the event entry are read. Passed down by the run driver,
// so that nothing below it keeps a count of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace subir {

class run_status {
public:
    // The run as a whole (the run driver).
    virtual void run_started(std::string_view local_folder, std::string_view remote_folder) = 0;
    // A failure that ended the connection or the upload, with its error
    // text and, when the program has one, what it means and what to do.
    virtual void run_failed(std::string_view reason,
                            const std::optional<std::string>& explanation) = 0;
    // Ctrl+C reached the connection or the upload.
    virtual void cancelled() = 0;
    // The upload phase returned `count` stored files.
    virtual void upload_returned(std::size_t count) = 0;
    virtual void run_completed() = 0;

    // The FTPS session.
    virtual void connecting(std::string_view host, std::uint16_t port) = 0;
    // Logged in, data connections protected: the upload may start.
    virtual void connected() = 0;

    // The folder upload. A missing or unreadable folder ends it before any
    // file; `path` texts arrive as the file system gave them.
    virtual void local_folder_missing(std::string_view folder) = 0;
    virtual void local_folder_unreadable(std::string_view folder, std::string_view reason) = 0;
    // The system refuses the account the program runs as access to it:
    // the night ends there, without a session.
    virtual void local_folder_refused(std::string_view folder) = 0;
    virtual void remote_folder_missing(std::string_view folder) = 0;
    // Something below the local folder that the walk could not read.
    virtual void path_unreadable(std::string_view path, std::string_view reason) = 0;
    virtual void upload_started(std::size_t total_files) = 0;
    // One file's turn; no size when the file could not be opened.
    virtual void file_started(std::size_t index, std::size_t total, std::string_view name,
                              std::optional<std::uintmax_t> size) = 0;
    virtual void file_stored() = 0;
    virtual void file_failed(std::string_view reason) = 0;
    virtual void upload_finished() = 0;
    // The control connection was lost during the upload; `cause` is its
    // first failure's text (empty: the server closed it). Told once a file
    // has failed for it; the end record says what was lost.
    virtual void connection_lost(std::string_view cause) = 0;

    // The clean-up.
    virtual void cleanup_started() = 0;
    virtual void file_removed() = 0;
    // A stored file whose removal was asked for and that stays: its
    // removal failed, for `reason`.
    virtual void file_kept(std::string_view path, std::string_view reason) = 0;
    // The same for a file the clean-up leaves on purpose, for `why`: the
    // server may not hold it whole, or it may still be being written.
    virtual void file_held_back(std::string_view path, std::string_view why) = 0;
    virtual void cleanup_finished(std::size_t removed) = 0;

protected:
    ~run_status() = default;
};

}  // namespace subir
