#!/usr/bin/env python3
"""Round trips per file, counted from a trace of bench/line_relay.py.

A client that waits for the server sends nothing for a whole round trip;
so its sends, as they reach the server, fall into flights separated by
gaps of about one round trip. A flight is a run of client-to-server
events (bytes, the end of a stream, a new connection) with no gap longer
than half the round trip. Every flight but the first follows a wait for
the server: the number of flights is the number of round trips.

Per file: the flights from the opening of the first data connection to
the opening of the last, over the number of data connections less one.
That is whole cycles of the upload loop only, whatever the session costs
before and after.

The relay ends TCP on both sides, so a connection is made at once through
it: a client that waits for its data connection before its next command
waits one round trip more on a real line than it does here.

usage: line_turns.py TRACE RTT_MS CONTROL_PORT
prints: files flights_per_file, and the flights of one middle file
       line_turns.py --rate TRACE
prints the rate of the largest upload in the trace, from its first byte's
arrival to its last's: the line's use once the transfer runs, without the
session's and the connection's set-up.
"""
import sys


def read_trace(path):
    events = []
    with open(path) as trace:
        for line in trace:
            at, conn, direction, port, size = line.split()
            events.append((float(at), int(conn), direction, int(port), int(size)))
    events.sort()
    return events


def flights(events, rtt_s):
    """The client's flights: lists of its events."""
    result = []
    last = None
    for event in events:
        if event[2] == "down":
            continue
        if last is None or event[0] - last > rtt_s / 2:
            result.append([])
        result[-1].append(event)
        last = event[0]
    return result


def per_file(events, rtt_s, control_port):
    opens = [e for e in events if e[2] == "open" and e[3] != control_port]
    if len(opens) < 2:
        raise SystemExit("fewer than two data connections in the trace")
    all_flights = flights(events, rtt_s)
    first, last = opens[0][0], opens[-1][0]
    inside = [f for f in all_flights if first <= f[0][0] < last]
    return len(opens), len(inside) / (len(opens) - 1), inside


def describe(flight, control_port):
    parts = []
    for at, conn, direction, port, size in flight:
        where = "control" if port == control_port else f"data {conn}"
        what = "open" if direction == "open" else ("end" if size == 0 else f"{size} B")
        parts.append(f"{where}: {what}")
    return ", ".join(parts)


def upload_rate(events):
    sizes, first, last = {}, {}, {}
    for at, conn, direction, port, size in events:
        if direction != "up" or size == 0:
            continue
        sizes[conn] = sizes.get(conn, 0) + size
        first.setdefault(conn, at)
        last[conn] = at
    conn = max(sizes, key=sizes.get)
    return sizes[conn], last[conn] - first[conn]


def main(argv):
    if len(argv) == 3 and argv[1] == "--rate":
        size, seconds = upload_rate(read_trace(argv[2]))
        print(f"{size} bytes in {seconds:.3f} s: {size * 8 / seconds / 1e6:.1f} Mbit/s")
        return
    if len(argv) != 4:
        raise SystemExit(__doc__.split("\n\n")[-1])
    events = read_trace(argv[1])
    rtt_s = float(argv[2]) / 1000
    control_port = int(argv[3])
    files, average, inside = per_file(events, rtt_s, control_port)
    print(f"{files} files, {average:.2f} round trips per file")
    # One whole cycle from the middle of the run.
    opens = [f for f in inside if any(e[2] == "open" and e[3] != control_port for e in f)]
    if len(opens) >= 3:
        middle = len(opens) // 2
        start = inside.index(opens[middle - 1])
        end = inside.index(opens[middle])
        for flight in inside[start + 1:end + 1]:
            print("  " + describe(flight, control_port))


if __name__ == "__main__":
    main(sys.argv)
