#include "ftps/ftp_client.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/failure.h"
#include "base/text.h"

namespace subir {
namespace {

// A line break would end the command early and send the rest as a
// command of its own.
void refuse_line_break(std::string_view command)
{
    // The text is not quoted: it may hold the password.
    if (has_line_break(command))
        throw failure("orden rechazada antes de enviarla: contiene un salto de línea (CR o LF)");
}

}  // namespace

ftp_client::ftp_client(asio::ssl::context context) : context_(std::move(context)) {}

ftp_client::~ftp_client() { close(); }

channel& ftp_client::control()
{
    if (!control_)
        throw failure(describe_network_error(asio::error::bad_descriptor));
    return *control_;
}

std::unique_ptr<channel> ftp_client::open_channel()
{
    return std::make_unique<channel>(context_, timeout_);
}

void ftp_client::connect(const std::string& host, std::uint16_t port,
                         std::chrono::milliseconds timeout)
{
    close();
    host_ = host;
    timeout_ = timeout;
    inbox_.clear();
    parser_ = reply_parser{};
    owed_replies_ = 0;
    broken_.reset();
    control_ = open_channel();
    control_->set_control_role();
    control_->connect(host, port);
    getresp();
}

void ftp_client::login(const std::string& user, const std::string& password)
{
    ftp_reply reply = sendcmd("USER " + user);
    if (reply.kind() == '3')
        reply = sendcmd("PASS " + password);
    if (reply.kind() == '3')
        reply = sendcmd("ACCT ");
    if (reply.kind() != '2')
        throw reply_failure(reply);
}

std::string ftp_client::pwd() { return parse_pwd_reply(voidcmd("PWD").text); }

void ftp_client::cwd(const std::string& name)
{
    if (name == "..") {
        try {
            voidcmd("CDUP");
            return;
        } catch (const reply_failure& refused) {
            // Only a server that does not know CDUP is asked for "CWD ..".
            if (refused.code() != "500")
                throw;
        }
    }
    voidcmd("CWD " + (name.empty() ? std::string(".") : name));
}

void ftp_client::mkd(const std::string& name) { voidcmd("MKD " + name); }

std::optional<std::uint64_t> ftp_client::size(const std::string& name)
{
    return parse_size_reply(sendcmd("SIZE " + name).text);
}

void ftp_client::storbinary(const std::string& command, std::istream& source,
                            std::size_t block_size)
{
    // Refused before TYPE I and PASV: refused later, it would leave a data
    // connection opened for nothing, and a server that answers that late
    // would put its replies out of step.
    refuse_line_break(command);
    voidcmd("TYPE I");
    data_connection data = ntransfercmd(command);
    // Only a failure of the data connection itself leaves the outcome
    // open; a local read error or a refusal of the server does not.
    auto on_data_connection = [&](const auto& step) {
        try {
            step();
        } catch (const failure& cut) {
            throw data_connection_failure(cut.what());
        }
    };
    try {
        // The file is read in whole blocks of `block_size`, as many at once
        // as one batch holds, and the batch is handed to the connection in
        // one piece: the connection seals it in TLS records of 16 KiB, the
        // most a record holds (servers pay per record), and sends the four
        // records in one write, where a send per record cost a system call
        // and a wake-up each, and a read per block a system call each.
        // Memory stays bounded by this one buffer.
        constexpr std::size_t batch_size = 4 * 16384;
        const std::size_t block = std::max<std::size_t>(block_size, 1);
        const std::size_t capacity = std::max<std::size_t>(batch_size / block, 1) * block;
        // Not zeroed: a small file would pay for clearing all of it.
        const auto outgoing = std::make_unique_for_overwrite<char[]>(capacity);
        for (;;) {
            source.read(outgoing.get(), static_cast<std::streamsize>(capacity));
            const auto count = static_cast<std::size_t>(source.gcount());
            if (source.bad())
                throw failure("error de lectura del archivo local");
            if (count > 0)
                on_data_connection([&] {
                    data.connection->write_all(std::string_view(outgoing.get(), count));
                });
            // Short of the batch only at the end of the file.
            if (count < capacity)
                break;
        }
        // The end of the data on the wire (close_notify and FIN, or the FIN
        // alone in the clear) before the final reply is read, but the
        // socket itself released only after it: a server's FIN that lands
        // while the socket is being released can go unacknowledged, and a
        // server that writes its final reply only once its FIN is
        // acknowledged then waits for its own retransmission, milliseconds
        // a file. Kept open, the socket acknowledges it as it comes.
        if (data.connection->secure())
            on_data_connection([&] { data.connection->tls_close(); });
        else
            data.connection->end_sending();
    } catch (...) {
        abandon_transfer(*data.connection);
    }
    // Released however the verdict ends, its time-out included.
    const std::unique_ptr<channel> finished = std::move(data.connection);
    take_transfer_verdict();
    finished->close();
}

// The server's final word on a transfer: a 2xx reply, else the transfer
// failed. Preliminary replies before it are passed over (final_reply), and
// never taken for it.
void ftp_client::take_transfer_verdict()
{
    ftp_reply verdict;
    try {
        verdict = final_reply();
    } catch (const user_interrupt&) {
        // The server's answer is still on its way.
        expect_final_reply();
        throw;
    }
    if (!verdict.fault.empty())
        throw failure(verdict.fault);
    if (verdict.kind() != '2')
        throw reply_failure(verdict);
}

ftp_reply ftp_client::final_reply()
{
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (int preliminary = 0;; ++preliminary) {
        ftp_reply reply = *next_reply(deadline, false);
        if (reply.kind() != '1')
            return reply;
        // Replies out of step from here on: which one answers the next
        // command could not be told.
        if (preliminary == preliminary_reply_limit)
            break_connection("sin respuesta final del servidor tras " +
                             std::to_string(preliminary_reply_limit + 1) +
                             " respuestas preliminares seguidas (" +
                             (reply.fault.empty() ? printable_reply(reply.text) : reply.fault) +
                             ")");
    }
}

ftp_client::discarded_transfer ftp_client::retrieve_and_discard(const std::string& command)
{
    using clock = std::chrono::steady_clock;
    discarded_transfer received;
    data_connection data = ntransfercmd(command);
    const auto whole_time = listing_time_outs * timeout_;
    const auto listing_deadline = clock::now() + whole_time;
    try {
        received.session_resumed =
            data.connection->secure() && SSL_session_reused(data.connection->ssl()) == 1;
        char buffer[16384];
        for (;;) {
            std::size_t count = 0;
            try {
                count = data.connection->read_some(
                    buffer, sizeof buffer, std::min(clock::now() + timeout_, listing_deadline));
            } catch (const failure&) {
                if (clock::now() < listing_deadline)
                    throw;
                throw failure(
                    "listado cortado: no terminó en " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(whole_time).count()) +
                    " s");
            }
            if (count == 0)
                break;
            received.bytes += count;
            if (received.bytes > listing_byte_limit)
                throw failure("listado cortado: pasa de " +
                              std::to_string(listing_byte_limit / (1024 * 1024)) +
                              " MiB sin terminar");
        }
        // The server ends the data with its close_notify; answering it is a
        // courtesy that a server gone already need not get. An end without
        // it is left to the server's final reply to judge.
        if (data.connection->secure() &&
            (SSL_get_shutdown(data.connection->ssl()) & SSL_RECEIVED_SHUTDOWN) != 0) {
            try {
                data.connection->tls_close();
            } catch (const failure&) {
            }
        }
        data.connection->close();
    } catch (...) {
        abandon_transfer(*data.connection);
    }
    take_transfer_verdict();
    return received;
}

