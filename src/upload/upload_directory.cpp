#include "upload/upload_directory.h"

#include <exception>
#include <optional>
#include <utility>

#include "base/console.h"
#include "base/event_loop.h"
#include "base/failure.h"
#include "base/local_folder.h"
#include "base/local_path.h"
#include "upload/list_files.h"
#include "upload/remote_path.h"
#include "upload/upload_file.h"

namespace fs = std::filesystem;

namespace subir {
namespace {

// The file's path below the local folder, with "/" between its parts.
std::string remote_path_for(native_view relative)
{
    std::string remote_path = utf8_from_path(std::filesystem::path(relative));
    for (char& c : remote_path)
        if (c == '\\')
            c = '/';
    return remote_path;
}

// The last part of a relative path.
native_view own_name(native_view relative)
{
    const std::size_t separator = relative.rfind(fs::path::preferred_separator);
    return separator == native_view::npos ? relative : relative.substr(separator + 1);
}

// Every folder on the way to `remote_path`, from the top down, for every
// file: nothing remembers which folders exist on the server. Each "/" ends
// the path of one folder; what follows the last one is the file's own
// name, which gets no MKD.
void create_remote_folders_of(ftp_client& ftp, const std::string& remote_path)
{
    std::size_t slash = remote_path.find('/');
    while (slash != std::string::npos) {
        try {
            ftp.mkd(sendable_remote_path(remote_path.substr(0, slash)));
        } catch (...) {
            // An existing folder refuses MKD; any other trouble shows in
            // the store that follows. A Ctrl+C is dropped with the rest: an
            // MKD's outcome decides nothing, and a Ctrl+C during the store
            // cancels the upload. A stop request stands: nobody would
            // repeat it.
            interrupt::renew_stop_request();
        }
        slash = remote_path.find('/', slash + 1);
    }
}

// Back to the folder the session was in before the upload.
void go_back_to(ftp_client& ftp, const std::string& original_dir)
{
    try {
        // Nothing later depends on the directory the session is in, so its
        // reply is read behind the next command: QUIT, on a real line one
        // round trip sooner.
        ftp.cwd_without_waiting(original_dir);
    } catch (...) {
        // A Ctrl+C is absorbed too: on the way out after a failure, that
        // failure is what must leave; after the last file, the stored
        // files' list must reach the clean-up.
    }
}

// What each file's turn reads and adds to: the session, the local folder,
// the run's report, the remote paths stored so far and the stored files.
struct upload_under_way {
    ftp_client& ftp;
    const local_folder& folder;
    run_status& status;
    std::size_t total_files;
    stored_remote_paths stored;
    uploaded_file_list uploaded_files;
};

// The turn of the snapshot's `index`-th file (from 1): its line, and its
// entry in the stored files when it counts as uploaded. One file's trouble
// is that file's line; the night goes on. A user interrupt during the
// store reaches the caller.
void upload_one_file(upload_under_way& upload, std::size_t index, native_string relative)
{
    run_status& status = upload.status;
    const auto fail = [&](const std::string& name, std::optional<std::uintmax_t> size,
                          const std::string& reason) {
        status.file_started(index, upload.total_files, name, size);
        status.file_failed(reason);
    };
    std::string name;
    std::string remote_path;
    std::optional<std::string> refusal;
    try {
        name = utf8_from_path(fs::path(own_name(relative)));
        remote_path = remote_path_for(relative);
        refusal = remote_path_refusal(remote_path);
    } catch (const std::exception&) {
        // Windows: a name with no UTF-8 form cannot be sent at all.
        fail(name, std::nullopt, "ruta remota rechazada: no es UTF-8 válido");
        return;
    }

    // Opened before anything is sent for it: a file gone since the walk, or
    // no longer a regular file, or held by another program, costs only its
    // own line. What it is as it opens is what the clean-up later checks.
    std::optional<local_file> file;
    try {
        file.emplace(upload.folder.open_file(relative));
    } catch (const failure& unreadable) {
        fail(name, std::nullopt, unreadable.what());
        return;
    }
    const file_identity identity = file->identity();
    const std::chrono::nanoseconds unchanged_for = file->unchanged_for();

    const std::optional<std::size_t> earlier = upload.stored.clash(remote_path);
    if (refusal || earlier) {
        fail(name, identity.size,
             refusal ? *refusal
                     : "ruta remota " + printable_name(remote_path) + " ya usada por " +
                           printable_name(upload.folder.path_text(
                               upload.uploaded_files[*earlier].relative_path)));
        return;
    }

    create_remote_folders_of(upload.ftp, remote_path);

    status.file_started(index, upload.total_files, name, identity.size);
    const transfer_result result =
        upload_file(upload.ftp, *file, sendable_remote_path(remote_path));
    file.reset();
    if (result.success) {
        upload.uploaded_files.push_back(
            UploadedFile{std::move(relative), result.message, identity, unchanged_for});
        upload.stored.add(remote_path, upload.uploaded_files.size() - 1);
        status.file_stored();
    } else {
        status.file_failed(result.message.value_or(""));
        if (const auto& lost = upload.ftp.connection_lost())
            status.connection_lost(*lost);
    }
}

}  // namespace

void probe_remote_directory(ftp_client& ftp, const std::string& remote_dir)
{
    const std::string current = ftp.pwd();
    ftp.cwd(remote_dir);
    ftp.cwd(current);
}

bool check_remote_directory_exists(ftp_client& ftp, const std::string& remote_dir)
{
    try {
        probe_remote_directory(ftp, remote_dir);
        return true;
    } catch (...) {
        // Ctrl+C included: a probe that did not finish says no. A stop
        // request stands, and ends the run right after.
        interrupt::renew_stop_request();
        return false;
    }
}

uploaded_file_list upload_directory(ftp_client& ftp, const local_folder& folder,
                                    const std::string& remote_dir, run_status& status)
{
    const std::string remote_folder = normalise_remote_folder(remote_dir);
    if (!check_remote_directory_exists(ftp, remote_folder)) {
        // A stop request that cut the probe short is no missing folder.
        interrupt::throw_if_pending();
        status.remote_folder_missing(remote_folder);
        return {};
    }

    // Something the walk could not read: none of its files is stored.
    local_file_list files_to_upload =
        list_files(folder, [&](native_view relative, const std::string& reason) {
            status.path_unreadable(folder.path_text(relative), reason);
        });
    const std::size_t total_files = files_to_upload.size();
    status.upload_started(total_files);

    const std::string original_dir = ftp.pwd();
    const auto remote_path_of = [&](std::size_t i) {
        try {
            return remote_path_for(files_to_upload[i]);
        } catch (const std::exception&) {
            // A name with no UTF-8 form (Windows): the failure belongs to
            // the file's own turn in the loop, which meets it again.
            return std::string();
        }
    };
    upload_under_way upload{ftp, folder, status, total_files,
                            stored_remote_paths(total_files, remote_path_of), {}};
    // At most one entry a file: reserved once, the list never holds the
    // spare half that growing by doubling leaves.
    upload.uploaded_files.reserve(total_files);
    try {
        ftp.cwd(remote_folder);
        for (std::size_t index = 1; index <= total_files; ++index) {
            // The snapshot's entry is not needed once the file is reached.
            native_string relative = std::move(files_to_upload.front());
            files_to_upload.pop_front();
            interrupt::throw_if_pending();
            upload_one_file(upload, index, std::move(relative));
        }
    } catch (const user_interrupt&) {
        // Ctrl+C or a stop request: the way back and QUIT get a short
        // while, not a time-out each, from a server that went quiet.
        ftp.wind_down();
        go_back_to(ftp, original_dir);
        throw;
    } catch (...) {
        go_back_to(ftp, original_dir);
        throw;
    }
    go_back_to(ftp, original_dir);
    status.upload_finished();
    return std::move(upload.uploaded_files);
}

}  // namespace subir
