#include "upload/upload_directory.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "ftps/interrupt.h"
#include "run/console.h"
#include "run/run_tally.h"
#include "upload/local_path.h"
#include "upload/upload_file.h"

namespace fs = std::filesystem;

namespace subir {
namespace {

const std::string dash_separator(60, '-');

// Entries between two looks for Ctrl+C while the snapshot is taken; a
// look runs the io_context, which is not free.
constexpr std::size_t entries_per_interrupt_check = 64;

// Whether the walk can enter `folder`. recursive_directory_iterator ends
// the whole walk when it fails to open a sub-folder for any reason other
// than a refused permission (a folder removed meanwhile, an I/O error, a
// loop of names), so each folder is tried before the walk descends.
bool can_enter(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator probe(folder, fs::directory_options::skip_permission_denied, error);
    return !error;
}

}  // namespace

std::string normalise_remote_folder(const std::string& remote_dir)
{
    auto strip = [](std::string_view text, char c) {
        while (!text.empty() && text.front() == c)
            text.remove_prefix(1);
        while (!text.empty() && text.back() == c)
            text.remove_suffix(1);
        return text;
    };
    return std::string(strip(strip(remote_dir, '/'), '\\'));
}

std::string format_megabytes(std::uintmax_t bytes)
{
    // Exact decimal rounding of bytes / 2^20 to hundredths, ties to even,
    // done on integers so that every size shows the same on every platform.
    constexpr std::uintmax_t mebibyte = 1048576;
    const std::uintmax_t whole = bytes / mebibyte;
    const std::uintmax_t scaled = (bytes % mebibyte) * 100;
    std::uintmax_t hundredths = scaled / mebibyte;
    const std::uintmax_t rest = scaled % mebibyte;
    if (rest * 2 > mebibyte || (rest * 2 == mebibyte && hundredths % 2 == 1))
        ++hundredths;
    const std::uintmax_t total = whole * 100 + hundredths;
    const std::uintmax_t fraction = total % 100;
    return std::to_string(total / 100) + (fraction < 10 ? ".0" : ".") + std::to_string(fraction);
}

local_file_list list_files(const fs::path& local_dir)
{
    local_file_list files;
    std::error_code error;
    fs::recursive_directory_iterator walk(local_dir, fs::directory_options::skip_permission_denied,
                                          error);
    if (error)
        return files;  // not a folder, or one that cannot be read: nothing to list
    std::size_t seen = 0;
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error)
            break;  // the iterator cannot go on after a failed step
        if (++seen % entries_per_interrupt_check == 0)
            interrupt::throw_if_pending();
        const fs::directory_entry& entry = *walk;
        std::error_code kind_error;
        if (entry.is_symlink(kind_error)) {
            // A link counts when it leads to a regular file; a link to a
            // folder is not followed (the iterator's default) nor counted.
            if (fs::is_regular_file(entry.path(), kind_error))
                files.push_back(entry.path().native());
        } else if (entry.is_regular_file(kind_error)) {
            files.push_back(entry.path().native());
        } else if (entry.is_directory(kind_error) && !can_enter(entry.path())) {
            walk.disable_recursion_pending();
        }
    }
    return files;
}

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
            // The snapshot's text is not needed once the path is built.
            const fs::path local_file(std::exchange(files_to_upload[idx - 1], {}));
            std::string remote_path = utf8_from_path(local_file.lexically_relative(local_folder));
            for (char& c : remote_path)
                if (c == '\\')
                    c = '/';

            // Every folder on the way, from the top down, for every file:
            // nothing remembers which folders exist on the server.
            for (std::size_t slash = remote_path.find('/'); slash != std::string::npos;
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

            std::string progress = "[";
            progress += std::to_string(idx);
            progress += '/';
            progress += std::to_string(total_files);
            progress += "] ";
            progress += utf8_from_path(local_file.filename());
            progress += " (";
            progress += format_megabytes(size);
            progress += " MB)... ";
            con.open_line(progress);
            const transfer_result result = upload_file(ftp, local_file, remote_path);
            if (result.success) {
                uploaded_files.push_back(
                    UploadedFile{utf8_from_path(local_file), result.message, size, modified});
                ++tally().stored;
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
