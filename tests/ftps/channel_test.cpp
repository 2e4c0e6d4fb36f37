// One connection to the server, as the session's transfers meet it: the
// TLS close at the end of a data stream, a peer that leaves without its
// close_notify, and a read that Ctrl+C meets with its bytes already here.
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