void ftp_client::cwd_without_waiting(const std::string& name)
{
    if (name == "..") {
        cwd(name);  // CDUP first, and CWD only when it is unknown: in turn
        return;
    }
    putcmd("CWD " + name);
    expect_final_reply();
    ++sent_ahead_;
}

void ftp_client::quit()
{
    if (owed_replies_ > 0 && owed_replies_ == sent_ahead_) {
        // Their replies and QUIT's come back together, still read in order.
        if (broken_)
            fail_lost();
        write_command("QUIT");
        settle_owed_replies();
        const ftp_reply reply = getresp();
        if (reply.kind() != '2')
            throw reply_failure(reply);
    } else {
        voidcmd("QUIT");
    }
    close();
}

void ftp_client::close() noexcept
{
    if (control_)
        control_->close();
}

void ftp_client::wind_down(std::chrono::milliseconds limit)
{
    if (control_)
        control_->cap_deadline(std::chrono::steady_clock::now() + limit);
}

data_connection ftp_client::ntransfercmd(const std::string& command,
                                         std::optional<std::uint64_t> rest)
{
    refuse_line_break(command);
    // The data connection goes to the address the control connection
    // reached, whatever a PASV reply names: a server behind a router often
    // names its private address there.
    asio::ip::address peer = control().remote_endpoint().address();
    std::uint16_t port = 0;
    if (peer.is_v4()) {
        ftp_reply reply = sendcmd("PASV");
        auto parsed = reply.starts_with("227") ? parse_pasv_port(reply.text) : std::nullopt;
        if (!parsed)
            throw reply_failure(reply);
        port = *parsed;
    } else {
        ftp_reply reply = sendcmd("EPSV");
        auto parsed = reply.starts_with("229") ? parse_epsv_port(reply.text) : std::nullopt;
        if (!parsed)
            throw reply_failure(reply);
        port = *parsed;
    }

    std::unique_ptr<channel> connection = open_channel();
    connection->connect(asio::ip::tcp::endpoint(peer, port));
    try {
        if (rest)
            sendcmd("REST " + std::to_string(*rest));
        ftp_reply reply = sendcmd(command);
        if (reply.kind() == '2')
            reply = getresp();
        if (reply.kind() != '1')
            throw reply_failure(reply);
        return {std::move(connection), parse_150_size(reply.text)};
    } catch (...) {
        connection->close();
        throw;
    }
}

