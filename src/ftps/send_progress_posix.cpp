#include "ftps/send_progress.h"

#ifdef __linux__
#include <cstddef>

#include <linux/tcp.h>  // the kernel's tcp_info: glibc's lacks the fields read here
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace subir {

std::optional<send_progress> read_send_progress(socket_handle socket)
{
#ifdef __linux__
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return std::nullopt;
    // An older kernel fills a shorter structure: tcpi_bytes_acked came with
    // Linux 4.1, tcpi_snd_wnd with 6.2.
    const auto holds = [size](std::size_t offset, std::size_t field) {
        return static_cast<std::size_t>(size) >= offset + field;
    };
    if (!holds(offsetof(tcp_info, tcpi_bytes_acked), sizeof info.tcpi_bytes_acked))
        return std::nullopt;
    send_progress progress;
    progress.acknowledged = info.tcpi_bytes_acked;
    if (holds(offsetof(tcp_info, tcpi_snd_wnd), sizeof info.tcpi_snd_wnd))
        progress.window = info.tcpi_snd_wnd;
    return progress;
#else
    (void)socket;
    return std::nullopt;
#endif
}

}  // namespace subir
