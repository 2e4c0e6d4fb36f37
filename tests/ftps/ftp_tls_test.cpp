// FTP over explicit TLS against the scripted loopback server: AUTH TLS
// before the login, and the plain session's protected data connections.
#include "ftps/ftp_tls.h"
#include "test_session.h"

namespace subir::testing {
namespace {

using strings = std::vector<std::string>;

TEST(FtpTls, BytesInTheClearAfterAuthTlsEndTheConnectionBeforeUser)
{
    // Anyone on the path could inject replies there that would later pass
    // for replies from inside TLS.
    fake_ftps_server server;
    server.script("AUTH TLS", {.reply = "234 Adelante\r\n230 Inyectado\r\n", .raw = true});
    FTP_TLS_Fixed ftp(create_ssl_context(certs_dir() / "ca.pem"));
    ftp.connect(server.host(), server.port(), test_timeout);

    auto text = failure_text([&] { ftp.login("ftpbrax", "secreto"); });
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(server.wait_control_closed());
    EXPECT_EQ(server.transcript(), strings{"AUTH TLS"});
}

// The plain FTPS session, under the program's own: its data connections
// are protected too, but offer no session to resume.
TEST(FtpTls, FtpTlsProtectsDataWithoutOfferingASession)
{
    fake_server_options options;
    options.require_reuse = false;
    fake_ftps_server server(options);
    ftp_tls ftp(create_ssl_context(certs_dir() / "ca.pem"));
    ftp.connect(server.host(), server.port(), test_timeout);
    ftp.login("ftpbrax", "secreto");
    ftp.prot_p();
    store(ftp, "a.txt", "hola");

    EXPECT_EQ(server.files().at("/a.txt"), "hola");
    ASSERT_EQ(server.data_connections().size(), 1u);
    const auto data = server.data_connections()[0];
    EXPECT_TRUE(data.tls);
    EXPECT_EQ(data.offered_session_id, "");
    EXPECT_FALSE(data.session_reused);
    EXPECT_TRUE(data.client_close_notify);
    EXPECT_EQ(server.transcript(),
              (strings{"AUTH TLS", "USER ftpbrax", "PASS secreto", "PBSZ 0", "PROT P", "TYPE I",
                       "PASV", "STOR a.txt"}));
}

}  // namespace
}  // namespace subir::testing
