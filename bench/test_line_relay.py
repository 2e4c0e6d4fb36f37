#!/usr/bin/env python3
"""Tests of bench/line_relay.py: python3 -m unittest bench/test_line_relay.py.

The relay runs as the benchmark runs it (its own process, 127.0.0.2 in
front of a server on 127.0.0.1); the tests measure what a client sees
through it against its settings. Tolerances are wide on the slow side:
the machine is shared, and a busy moment only ever adds time. They run at
a real-time priority (root), as the benchmark does.
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

def setUpModule():
    # A machine busy with builds wakes a sleeping process tens of ms late,
    # which the delay test would take for the relay's. The relay runs at
    # a real-time priority in the benchmark; so do both ends here.
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(5))
    except PermissionError:
        raise unittest.SkipTest("needs root: timings on a shared machine need SCHED_FIFO")


RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "line_relay.py")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Target:
    """A server on 127.0.0.1: echoes one byte per byte received until the
    peer has sent `b"bulk"`, then counts the bulk bytes it is sent and,
    at their end, answers with their count."""

    def __init__(self, port):
        self.listener = socket.create_server(("127.0.0.1", port))
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.session, args=(conn,), daemon=True).start()

    @staticmethod
    def session(conn):
        with conn:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            first = conn.recv(4)
            if first == b"bulk":
                total = 0
                while data := conn.recv(65536):
                    total += len(data)
                conn.sendall(str(total).encode())
                return
            data = first
            while data:
                conn.sendall(data)
                data = conn.recv(4096)

    def close(self):
        self.listener.close()


class RelayCase(unittest.TestCase):
    def start(self, delay_ms, rate_mbit, ports=None):
        ports = ports or [free_port()]
        self.targets = [Target(p) for p in ports]
        folder = tempfile.mkdtemp()
        ready = os.path.join(folder, "ready")
        self.trace = os.path.join(folder, "trace")
        self.relay = subprocess.Popen(
            [sys.executable, RELAY, "--realtime", "10", "--ports", ",".join(map(str, ports)),
             "--delay-ms", str(delay_ms), "--rate-mbit", str(rate_mbit),
             "--ready", ready, "--trace", self.trace])
        self.addCleanup(self.stop)
        for _ in range(200):
            if os.path.exists(ready):
                return ports
            self.assertIsNone(self.relay.poll(), "the relay ended at start")
            time.sleep(0.02)
        self.fail("the relay did not start")

    def stop(self):
        self.relay.terminate()
        self.relay.wait(10)
        for t in self.targets:
            t.close()

    @staticmethod
    def connect(port):
        conn = socket.create_connection(("127.0.0.2", port), timeout=20)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return conn

    def round_trips(self, port, count):
        """The shortest of `count` round trips. A busy machine only ever
        adds time to a trip, now to one, now to another; what the relay
        itself adds is in every trip, the shortest included. So the
        shortest holds the relay to its delay from both sides, where a
        median still moves with the load."""
        with self.connect(port) as conn:
            conn.sendall(b"x")  # the connection's own set-up is not timed
            conn.recv(1)
            times = []
            for _ in range(count):
                start = time.monotonic()
                conn.sendall(b"x")
                self.assertEqual(conn.recv(1), b"x")
                times.append(time.monotonic() - start)
        return min(times)

    def bulk_rate_mbit(self, port, size):
        with self.connect(port) as conn:
            conn.sendall(b"bulk")
            block = os.urandom(65536)
            start = time.monotonic()
            sent = 0
            while sent < size:
                conn.sendall(block)
                sent += len(block)
            conn.shutdown(socket.SHUT_WR)
            answer = b""
            while data := conn.recv(64):
                answer += data
            elapsed = time.monotonic() - start
        self.assertEqual(int(answer), sent)
        return sent * 8 / elapsed / 1e6


class DelayTest(RelayCase):
    def test_round_trip_is_twice_the_one_way_delay(self):
        for delay_ms in (5, 20):
            with self.subTest(delay_ms=delay_ms):
                port, = self.start(delay_ms, 0)
                rtt_ms = self.round_trips(port, 15) * 1000
                self.stop()
                self.doCleanups()
                # 2 ms below (timer rounding), 5 ms above (the wake-ups of
                # the relay and the client, each way).
                self.assertGreater(rtt_ms, 2 * delay_ms - 2)
                self.assertLess(rtt_ms, 2 * delay_ms + 5)

    def test_a_short_wait_is_not_rounded_up_to_a_millisecond(self):
        # A command's few bytes at 20 Mbit/s are due some µs after they
        # came, a fractional delay a fraction of a millisecond: a relay
        # whose waits count in whole milliseconds adds up to 1 ms each way,
        # which at 2000 files of six round trips is most of a minute.
        for delay_ms in (0, 2.5):
            with self.subTest(delay_ms=delay_ms):
                port, = self.start(delay_ms, 20)
                rtt_ms = self.round_trips(port, 21) * 1000
                self.stop()
                self.doCleanups()
                self.assertLess(rtt_ms, 2 * delay_ms + 1.2)

    def test_end_of_stream_crosses_the_line_like_data(self):
        # A server that answers a FIN (a data connection's end, say) must
        # not hear of it before the bytes would have reached it.
        port, = self.start(20, 0)
        with self.connect(port) as conn:
            conn.sendall(b"x")
            conn.recv(1)
            start = time.monotonic()
            conn.shutdown(socket.SHUT_WR)
            self.assertEqual(conn.recv(1), b"")
            self.assertGreater((time.monotonic() - start) * 1000, 38)

    def test_small_chunks_are_not_held_behind_the_rate(self):
        # One byte on a 1 Mbit/s line: 8 µs of the line, the delay is all.
        port, = self.start(10, 1)
        self.assertLess(self.round_trips(port, 9) * 1000, 25)


class RateTest(RelayCase):
    def test_bulk_throughput_is_the_rate(self):
        for rate_mbit, delay_ms in ((20, 20), (100, 5)):
            with self.subTest(rate_mbit=rate_mbit, delay_ms=delay_ms):
                port, = self.start(delay_ms, rate_mbit)
                # About two seconds of the line.
                measured = self.bulk_rate_mbit(port, int(rate_mbit * 1e6 / 8 * 2))
                self.stop()
                self.doCleanups()
                # Over the whole transfer the line cannot be beaten: the
                # delay's round trip is in the elapsed time, the bytes
                # can only arrive later.
                self.assertLess(measured, rate_mbit * 1.01)
                self.assertGreater(measured, rate_mbit * 0.85)

    def test_connections_share_one_line(self):
        ports = self.start(1, 20, [free_port(), free_port()])
        rates = []
        threads = [threading.Thread(target=lambda p=p: rates.append(
            self.bulk_rate_mbit(p, int(20e6 / 8)))) for p in ports]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(len(rates), 2)
        # Two at once: together no more than the line.
        self.assertLess(sum(rates), 20 * 1.05)


class TraceTest(RelayCase):
    def test_trace_lists_every_chunk_with_its_direction_and_port(self):
        port, = self.start(1, 0)
        self.round_trips(port, 3)
        time.sleep(0.3)  # the ends of the stream cross the line
        self.stop()
        self.doCleanups()
        with open(self.trace) as trace:
            rows = [line.split() for line in trace]
        self.assertEqual(rows[0][1:], ["1", "open", str(port), "0"])
        data = [r for r in rows[1:] if r[4] != "0"]
        self.assertEqual([r[2] for r in data], ["up", "down"] * 4)
        self.assertTrue(all(r[3] == str(port) and r[4] == "1" for r in data))
        # Both ends of the stream, once each.
        self.assertEqual(sorted(r[2] for r in rows[1:] if r[4] == "0"), ["down", "up"])
        times = [float(r[0]) for r in rows]
        self.assertEqual(times, sorted(times))


if __name__ == "__main__":
    unittest.main()
