// The program's FTPS session against the scripted loopback server: the
// connection as the run makes it, and data connections that resume the
// control connection's TLS session, when the server resumes, refuses or
// never answers, and when Ctrl+C cuts the offer short.
#include <asio/error.hpp>

#include "ftps/ftp_tls_fixed.h"
#include "test_session.h"

namespace subir::testing {
namespace {

using strings = std::vector<std::string>;

std::string closed_socket_text() { return std::error_code(asio::error::bad_descriptor).message(); }

using FtpTlsFixedInterrupt = interrupt_cleared;

// A connection that fails leaves the console at its first line, sends no
// QUIT and closes the control connection.
TEST(FtpTlsFixed, FailedConnectionStepsFailGetFtpConnectionWithTheReplyText)
{
    struct row {
        const char* name;
        fake_server_options options;
        std::optional<std::pair<std::string, std::string>> script;  // command, reply
        std::string text;
        strings wire;
    };
    fake_server_options busy;
    busy.greeting = "421 Demasiadas conexiones";
    fake_server_options other_password;
    other_password.password = "otra";
    const std::vector<row> rows = {
        {"greeting 421: nothing is sent", busy, std::nullopt, "421 Demasiadas conexiones", {}},
        {"wrong password: no protection asked", other_password, std::nullopt,
         "530 Login incorrect.", {"AUTH TLS", "USER ftpbrax", "PASS secreto"}},
        {"PROT P refused", {}, std::pair<std::string, std::string>{"PROT P", "534 Protección de datos no disponible"},
         "534 Protección de datos no disponible", login_commands},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fake_ftps_server server(r.options);
        if (r.script)
            server.script(r.script->first, {.reply = r.script->second});
        captured_console console;

        EXPECT_EQ(failure_text([&] { program_connection(config_for(server)); }), r.text);
        EXPECT_TRUE(server.wait_control_closed());
        EXPECT_EQ(server.transcript(), r.wire);
        EXPECT_EQ(console.text(),
                  "Conectando a 127.0.0.1:" + std::to_string(server.port()) + "...\n");
    }
}

TEST(FtpTlsFixed, GetFtpConnectionPrintsAndHandsOverAProtectedSession)
{
    fake_ftps_server server;
    captured_console console;
    auto ftp = program_connection(config_for(server));
    ASSERT_TRUE(ftp);
    EXPECT_TRUE(ftp->data_protected());
    EXPECT_EQ(server.transcript(), login_commands);
    EXPECT_EQ(console.text(), "Conectando a 127.0.0.1:" + std::to_string(server.port())
                                  + "...\n[OK] Conectado\n\n");
}

// The one retry without an offer runs on a connection the failed handshake
// has closed, and always fails with the closed-socket error: the first
// handshake's own cause is what the store fails with.
TEST(FtpTlsFixed, FailedHandshakeOfferingTheSessionNamesItsOwnCause)
{
    struct refusal {
        const char* name;
        scripted behaviour;
        std::string text_holds;
    };
    const refusal cases[] = {
        {"closed without a word", {.fail_data_handshake = true}, "SSL: EOF: "},
        {"refused with an alert", {.alert_data_handshake = true}, "alert handshake failure"},
        {"never answered", {.stall_data_handshake = true},
         "tiempo de espera agotado en el saludo TLS"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        fake_ftps_server server;
        server.script("STOR a.txt", c.behaviour);
        auto ftp = open_session(server);

        const auto text = failure_text([&] { store(*ftp, "a.txt", "hola"); });
        EXPECT_NE(text.find(c.text_holds), std::string::npos) << text;
        EXPECT_EQ(text.find(closed_socket_text()), std::string::npos) << text;
        // The server's reply to the failed transfer does not answer the next
        // command; no second data connection, no second STOR.
        EXPECT_EQ(ftp->pwd(), "/");
        EXPECT_EQ(server.data_connections().size(), 1u);
        EXPECT_EQ(server.transcript_after_login(),
                  (strings{"TYPE I", "PASV", "STOR a.txt", "PWD"}));
    }
}

TEST(FtpTlsFixed, FullHandshakeAnsweredToTheOfferAndTheNextOffersItAgain)
{
    fake_server_options options;
    options.cache_sessions = false;
    options.require_reuse = false;
    fake_ftps_server server(options);
    auto ftp = open_session(server);

    store(*ftp, "a.txt", "uno");
    store(*ftp, "b.txt", "dos");
    EXPECT_EQ(server.files().at("/a.txt"), "uno");
    EXPECT_EQ(server.files().at("/b.txt"), "dos");
    auto control_id = server.control_session_id();
    ASSERT_FALSE(control_id.empty());
    ASSERT_EQ(server.data_connections().size(), 2u);
    for (const auto& data : server.data_connections()) {
        EXPECT_TRUE(data.tls);
        EXPECT_FALSE(data.session_reused);
        EXPECT_EQ(data.offered_session_id, control_id);
    }
}

TEST(FtpTlsFixed, EveryTransferResumesTheControlConnectionSession)
{
    fake_ftps_server server;
    auto ftp = open_session(server);
    for (int i = 1; i <= 10; ++i)
        store(*ftp, "f" + std::to_string(i) + ".txt", std::string(i, 'x'));

    auto control_id = server.control_session_id();
    ASSERT_FALSE(control_id.empty());
    auto data = server.data_connections();
    ASSERT_EQ(data.size(), 10u);
    for (std::size_t i = 0; i < data.size(); ++i) {
        SCOPED_TRACE("transfer " + std::to_string(i + 1));
        EXPECT_EQ(data[i].offered_session_id, control_id);
        EXPECT_TRUE(data[i].session_reused);
        EXPECT_EQ(data[i].session_id, control_id);
        EXPECT_TRUE(data[i].client_close_notify);
    }
    EXPECT_EQ(server.files().size(), 10u);
}

TEST(FtpTlsFixed, DataConnectionCutWhileSendingLeavesLaterTransfersResuming)
{
    fake_ftps_server server;
    server.script("STOR f2.bin", {.cut_data_after = 64 * 1024});
    auto ftp = open_session(server);

    store(*ftp, "f1.bin", "uno");
    // Far more than the sockets' buffers hold: the cut meets the client
    // while it is still writing.
    auto text = failure_text([&] { store(*ftp, "f2.bin", std::string(32 << 20, 'x')); });
    EXPECT_FALSE(text.empty());
    store(*ftp, "f3.bin", "tres");
    store(*ftp, "f4.bin", "cuatro");

    EXPECT_EQ(server.files().at("/f3.bin"), "tres");
    EXPECT_EQ(server.files().at("/f4.bin"), "cuatro");
    auto data = server.data_connections();
    ASSERT_EQ(data.size(), 4u);
    for (std::size_t i : {0u, 2u, 3u}) {
        SCOPED_TRACE("transfer " + std::to_string(i + 1));
        EXPECT_EQ(data[i].offered_session_id, server.control_session_id());
        EXPECT_TRUE(data[i].session_reused);
    }
    EXPECT_FALSE(data[1].client_close_notify);
}

TEST(FtpTlsFixed, EachSessionOffersOnlyItsOwnControlSession)
{
    fake_ftps_server server;
    std::vector<std::string> control_ids;
    for (int round = 0; round < 2; ++round) {
        auto ftp = open_session(server);
        store(*ftp, "a.txt", "hola");
        control_ids.push_back(server.control_session_id());
        ftp->quit();
        ASSERT_TRUE(server.wait_control_closed());
    }
    EXPECT_NE(control_ids[0], control_ids[1]);
    auto data = server.data_connections();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].offered_session_id, control_ids[0]);
    EXPECT_EQ(data[1].offered_session_id, control_ids[1]);
}

TEST(FtpTlsFixed, DataConnectionWithoutResumptionIsRefusedByAStrictServer)
{
    fake_server_options options;
    options.cache_sessions = false;  // and require_reuse, as vsftpd's require_ssl_reuse
    fake_ftps_server server(options);
    auto ftp = open_session(server);

    // How the write or the TLS close meets the closed connection varies
    // with timing; either way the data connection failed after the server
    // took STOR, and the server's 522 is the verdict still owed.
    EXPECT_THROW(store(*ftp, "a.txt", "hola"), data_connection_failure);
    const auto verdict = ftp->settle_owed_replies();
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->text, "522 SSL connection failed: session reuse required");
    EXPECT_EQ(ftp->pwd(), "/");
    EXPECT_EQ(server.transcript_after_login(), (strings{"TYPE I", "PASV", "STOR a.txt", "PWD"}));
}

