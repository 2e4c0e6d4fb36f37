#!/usr/bin/env python3
"""Where a vsftpd TLS session spent its wake-ups during one upload.

Reads `perf script` output of `perf record -e sched:sched_switch -e
sched:sched_wakeup -a` taken over one upload on standard input. The session
is the two vsftpd processes that switched most. Prints how often they blocked,
who woke them (each other, the client), how many of their wake-ups of each
other crossed CPUs, and how often the client blocked. With --cpus, also the
time each CPU spent on either session process, the client, others or idle,
over the stretch in which the session processes ran.

An investigation tool for bench/README.md, not part of the benchmark.
"""
import collections
import re
import sys

CLIENTS = ('subir', 'lftp', 'curl')
SWITCH = re.compile(r'^\s*(\S.*?)\s+(\d+) \[(\d+)\] ([\d.]+): sched:sched_switch: '
                    r'prev_comm=(.*?) prev_pid=(\d+) .*prev_state=(\S+) ==> '
                    r'next_comm=(.*?) next_pid=(\d+)')
WAKEUP = re.compile(r'^\s*(\S.*?)\s+(\d+) \[(\d+)\] ([\d.]+): sched:sched_wakeup: '
                    r'comm=(.*?) pid=(\d+) .*target_cpu=(\d+)')


def main():
    lines = sys.stdin.read().splitlines()
    switches = collections.Counter()
    for line in lines:
        m = SWITCH.match(line)
        if m and m.group(5) == 'vsftpd':
            switches[m.group(6)] += 1
    session = sorted(pid for pid, _ in switches.most_common(2))
    blocked = by_client = by_peer = cross = client_blocks = client_woken = 0
    for line in lines:
        m = SWITCH.match(line)
        if m:
            if m.group(7).startswith('S'):
                if m.group(6) in session:
                    blocked += 1
                elif m.group(5).startswith(CLIENTS):
                    client_blocks += 1
            continue
        m = WAKEUP.match(line)
        if not m:
            continue
        waker_comm, waker_pid, cpu, _, comm, pid, target = m.groups()
        if pid in session:
            if waker_pid in session:
                by_peer += 1
                cross += cpu != target
            elif waker_comm.startswith(CLIENTS):
                by_client += 1
        elif comm.startswith(CLIENTS) and waker_pid in session:
            client_woken += 1
    print(f'session {session}: blocked {blocked}, woken by each other {by_peer} '
          f'(across CPUs {cross}), woken by the client {by_client}; '
          f'client blocked {client_blocks}, woken by the session {client_woken}')
    if '--cpus' in sys.argv[1:]:
        per_cpu(lines, session)


def per_cpu(lines, session):
    events = []
    for line in lines:
        m = SWITCH.match(line)
        if m:
            events.append((float(m.group(4)), int(m.group(3)), m.group(8), m.group(9)))
    times = [e[0] for e in events if e[3] in session]
    start, end = min(times), max(times)

    def who(comm, pid):
        if pid in session:
            return 'vsftpd-' + 'AB'[session.index(pid)]
        if comm.startswith(CLIENTS):
            return 'client'
        return 'idle' if pid == '0' else 'other'

    running, since, spent = {}, {}, collections.defaultdict(float)
    for t, cpu, comm, pid in events:
        if cpu in running and t > start:
            spent[(cpu, running[cpu])] += min(t, end) - max(since[cpu], start)
        running[cpu], since[cpu] = who(comm, pid), t
        if t > end:
            break
    print(f'over {end - start:.2f} s:')
    for cpu in sorted({c for c, _ in spent}):
        print(f'  cpu{cpu}: ' + ', '.join(
            f'{w} {spent[(cpu, w)]:.2f} s'
            for w in ('vsftpd-A', 'vsftpd-B', 'client', 'other', 'idle')))


if __name__ == '__main__':
    main()
