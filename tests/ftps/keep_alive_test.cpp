// TCP keep-alive on the control and data connections, read back from the
// sockets of a live session.
#include "ftps/keep_alive.h"
#include "test_session.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace subir::testing {
namespace {

// An integer socket option as the system reports it.
int socket_option(channel& connection, int level, int name)
{
    int value = 0;
#ifdef _WIN32
    int size = sizeof value;
    getsockopt(connection.native_socket(), level, name, reinterpret_cast<char*>(&value), &size);
#else
    socklen_t size = sizeof value;
    getsockopt(connection.native_socket(), level, name, &value, &size);
#endif
    return value;
}

TEST(KeepAlive, ControlAndDataConnectionsKeepAliveAfterAMinuteIdle)
{
    struct session : FTP_TLS_Fixed {
        using FTP_TLS_Fixed::FTP_TLS_Fixed;
        using FTP_TLS_Fixed::control;
    };
    fake_ftps_server server;
    session ftp(create_ssl_context(certs_dir() / "ca.pem"));
    ftp.connect(server.host(), server.port(), test_timeout);
    ftp.login("ftpbrax", "secreto");
    ftp.prot_p();
    data_connection data = ftp.ntransfercmd("STOR a.txt");

    for (channel* connection : {&ftp.control(), data.connection.get()}) {
        EXPECT_NE(socket_option(*connection, SOL_SOCKET, SO_KEEPALIVE), 0);
#ifndef _WIN32
        // Windows takes its times through an ioctl that cannot be read back.
        // The times themselves, in seconds: a router forgets an idle
        // connection after a few minutes, so the first probe goes after
        // one, and the next ones every ten seconds.
        EXPECT_EQ(socket_option(*connection, IPPROTO_TCP, TCP_KEEPIDLE), 60);
        EXPECT_EQ(socket_option(*connection, IPPROTO_TCP, TCP_KEEPINTVL), 10);
#endif
    }
    data.connection->tls_close();
    data.connection->close();
}

}  // namespace
}  // namespace subir::testing
