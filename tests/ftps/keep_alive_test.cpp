// TCP keep-alive on the control and data connections, read back from the
// sockets of a live session.
#include "ftps/keep_alive.h"
#include "test_session.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// Readable from Windows 10 1709 on (and under Wine); the numbers of
// ws2ipdef.h, which MinGW's headers lack.
#ifndef TCP_KEEPIDLE
#define TCP_KEEPIDLE 3
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#ifndef TCP_KEEPINTVL
#define TCP_KEEPINTVL 17
#endif
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace subir::testing {
namespace {

// An integer socket option as the system reports it; nothing when the
// system does not report it.
std::optional<int> socket_option(channel& connection, int level, int name)
{
    int value = 0;
#ifdef _WIN32
    int size = sizeof value;
    if (getsockopt(connection.native_socket(), level, name, reinterpret_cast<char*>(&value),
                   &size) != 0)
        return std::nullopt;
#else
    socklen_t size = sizeof value;
    if (getsockopt(connection.native_socket(), level, name, &value, &size) != 0)
        return std::nullopt;
#endif
    return value;
}

TEST(KeepAlive, ControlAndDataConnectionsProbeAfterFifteenSecondsIdle)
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
        EXPECT_NE(socket_option(*connection, SOL_SOCKET, SO_KEEPALIVE).value_or(0), 0);
        const auto idle = socket_option(*connection, IPPROTO_TCP, TCP_KEEPIDLE);
        const auto interval = socket_option(*connection, IPPROTO_TCP, TCP_KEEPINTVL);
        const auto probes = socket_option(*connection, IPPROTO_TCP, TCP_KEEPCNT);
#ifdef _WIN32
        // Windows before 1709 takes the times through an ioctl alone, which
        // cannot be read back.
        if (!idle)
            GTEST_SKIP() << "this Windows does not report the keep-alive times";
#endif
        // The times themselves, in seconds: some routers forget an idle
        // connection after less than a minute, so the first probe goes
        // after 15 s, the unanswered ones every 5 s, and the sixth
        // unanswered one ends the connection, 45 s on.
        EXPECT_EQ(idle, 15);
        EXPECT_EQ(interval, 5);
        EXPECT_EQ(probes, 6);
    }
    data.connection->tls_close();
    data.connection->close();
}

}  // namespace
}  // namespace subir::testing
