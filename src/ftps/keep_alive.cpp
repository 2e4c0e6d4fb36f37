/*
 * Switches on the socket's keep-alive probing and then sets its idle time, interval and probe
 * count through the native handle, in milliseconds on Windows and whole seconds elsewhere.
 */
#include "ftps/keep_alive.h"

#include <system_error>

#ifdef _WIN32
#include <mstcpip.h>
#include <winsock2.h>
#include <ws2tcpip.h>
// From Windows 10 1703 on; older systems refuse it and probe 10 times.
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace subir {

void enable_keep_alive(asio::ip::tcp::socket& socket)
{
    // The error_code overload keeps a refusal from throwing; the results of the calls below are
    // dropped too, so one refused option does not stop the next.
    std::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const auto handle = socket.native_handle();
    const int probes = keep_alive_probes;
#ifdef _WIN32
    // The per-socket times; without them Windows waits two hours before the
    // first probe. (TCP_KEEPIDLE exists only from Windows 10 1709 on.)
    tcp_keepalive values{};
    values.onoff = 1;
    // This structure counts in milliseconds: 15 s becomes 15000 here, and 5 s becomes 5000 below.
    values.keepalivetime =
        static_cast<u_long>(std::chrono::milliseconds(keep_alive_idle).count());
    values.keepaliveinterval =
        static_cast<u_long>(std::chrono::milliseconds(keep_alive_interval).count());
    // WSAIoctl needs this pointer when no OVERLAPPED is given, even though the count goes unread.
    DWORD returned = 0;
    WSAIoctl(handle, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
             nullptr, nullptr);
    setsockopt(handle, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes),
               sizeof probes);
#else
    // These options are read as an int, narrower than what count() returns, hence the copies.
    const int idle = static_cast<int>(keep_alive_idle.count());
    const int interval = static_cast<int>(keep_alive_interval.count());
#ifdef TCP_KEEPIDLE
    setsockopt(handle, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
#elif defined(TCP_KEEPALIVE)
    setsockopt(handle, IPPROTO_TCP, TCP_KEEPALIVE, &idle, sizeof idle);  // macOS
#endif
#ifdef TCP_KEEPINTVL
    setsockopt(handle, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
#endif
#ifdef TCP_KEEPCNT
    setsockopt(handle, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
#endif
}

}  // namespace subir
