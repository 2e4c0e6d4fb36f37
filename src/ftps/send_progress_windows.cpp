// TCP_INFO_v0 is declared for Windows 10 1703 (RS2) and later only; the
// program runs on older systems too, which refuse the request at run time.
#undef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003

#include "ftps/send_progress.h"

#include <algorithm>

#include <winsock2.h>
#include <mstcpip.h>

namespace subir {

std::optional<send_progress> read_send_progress(socket_handle socket)
{
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    if (WSAIoctl(static_cast<SOCKET>(socket), SIO_TCP_INFO, &version, sizeof version, &info,
                 sizeof info, &returned, nullptr, nullptr) != 0
        || returned < sizeof info)
        return std::nullopt;
    send_progress progress;
    // BytesOut counts retransmitted bytes again: taken off, a lost segment
    // sent once more is no progress.
    const std::uint64_t sent = info.BytesOut - std::min<std::uint64_t>(info.BytesOut, info.BytesRetrans);
    progress.acknowledged = sent - std::min<std::uint64_t>(sent, info.BytesInFlight);
    progress.window = info.SndWnd;
    return progress;
}

}  // namespace subir
