#!/usr/bin/env python3
"""A real-world line on loopback: a TCP relay with a one-way delay and a rate
cap in each direction.

The kernel here has no netem, so the line is made in user space. The relay
listens on a second loopback address (127.0.0.2 by default) on the FTP
server's control port and on every port of its passive range, and passes
each connection on to the same port on the server's address (127.0.0.1).
The server is told to name the relay's address in its PASV replies.

Each direction is one line shared by every connection, as an office's
uplink is: a chunk read at time t leaves when the line is free and has
taken len * 8 / rate seconds to pass, and arrives `delay` later. Chunks
are at most 16 KiB, so a chunk occupies a 100 Mbit/s line for 1.3 ms.

What it does not model: the relay ends TCP on both sides, so each side's
TCP sees a loopback peer. A sender's window (its socket buffer, its
congestion window) is never what limits a transfer through it; the
relay's own queue is bounded (per direction and connection) so that a
sender still waits when the line is full.

usage: line_relay.py --ports 2121,40000-40099 --delay-ms 20 --rate-mbit 100
       [--listen 127.0.0.2] [--target 127.0.0.1] [--trace FILE] [--ready FILE]
       [--realtime PRIORITY]

With --trace every chunk is logged as it is delivered:
    arrival_s connection_id direction(up|down) port bytes
(up: client to server; 0 bytes: the end of that direction's stream, as a
FIN). A connection's first line is "arrival_s id open port 0", its time
that of the client's connect plus the delay (where its SYN would arrive). --ready names a file written once every port
listens. The relay runs until it gets SIGTERM or SIGINT.
"""

import argparse
import asyncio
import collections
import itertools
import os
import selectors
import signal
import socket
import sys
import time

CHUNK = 16384


class Line:
    """One direction of the line: a serialising link followed by a delay."""

    def __init__(self, delay_s, rate_bps):
        self.delay_s = delay_s
        self.rate_bps = rate_bps
        self.free_at = 0.0

    def arrival(self, now, size):
        start = max(now, self.free_at)
        if self.rate_bps > 0:
            self.free_at = start + size * 8 / self.rate_bps
        else:
            self.free_at = start
        return self.free_at + self.delay_s


