// How far the peer has taken the bytes a connection sent, as the system
// reports it for the socket. A wait whose end depends on bytes already
// handed to the system (they may be minutes of a slow line) measures its
// time-out from the last change seen here, not from its own start.
#pragma once

#include <cstdint>
#include <optional>

namespace subir {

#ifdef _WIN32
using socket_handle = std::uintptr_t;  // SOCKET
#else
using socket_handle = int;
#endif

struct send_progress {
    // Bytes of ours the peer has acknowledged since the connection began:
    // they have left this system's buffer and reached the peer's.
    std::uint64_t acknowledged = 0;
    // The room the peer's receive window offered last. It opens as the
    // peer's program reads what its own system holds of ours, which
    // acknowledgements alone no longer show once every byte is across.
    std::uint64_t window = 0;
};

// Linux: TCP_INFO (tcpi_bytes_acked, tcpi_snd_wnd). Windows: SIO_TCP_INFO
// (from Windows 10 1703 on). Nothing where the system does not tell (an
// older Windows, Wine, another POSIX system): a wait then counts its
// time-out from its own start, and the connection's send buffer is held
// to unreported_send_buffer instead.
std::optional<send_progress> read_send_progress(socket_handle socket);

// The send buffer of a connection whose progress the system does not
// report: what the system holds after the last write then crosses a line
// of 20 KB/s within a time-out (26 s). It caps a transfer at this much
// per round trip (100 Mbit/s at 40 ms, 40 at 100 ms): more than the
// uplinks that need the bound carry. (Linux, under Wine, doubles it.)
inline constexpr int unreported_send_buffer = 512 * 1024;

}  // namespace subir