// Ctrl+C there is absorbed: the store fails on its own line and the run
// goes on, as the user may press again. A stop request of the system is
// not repeated by anyone: it reaches the caller all the same.
TEST_F(FtpTlsFixedInterrupt, DuringTheHandshakeOfferingTheSession)
{
    {
        SCOPED_TRACE("Ctrl+C");
        fake_ftps_server server;
        server.script("STOR a.txt", {.stall_data_handshake = true,
                                     .on_client_hello = [] { interrupt::request(); }});
        auto ftp = open_session(server);

        EXPECT_EQ(failure_text([&] { store(*ftp, "a.txt", "hola"); }), "saludo TLS interrumpido");
        EXPECT_FALSE(interrupt::raised());
        EXPECT_EQ(ftp->pwd(), "/");
        EXPECT_EQ(server.transcript_after_login(),
                  (strings{"TYPE I", "PASV", "STOR a.txt", "PWD"}));
    }
    {
        SCOPED_TRACE("stop request");
        fake_ftps_server server;
        server.script("STOR a.txt", {.stall_data_handshake = true,
                                     .on_client_hello = [] { interrupt::request_stop(); }});
        auto ftp = open_session(server);

        EXPECT_THROW(store(*ftp, "a.txt", "hola"), user_interrupt);
        interrupt::clear();
        EXPECT_EQ(ftp->pwd(), "/");
        EXPECT_EQ(server.data_connections().size(), 1u);
        EXPECT_EQ(server.transcript_after_login(),
                  (strings{"TYPE I", "PASV", "STOR a.txt", "PWD"}));
    }
}

}  // namespace
}  // namespace subir::testing