class Relay:
    def __init__(self, args):
        self.args = args
        rate_bps = args.rate_mbit * 1e6
        self.lines = {"up": Line(args.delay_ms / 1000, rate_bps),
                      "down": Line(args.delay_ms / 1000, rate_bps)}
        # A queue that holds the line's whole flight and some more: a
        # sender is never stopped while the line could take its bytes.
        in_flight = rate_bps / 8 * (args.delay_ms / 1000 + 0.010)
        self.queue_limit = max(256 * 1024, int(2 * in_flight))
        self.ids = itertools.count(1)
        self.trace = open(args.trace, "w", buffering=1) if args.trace else None
        self.epoch = time.monotonic()
        self.tasks = set()

    def log(self, conn_id, direction, port, size, later_s=0.0):
        if self.trace:
            at = time.monotonic() - self.epoch + later_s
            self.trace.write(f"{at:.6f} {conn_id} {direction} {port} {size}\n")

    async def pump(self, conn_id, port, direction, reader, writer):
        line = self.lines[direction]
        loop = asyncio.get_running_loop()
        queue = collections.deque()
        queued = 0
        more = asyncio.Event()
        room = asyncio.Event()
        room.set()

        async def deliver():
            nonlocal queued
            while True:
                while not queue:
                    more.clear()
                    await more.wait()
                at, data = queue[0]
                wait = at - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                queue.popleft()
                if data is None:
                    # The end of the stream crosses the line like a FIN:
                    # after the bytes before it, and the delay.
                    self.log(conn_id, direction, port, 0)
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                self.log(conn_id, direction, port, len(data))
                await writer.drain()
                queued -= len(data)
                if queued < self.queue_limit:
                    room.set()

        delivery = asyncio.create_task(deliver())
        try:
            while True:
                await room.wait()
                data = await reader.read(CHUNK)
                if not data:
                    break
                queue.append((line.arrival(loop.time(), len(data)), data))
                queued += len(data)
                if queued >= self.queue_limit:
                    room.clear()
                more.set()
        except (ConnectionError, OSError):
            pass
        queue.append((line.arrival(loop.time(), 0), None))
        more.set()
        try:
            await delivery
        except (ConnectionError, OSError):
            delivery.cancel()

    async def serve(self, reader, writer):
        try:
            await self.relay(reader, writer)
        except asyncio.CancelledError:
            # The relay is stopping: its open connections end with it.
            writer.transport.abort()

    async def relay(self, reader, writer):
        port = writer.get_extra_info("sockname")[1]
        conn_id = next(self.ids)
        # Logged as the server would see the client's SYN: the delay
        # after the client's connect, like the data that follows it.
        self.log(conn_id, "open", port, 0, self.args.delay_ms / 1000)
        try:
            up_reader, up_writer = await asyncio.open_connection(self.args.target, port)
        except OSError:
            writer.transport.abort()
            return
        for w in (writer, up_writer):
            w.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        await asyncio.gather(
            self.pump(conn_id, port, "up", reader, up_writer),
            self.pump(conn_id, port, "down", up_reader, writer))
        for w in (writer, up_writer):
            w.close()

    async def run(self):
        servers = []
        for port in self.args.port_list:
            servers.append(await asyncio.start_server(
                self.serve, self.args.listen, port, reuse_address=True, backlog=64))
        if self.args.ready:
            with open(self.args.ready, "w") as ready:
                ready.write("ready\n")
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        await stop.wait()
        for server in servers:
            server.close()


def parse_ports(text):
    ports = []
    for part in text.split(","):
        if "-" in part:
            low, high = (int(p) for p in part.split("-"))
            ports.extend(range(low, high + 1))
        elif part:
            ports.append(int(part))
    if not ports or any(not 0 < p < 65536 for p in ports):
        raise argparse.ArgumentTypeError(f"bad port list: {text}")
    return ports


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ports", dest="port_list", type=parse_ports, required=True)
    parser.add_argument("--delay-ms", type=float, default=0.0, help="one-way delay, each direction")
    parser.add_argument("--rate-mbit", type=float, default=0.0, help="each direction; 0: no cap")
    parser.add_argument("--listen", default="127.0.0.2")
    parser.add_argument("--target", default="127.0.0.1")
    parser.add_argument("--trace")
    parser.add_argument("--ready")
    parser.add_argument("--realtime", type=int, default=0, metavar="PRIORITY",
                        help="run at this SCHED_FIFO priority (root)")
    args = parser.parse_args(argv)
    if args.delay_ms < 0 or args.rate_mbit < 0:
        parser.error("delay and rate cannot be negative")
    if len(args.port_list) > 900:
        # select() (below) takes descriptors under 1024 only: a listener
        # per port, and two for each connection relayed.
        parser.error("at most 900 ports")
    if args.realtime:
        # A line is not slowed by the machine's other work: on a shared
        # machine a chunk due after 5 ms otherwise leaves tens of ms late.
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(args.realtime))
    # select(), not the default epoll: epoll_wait counts its time-out in
    # whole milliseconds, and asyncio rounds a wait up to the next one, so
    # every chunk due in under a millisecond (a command at 20 Mbit/s) or
    # at a fraction of one (any delay) would arrive up to 1 ms late: about
    # 2 ms per round trip at 20 Mbit/s. select() waits to the microsecond;
    # the relay holds a few hundred descriptors at most, well under its
    # limit of 1024.
    with asyncio.Runner(loop_factory=lambda: asyncio.SelectorEventLoop(selectors.SelectSelector())) as runner:
        runner.run(Relay(args).run())


if __name__ == "__main__":
    sys.exit(main())
