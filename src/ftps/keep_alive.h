// TCP keep-alive on the connections to the server.
//
// During a long upload the control connection carries nothing for minutes,
// and a router or firewall that tracks connections may forget it; the
// final reply of the transfer then never arrives. Probes after a short idle
// time keep the connection alive in such devices' tables. They are TCP
// segments without data: nothing is added to the FTP exchange.
#pragma once

#include <chrono>

#include <asio/ip/tcp.hpp>

namespace subir {

// Idle time before the first probe; well below the shortest common
// idle timeouts of home routers and firewalls (a few minutes).
inline constexpr std::chrono::seconds keep_alive_idle{60};
// Time between unanswered probes.
inline constexpr std::chrono::seconds keep_alive_interval{10};

// Turns keep-alive on for `socket` with the times above. Best effort: a
// system that refuses an option leaves that option as it was, and the
// connection works as before.
void enable_keep_alive(asio::ip::tcp::socket& socket);

}  // namespace subir
