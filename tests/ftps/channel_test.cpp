// One connection to the server, as the session's transfers meet it: the
// TLS close at the end of a data stream, a peer that leaves without its
// close_notify, and a read that Ctrl+C meets with its bytes already here.
#include <sstream>
#include <thread>

#include <asio/write.hpp>

#include "base/event_loop.h"
#include "base/text.h"
#include "ftps/channel.h"
#include "test_session.h"

namespace subir::testing {
namespace {

using strings = std::vector<std::string>;

using ChannelInterrupt = interrupt_cleared;

TEST(Channel, CloseNotifyLeavesWithTheEndOfTheDataStream)
{
    // A server that answers close_notify only once the data connection's
    // stream has ended: had the client waited for that answer before
    // ending its half, each would wait for the other.
    fake_ftps_server server;
    server.script("STOR a.txt", {.close_notify_after_fin = true});
    auto ftp = open_session(server);
    store(*ftp, "a.txt", "hola");
    EXPECT_EQ(server.files().at("/a.txt"), "hola");
    EXPECT_TRUE(server.data_connections().at(0).client_close_notify);
    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "PASV", "STOR a.txt"}));
}

TEST(Channel, ServerDroppingCloseNotifyFailsTheStoreWithSslAndEof)
{
    fake_ftps_server server;
    server.script("STOR a.txt", {.drop_close_notify = true});
    auto ftp = open_session(server);

    auto text = ascii_lower(failure_text([&] { store(*ftp, "a.txt", "hola"); }));
    EXPECT_NE(text.find("ssl"), std::string::npos) << text;
    EXPECT_NE(text.find("eof"), std::string::npos) << text;
    // Every byte went out, and the store's own final reply does not answer
    // the next command.
    EXPECT_EQ(server.files().at("/a.txt"), "hola");
    EXPECT_EQ(ftp->size("a.txt"), 4u);
}

// A slow line, as a server that reads slowly makes it: the client's system
// holds what the server's does not, as on an office uplink (the server's
// segments are a real line's, see data_segment_size). A file many
// time-outs long is sent; `content` is its bytes.
struct slow_line {
    std::chrono::milliseconds timeout = slow_line_timeout();
    static constexpr std::uint64_t rate = 512 * 1024;  // bytes a second
    fake_ftps_server server{fake_server_options{.data_segment_size = 1460}};
    std::string content = std::string(3 * 1024 * 1024, 'x');

    // The time from the last write of the store to its end.
    std::chrono::steady_clock::duration store(const scripted& behaviour,
                                              std::string* failure = nullptr)
    {
        server.script("STOR grande.bin", behaviour);
        auto ftp = open_session(server, timeout);
        std::istringstream source(content);
        const auto start = std::chrono::steady_clock::now();
        try {
            ftp->storbinary("STOR grande.bin", source, 8192);
        } catch (const subir::failure& cut) {
            if (failure == nullptr)
                throw;
            *failure = cut.what();
        }
        return std::chrono::steady_clock::now() - start;
    }
};

TEST(Channel, SlowLineStoresAFileWhoseLastBytesTakeManyTimeOutsToCross)
{
    // 3 MiB at 512 KiB/s: about 6 s, seconds of it after the last write
    // has returned (the client's system holds that much of the line where
    // it reports progress), without a reply or a TLS close: a wait measured
    // from the last write gives up long before.
    slow_line line;
    line.store({.read_rate = slow_line::rate});
    EXPECT_EQ(line.server.files().at("/grande.bin"), line.content);
    EXPECT_TRUE(line.server.data_connections().at(0).client_close_notify);
}

TEST(Channel, ServerThatStopsReadingFailsTheStoreAfterOneTimeOutOfSilence)
{
    slow_line line;
    std::string failure;
    const auto took = line.store({.stop_reading_after = 1024 * 1024}, &failure);
    EXPECT_TRUE(failure.starts_with("tiempo de espera agotado")) << failure;
    // Far from the bound of a wait in all (20 time-outs): the silence
    // ended it. (Wine, which reports no progress, ends a write that the
    // time-out cut short only when the stuck server lets go of the
    // connection: there the store fails all the same, later.)
    if (system_reports_send_progress()) {
        EXPECT_LT(took, 5 * line.timeout);
    }
}

TEST(Channel, WaitOnBytesInFlightEndsAfterSilenceOrAtItsBoundInAll)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point start{};
    struct case_row {
        const char* name;
        clock::duration since_progress;  // from the start to the last progress
        clock::duration deadline;        // from the start
    };
    for (const case_row& row : std::vector<case_row>{
             {"no progress at all", 0s, 30s},
             {"progress a minute in", 60s, 90s},
             {"progress to the last", 10min, 10min},
             {"a trickle for an hour", 60min, 10min},
         }) {
        EXPECT_EQ(progress_wait_deadline(start, start + row.since_progress, 30s),
                  start + row.deadline)
            << row.name;
    }
}

TEST(Channel, AddressesAreTriedWithTheFamiliesTakingTurns)
{
    const auto v4 = [](const char* address) {
        return asio::ip::tcp::endpoint(asio::ip::make_address(address), 21);
    };
    const auto a = v4("192.0.2.1"), b = v4("192.0.2.2"), c = v4("192.0.2.3");
    const auto x = v4("2001:db8::1"), y = v4("2001:db8::2");
    using endpoints = std::vector<asio::ip::tcp::endpoint>;
    struct case_row {
        const char* name;
        endpoints resolved;
        endpoints tried;
    };
    for (const case_row& row : std::vector<case_row>{
             {"one address", {a}, {a}},
             {"one family, the resolver's order", {a, b, c}, {a, b, c}},
             {"IPv4 first: IPv6 second", {a, b, c, x, y}, {a, x, b, y, c}},
             {"IPv6 first: IPv4 second", {x, y, a}, {x, a, y}},
         }) {
        EXPECT_EQ(attempt_order(row.resolved), row.tried) << row.name;
    }
}

// A reply that is already here when Ctrl+C comes is read, not dropped: the
// interrupt is left to the next step, and the reply is not waited for again.
TEST_F(ChannelInterrupt, BytesAlreadyArrivedAreReadAndTheNextStepTakesIt)
{
    asio::ip::tcp::acceptor listener(io_context(), {asio::ip::make_address("127.0.0.1"), 0});
    asio::ssl::context tls(asio::ssl::context::tls_client);
    channel connection(tls, test_timeout);
    connection.connect(listener.local_endpoint());
    asio::ip::tcp::socket server_side(io_context());
    listener.accept(server_side);
    const std::string reply = "220 hola\r\n";
    asio::write(server_side, asio::buffer(reply));
    for (int i = 0; i < 500 && !connection.has_arrived_input(); ++i)
        std::this_thread::sleep_for(10ms);
    interrupt::request();

    char buffer[64];
    EXPECT_EQ(connection.read_some(buffer, sizeof buffer), reply.size());
    EXPECT_TRUE(interrupt::raised());
    EXPECT_THROW(connection.read_some(buffer, sizeof buffer), user_interrupt);
    EXPECT_FALSE(interrupt::raised());
}

}  // namespace
}  // namespace subir::testing
