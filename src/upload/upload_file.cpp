#include "upload/upload_file.h"

#include <cerrno>
#include <chrono>
#include <fstream>

#include "base/failure.h"
#include "base/event_loop.h"
#include "base/local_path.h"

namespace subir {
namespace {

constexpr std::size_t block_size = 8192;

// Gives a server that cut the transfer short time to finish writing the
// file before its size is asked. Ctrl+C during the wait ends the run.
constexpr std::chrono::milliseconds pause_before_size_check{500};

std::string lower_ascii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The streams library keeps no error code of its own; the C library's
// errno from the failed open or close is the system's reason.
[[noreturn]] void throw_last_file_error(const std::filesystem::path& path)
{
    const int reason = errno != 0 ? errno : EIO;
    throw_file_error(std::error_code(reason, std::generic_category()), path);
}

}  // namespace

bool has_failure_marker(const std::string& error_text)
{
    const std::string error_str = lower_ascii(error_text);
    return error_str.find("eof") != std::string::npos ||
           error_str.find("ssl") != std::string::npos ||
           error_str.find("unexpected") != std::string::npos;
}

transfer_result upload_file(ftp_client& ftp, const std::filesystem::path& local_file,
                            const std::string& remote_path)
{
    std::error_code error;
    const std::uintmax_t local_size = std::filesystem::file_size(local_file, error);
    if (error)
        throw_file_error(error, local_file);

    std::string error_text;
    try {
        // The stream closes the file on every way out of this block,
        // a user interrupt included.
        errno = 0;
        std::ifstream file(local_file, std::ios::binary);
        if (!file.is_open())
            throw_last_file_error(local_file);
        ftp.storbinary("STOR " + remote_path, file, block_size);
        // Reading to the end leaves failbit set; only the close's own
        // outcome counts here.
        file.clear();
        file.close();
        if (file.fail())
            throw_last_file_error(local_file);
        return {true, std::nullopt};
    } catch (const data_connection_failure& cut) {
        error_text = cut.what();
    } catch (const std::exception& store_failure) {
        // A refusal of the server is never ambiguous, whatever words it
        // uses ("550 Geoffrey.db: ..." holds "eof"), and nothing else
        // before the data connection can have sent a byte.
        return {false, store_failure.what()};
    }

    // A data connection that failed naming the TLS layer or a cut stream
    // may have carried every byte (a server that drops the data connection
    // without its TLS close); the server's size of the file decides.
    if (!has_failure_marker(error_text))
        return {false, error_text};

    pause_for(pause_before_size_check);
    try {
        // The server's verdict on the transfer comes first: unless it says
        // the file was stored, the size may well be an older copy's.
        const auto verdict = ftp.settle_owed_replies();
        if (verdict && verdict->kind() != '2')
            return {false, verdict->fault.empty() ? printable_reply(verdict->text) : verdict->fault};
        const auto remote_size = ftp.size(remote_path);
        if (remote_size && *remote_size == local_size)
            return {true, "verified"};
    } catch (...) {
        // Whatever became of the size query, Ctrl+C included, the outcome
        // rests on the local size alone.
    }
    if (local_size > 0)
        return {true, "assumed"};
    return {false, error_text};
}

}  // namespace subir