ftp_reply ftp_client::sendcmd(std::string_view command)
{
    putcmd(command);
    return getresp();
}

ftp_reply ftp_client::voidcmd(std::string_view command)
{
    ftp_reply reply = sendcmd(command);
    if (reply.kind() != '2')
        throw reply_failure(reply);
    return reply;
}

void ftp_client::putcmd(std::string_view command)
{
    refuse_line_break(command);
    settle_owed_replies();
    drop_unasked_replies();
    if (broken_)
        fail_lost();
    write_command(command);
}

void ftp_client::write_command(std::string_view command)
{
    std::string line(command);
    line += "\r\n";
    try {
        control().write_all(line);
    } catch (const failure& lost) {
        break_connection(lost.what());
    }
}

ftp_reply ftp_client::getresp()
{
    ftp_reply reply;
    try {
        reply = read_reply();
    } catch (const user_interrupt&) {
        // The server's answer is still on its way.
        expect_final_reply();
        throw;
    }
    if (!reply.fault.empty()) {
        // Counted as if its text were readable: after a preliminary reply
        // the final one is still to come.
        if (reply.kind() == '1')
            expect_final_reply();
        throw failure(reply.fault);
    }
    switch (reply.kind()) {
    case '1':
    case '2':
    case '3':
        return reply;
    default:
        throw reply_failure(reply);
    }
}

ftp_reply ftp_client::read_reply()
{
    // One reply, however slowly it trickles in, within one time-out.
    return *next_reply(std::chrono::steady_clock::now() + timeout_, false);
}

std::optional<ftp_reply> ftp_client::next_reply(std::chrono::steady_clock::time_point deadline,
                                                bool arrived_only)
{
    if (broken_)
        fail_lost();
    channel& connection = control();
    for (;;) {
        auto parsed = parser_.parse(inbox_);
        inbox_.erase(0, parsed.consumed);
        switch (parsed.state) {
        case reply_parser::status::complete:
            return parser_.take();
        case reply_parser::status::malformed:
            // The rest of the stream cannot be told apart from replies.
            break_connection(parsed.problem);
        case reply_parser::status::need_more:
            break;
        }
        // Bytes left unparsed are part of a line, and a reply with lines
        // taken is not over: either way a reply has begun, and it is read
        // to its end within the deadline.
        if (arrived_only && inbox_.empty() && !parser_.mid_reply()
            && !connection.has_arrived_input())
            return std::nullopt;
        char buffer[4096];
        std::size_t count = 0;
        try {
            count = connection.read_some(buffer, sizeof buffer, deadline);
        } catch (const failure& lost) {
            break_connection(lost.what());
        }
        // The server ended the control connection: a failure without
        // words, as there is no reply to quote.
        if (count == 0)
            break_connection("");
        inbox_.append(buffer, count);
    }
}

std::optional<ftp_reply> ftp_client::settle_owed_replies()
{
    std::optional<ftp_reply> verdict;
    while (owed_replies_ > 0) {
        // A reply whose text was refused counts all the same.
        verdict = final_reply();
        --owed_replies_;
    }
    sent_ahead_ = 0;
    return verdict;
}

void ftp_client::drop_unasked_replies()
{
    if (broken_)
        return;
    // However many the server sends, dropping them takes one time-out at
    // most.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (auto unasked = next_reply(deadline, true)) {
        // "Closing control connection" (RFC 959): the session ends here,
        // with the server's own words as the reason.
        if (unasked->starts_with("421"))
            break_connection(unasked->fault.empty() ? printable_reply(unasked->text)
                                                    : unasked->fault);
        if (std::chrono::steady_clock::now() >= deadline)
            break_connection("el servidor no deja de enviar respuestas que nadie le pidió");
    }
}

void ftp_client::abandon_transfer(channel& data)
{
    data.close();
    // The server will still answer for this transfer; that reply is read
    // before the next command so that replies stay in step.
    expect_final_reply();
    throw;
}

void ftp_client::fail_lost() const
{
    // Every file after the loss fails at once; its line must still say
    // why, and an empty first text (the server closed the connection
    // while a reply was awaited) says nothing.
    throw failure("conexión perdida: " +
                  (broken_->empty() ? std::string("el servidor cerró la conexión de control")
                                    : *broken_));
}

void ftp_client::break_connection(const std::string& text)
{
    // A later write or read on a connection in this state could wait out
    // a whole time-out; the first cause is the truest text anyway.
    broken_ = text;
    close();
    inbox_.clear();
    parser_ = reply_parser{};
    throw failure(text);
}

}  // namespace subir
