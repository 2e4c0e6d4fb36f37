#!/usr/bin/env python3
"""Where a small file's time goes over the line, from a trace of bench/line_relay.py.

Each trace line is a chunk as it was delivered (up: to the server, down: to
the client). Between two consecutive events the time is the line's (the
one-way delay and the chunk's bytes at the rate, when the direction turns
or the later chunk had to cross), the client's (from a chunk delivered to
it, or its own last send, to its next send) or the server's (likewise).
The sender of a chunk sent it at its delivery less the delay and its time
on the line; what is left of the gap before that was the sender's. Over
the whole cycles of the upload loop (from the first data connection's
opening to the last's), per file.

When both sides send at once (TLS closes crossing) the split is
approximate: a gap is never counted negative.

usage: line_gaps.py TRACE RTT_MS MBIT CONTROL_PORT
prints: per file, ms of line, client and server, and their sum

An investigation tool for bench/README.md, not part of the benchmark.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from line_turns import read_trace  # noqa: E402  the relay's trace, one reader


def split(events, delay_s, rate_bps, control_port):
    opens = [e for e in events if e[2] == "open" and e[3] != control_port]
    first, last = opens[0][0], opens[-1][0]
    inside = [e for e in events if first <= e[0] <= last]
    totals = {"line": 0.0, "client": 0.0, "server": 0.0}
    for before, after in zip(inside, inside[1:]):
        gap = after[0] - before[0]
        sender = "server" if after[2] == "down" else "client"
        on_line = after[4] * 8 / rate_bps if rate_bps else 0.0
        if (before[2] == "down") != (after[2] == "down"):
            # The direction turned: the later chunk crossed the whole line.
            on_line += delay_s
        line = min(gap, on_line)
        totals["line"] += line
        totals[sender] += gap - line
    files = len(opens) - 1
    return files, {k: v / files for k, v in totals.items()}


def main(argv):
    if len(argv) != 5:
        raise SystemExit(__doc__.split("\n\n")[-2])
    events = read_trace(argv[1])
    files, per_file = split(events, float(argv[2]) / 2000, float(argv[3]) * 1e6, int(argv[4]))
    cells = ", ".join(f"{name} {seconds * 1000:.2f}" for name, seconds in per_file.items())
    print(f"{files} files; per file, ms: {cells}; sum {sum(per_file.values()) * 1000:.2f}")


if __name__ == "__main__":
    main(sys.argv)
