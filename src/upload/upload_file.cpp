#include "upload/upload_file.h"

#include <chrono>
#include <istream>
#include <streambuf>

#include "base/event_loop.h"
#include "base/failure.h"
#include "base/text.h"

namespace subir {
namespace {

constexpr std::size_t block_size = 8192;

// Gives a server that cut the transfer short time to finish writing the
// file before its size is asked. Ctrl+C during the wait ends the run.
constexpr std::chrono::milliseconds pause_before_size_check{500};

// The open file as the session's store reads it: straight from the file
// into the caller's buffer, no copy in between.
class file_source : public std::streambuf {
public:
    explicit file_source(local_file& file) : file_(file) {}

protected:
    std::streamsize xsgetn(char* data, std::streamsize count) override
    {
        std::streamsize total = 0;
        while (total < count) {
            const std::size_t got =
                file_.read(data + total, static_cast<std::size_t>(count - total));
            if (got == 0)
                break;
            total += static_cast<std::streamsize>(got);
        }
        return total;
    }
    int_type underflow() override
    {
        if (file_.read(&single_, 1) == 0)
            return traits_type::eof();
        setg(&single_, &single_, &single_ + 1);
        return traits_type::to_int_type(single_);
    }

private:
    local_file& file_;
    char single_ = 0;
};

}  // namespace

bool has_failure_marker(const std::string& error_text)
{
    const std::string error_str = ascii_lower(error_text);
    return error_str.find("eof") != std::string::npos ||
           error_str.find("ssl") != std::string::npos ||
           error_str.find("unexpected") != std::string::npos;
}

transfer_result upload_file(ftp_client& ftp, local_file& file, const std::string& remote_path)
{
    const std::uintmax_t local_size = file.identity().size;

    std::string error_text;
    try {
        file_source buffer(file);
        std::istream source(&buffer);
        ftp.storbinary("STOR " + remote_path, source, block_size);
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
        // rests on the local size alone. A stop request stands, and ends
        // the run before the next file.
        interrupt::renew_stop_request();
    }
    if (local_size > 0)
        return {true, "assumed"};
    return {false, error_text};
}

}  // namespace subir
