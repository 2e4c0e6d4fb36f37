#include "upload/upload_directory.h"

#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/event_loop.h"
#include "base/console.h"
#include "base/run_tally.h"
#include "base/local_path.h"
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

// Why `remote_path` is refused, if it is: a ".", ".." or empty component
// would store the file outside the remote folder on a server that takes it
// (a Linux name "..\x" becomes "../x", a name "\x" becomes "/x").
std::optional<std::string> remote_path_refusal(std::string_view remote_path)
{
    for (std::size_t start = 0;;) {
        const std::size_t slash = remote_path.find('/', start);
        const std::string_view component = remote_path.substr(start, slash - start);
        if (component.empty() || component == "." || component == "..")
            return "ruta remota rechazada: contiene un componente \".\", \"..\" o vacío";
        if (slash == std::string_view::npos)
            return std::nullopt;
        start = slash + 1;
    }
}

// The remote path as a server that ignores letter case sees it: ASCII and
// the Latin, Greek and Cyrillic letters of the common names folded to
// lower case. A letter left unfolded here can only hide a clash, so the
// table errs on the side of folding.
std::string fold_case(const std::string& path)
{
    std::string folded;
    folded.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        const auto byte = static_cast<unsigned char>(path[i]);
        std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        if (byte < 0xC0 || i + length > path.size())
            length = 1;  // ASCII, or a stray byte kept as it is
        char32_t code = byte;
        if (length > 1) {
            code = byte & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k)
                code = (code << 6) | (static_cast<unsigned char>(path[i + k]) & 0x3F);
        }
        char32_t lower = code;
        if ((code >= U'A' && code <= U'Z') || (code >= 0xC0 && code <= 0xDE && code != 0xD7) ||
            (code >= 0x391 && code <= 0x3AB && code != 0x3A2) || (code >= 0x410 && code <= 0x42F))
            lower = code + 0x20;
        else if (code >= 0x400 && code <= 0x40F)
            lower = code + 0x50;
        else if (code >= 0x100 && code <= 0x17F && code != 0x130 && code != 0x138 &&
                 code != 0x149 && code != 0x178 &&
                 ((code < 0x139 || code > 0x148) && (code < 0x179 || code > 0x17E)) == (code % 2 == 0))
            lower = code + 1;  // Latin Extended-A pairs: even upper, odd lower, except two runs
        else if (code == 0x178)
            lower = 0xFF;
        if (lower == code) {
            folded.append(path, i, length);
        } else if (lower < 0x80) {
            folded += static_cast<char>(lower);
        } else if (lower < 0x800) {
            folded += static_cast<char>(0xC0 | (lower >> 6));
            folded += static_cast<char>(0x80 | (lower & 0x3F));
        } else {
            folded += static_cast<char>(0xE0 | (lower >> 12));
            folded += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
            folded += static_cast<char>(0x80 | (lower & 0x3F));
        }
        i += length;
    }
    return folded;
}

// Remote paths stored in this run, folded, with the local file stored at
// each. Two local files can land on one remote file: "\" in a name
// becomes a folder separator, and the backup server ignores letter case.
// The second store would replace the first file's only copy.
class stored_remote_paths {
public:
    // The local file already stored where `remote_path` would go.
    std::optional<std::string> clash(const std::string& remote_path) const
    {
        const auto found = stored_.find(fold_case(remote_path));
        if (found == stored_.end())
            return std::nullopt;
        return found->second;
    }

    void add(const std::string& remote_path, const std::string& local_file)
    {
        stored_.emplace(fold_case(remote_path), local_file);
    }

private:
    std::map<std::string, std::string> stored_;
};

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
    stored_remote_paths stored;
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
            const std::optional<std::string> earlier = stored.clash(remote_path);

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

            std::string progress = "[";
            progress += std::to_string(idx);
            progress += '/';
            progress += std::to_string(total_files);
            progress += "] ";
            progress += printable_name(utf8_from_path(local_file.filename()));
            progress += " (";
            progress += format_megabytes(size);
            progress += " MB)... ";
            con.write(progress);
            if (refusal || earlier) {
                ++tally().failed;
                con.line("\u2717 " + (refusal ? *refusal
                                             : "ruta remota " + printable_name(remote_path) +
                                                   " ya usada por " + printable_name(*earlier)));
                continue;
            }
            const transfer_result result = upload_file(ftp, local_file, remote_path);
            if (result.success) {
                uploaded_files.push_back(
                    UploadedFile{utf8_from_path(local_file), result.message, size, modified});
                ++tally().stored;
                stored.add(remote_path, uploaded_files.back().file_path);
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
