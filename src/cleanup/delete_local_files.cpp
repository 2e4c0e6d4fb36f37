#include "cleanup/delete_local_files.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/failure.h"
#include "base/event_loop.h"
#include "base/console.h"
#include "base/run_tally.h"
#include "base/local_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace subir {
namespace {

const char* const changed_after_upload = "el archivo cambió después de subirlo; se conserva";

// Removes the one file, changing nothing about it first: a file the system
// protects (read-only on Windows, immutable on Linux) stays, with its reason.
void remove_file(const fs::path& path)
{
#ifdef _WIN32
    // DeleteFileW refuses a read-only file; the library's remove may clear
    // the attribute to get rid of it.
    if (!DeleteFileW(path.c_str()))
        throw failure(system_message(
            std::error_code(static_cast<int>(GetLastError()), std::system_category())));
#else
    std::error_code error;
    if (!fs::remove(path, error)) {
        if (!error)
            error = std::make_error_code(std::errc::no_such_file_or_directory);
        throw failure(system_message(error));
    }
#endif
}

// The backup software that fills the folder may write a new version of a
// file while the run is under way; the server then holds an older or torn
// copy, and the local one is the only good one left.
void check_unchanged(const fs::path& path, const UploadedFile& entry)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error)
        throw failure(system_message(error));
    const fs::file_time_type modified = fs::last_write_time(path, error);
    if (error)
        throw failure(system_message(error));
    if (entry.size_at_upload != size || entry.mtime_at_upload != modified)
        throw failure(changed_after_upload);
}

}  // namespace

void delete_local_files(const std::vector<UploadedFile>& files_list)
{
    console& con = out();
    std::size_t deleted_count = 0;
    con.write("\nBorrando archivos locales...\n");
    for (const UploadedFile& entry : files_list) {
        if (entry.message == "assumed")
            continue;  // the server may not hold it whole: keep the only sure copy
        interrupt::throw_if_pending();
        try {
            const fs::path path = path_from_utf8(entry.file_path);
            check_unchanged(path, entry);
            remove_file(path);
            ++deleted_count;
            ++tally().removed;
        } catch (const std::exception& removal_failure) {
            con.line("[\u2717] Error borrando " + printable_name(entry.file_path) + ": " +
                     removal_failure.what());
        }
    }
    con.write("[OK] " + std::to_string(deleted_count) + " archivos eliminados\n\n");
}

}  // namespace subir
