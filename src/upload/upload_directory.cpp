#include "upload/upload_directory.h"

#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "base/console.h"
#include "base/event_loop.h"
#include "base/local_path.h"
#include "base/run_tally.h"
#include "upload/list_files.h"
#include "upload/progress_line.h"
#include "upload/remote_path.h"
#include "upload/upload_file.h"

namespace fs = std::filesystem;

namespace subir {
namespace {

const std::string dash_separator(60, '-');

// The file's path below the local folder, with "/" between its parts.
std::string remote_path_for(const fs::path& local_folder, const fs::path& local_file)
{
    std::string remote_path = utf8_from_path(local_file.lexically_relative(local_folder));
    for (char& c : remote_path)
        if (c == '\\')
            c = '/';
    return remote_path;
}

}  // namespace

bool check_remote_directory_exists(ftp_client& ftp, const std::string& remote_dir)
{
    try {
        const std::string current = ftp.pwd();
        ftp.cwd(remote_dir);
        ftp.cwd(current);
        return true;
    } catch (...) {
        // Ctrl+C included: a probe that did not finish says no.
        return false;
    }
}

std::vector<UploadedFile> upload_directory(ftp_client& ftp, const std::string& local_dir,
                                           const std::string& remote_dir)
{
    console& con = out();

    // The listing's paths are in the platform's normal form, so on Windows
    // the whole path text, the folder's part included, uses "\".
    fs::path local_folder = path_from_utf8(local_dir);
    local_folder.make_preferred();
    std::error_code error;
    if (!fs::exists(local_folder, error)) {
        con.line("[ERROR] Carpeta local no existe: " + local_dir);
        return {};
    }

    const std::string remote_folder = normalise_remote_folder(remote_dir);
    if (!check_remote_directory_exists(ftp, remote_folder)) {
        con.line("[ERROR] Directorio remoto no existe: " + remote_folder);
        return {};
    }

    local_file_list files_to_upload = list_files(local_folder);
    const std::size_t total_files = files_to_upload.size();
    con.write("Archivos a subir: " + std::to_string(total_files) + "\n\n");
    con.line(dash_separator);

    const std::string original_dir = ftp.pwd();
    std::vector<UploadedFile> uploaded_files;
    stored_remote_paths stored(total_files, [&](std::size_t i) {
        try {
            return remote_path_for(local_folder, files_to_upload[i]);
        } catch (const std::exception&) {
            // A name with no UTF-8 form (Windows): the failure belongs to
            // the file's own turn in the loop, which meets it again.
            return std::string();
        }
    });
    // At most one entry a file: reserved once, the list never holds the
    // spare half that growing by doubling leaves.
    uploaded_files.reserve(total_files);
    auto go_back = [&] {
        try {
            ftp.cwd(original_dir);
        } catch (...) {
            // Nothing later depends on the directory the session is in.
        }
    };
    try {
        ftp.cwd(remote_folder);
        for (std::size_t idx = 1; idx <= total_files; ++idx) {
            // The snapshot's entry is not needed once the path is built.
            const fs::path local_file(std::move(files_to_upload.front()));
            files_to_upload.pop_front();
            const std::string remote_path = remote_path_for(local_folder, local_file);
            const std::optional<std::size_t> earlier = stored.clash(remote_path);

            const std::optional<std::string> refusal = remote_path_refusal(remote_path);

            // Every folder on the way, from the top down, for every file:
            // nothing remembers which folders exist on the server.
            for (std::size_t slash = remote_path.find('/'); !refusal && !earlier && slash != std::string::npos;
                 slash = remote_path.find('/', slash + 1)) {
                try {
                    ftp.mkd(remote_path.substr(0, slash));
                } catch (...) {
                    // An existing folder refuses MKD; any other trouble
                    // shows in the store that follows.
                }
            }

            interrupt::throw_if_pending();
            // What the file looks like as its transfer starts: the clean-up
            // removes it only if it still looks the same.
            const std::uintmax_t size = fs::file_size(local_file, error);
            if (error)
                throw_file_error(error, local_file);
            const fs::file_time_type modified = fs::last_write_time(local_file, error);
            if (error)
                throw_file_error(error, local_file);

            con.write(progress_line(idx, total_files, utf8_from_path(local_file.filename()), size));
            if (refusal || earlier) {
                ++tally().failed;
                con.line("\u2717 " + (refusal ? *refusal
                                             : "ruta remota " + printable_name(remote_path) +
                                                   " ya usada por " +
                                                   printable_name(uploaded_files[*earlier].file_path)));
                continue;
            }
            const transfer_result result = upload_file(ftp, local_file, remote_path);
            if (result.success) {
                uploaded_files.push_back(
                    UploadedFile{utf8_from_path(local_file), result.message, size, modified});
                ++tally().stored;
                stored.add(remote_path, uploaded_files.size() - 1);
                con.line("\u2713");
            } else {
                ++tally().failed;
                con.line("\u2717 " + result.message.value_or(""));
            }
        }
    } catch (...) {
        go_back();
        throw;
    }
    go_back();
    con.line(dash_separator);
    return uploaded_files;
}

}  // namespace subir
