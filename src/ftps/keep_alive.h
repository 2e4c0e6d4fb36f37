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

// Idle time before the first probe, and between probes while they are
// answered. Office routers and mobile gateways have been seen forgetting
// a connection after 30 s of silence; a probe every 15 s keeps it in
// their tables with room for one probe lost. The cost: two empty
// segments (about 130 bytes) every 15 s on an idle connection.
inline constexpr std::chrono::seconds keep_alive_idle{15};
// Time between unanswered probes, and how many go unanswered before the
// system gives the connection up: 15 + 6 x 5 = 45 s of a silent peer,
// longer than a step's time-out, so that keep-alive never ends a
// connection that the time-out would still have waited for.
inline constexpr std::chrono::seconds keep_alive_interval{5};
inline constexpr int keep_alive_probes = 6;

// Turns keep-alive on for `socket` with the values above. Best effort: a
// system that refuses an option leaves that option as it was, and the
// connection works as before.
void enable_keep_alive(asio::ip::tcp::socket& socket);

}  // namespace subir
