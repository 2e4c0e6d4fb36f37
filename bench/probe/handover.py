#!/usr/bin/env python3
"""Cross-CPU hand-overs of a vsftpd TLS session's two processes, from switches.

Reads the same `perf script` output as sched_pair.py (sched_switch events are
enough). The session is the two vsftpd processes that switched most. Prints how
often a session process was switched in, how often that switch-in came right
after a run of the other session process on a different CPU (a hand-over
across CPUs), and how often a session process was switched in on a CPU other
than the one it last ran on.

Why not sched_pair.py's wake-up count: when the woken process's CPU is idle,
recent kernels queue the wake-up to that CPU, and sched_wakeup is then traced
there with the idle task as the waker, so a wake-up from the other session
process across CPUs is missed whenever the other CPU idles (on an idle machine,
most of them). Switch events do not depend on who traced the wake-up.

An investigation tool for bench/README.md, not part of the benchmark.
"""
import collections
import re
import sys

SWITCH = re.compile(r'^\s*(\S.*?)\s+(\d+) \[(\d+)\] ([\d.]+): sched:sched_switch: '
                    r'prev_comm=(.*?) prev_pid=(\d+) .*prev_state=(\S+) ==> '
                    r'next_comm=(.*?) next_pid=(\d+)')


def main():
    events = []
    switches = collections.Counter()
    for line in sys.stdin:
        m = SWITCH.match(line)
        if not m:
            continue
        events.append((int(m.group(3)), m.group(9)))
        if m.group(5) == 'vsftpd':
            switches[m.group(6)] += 1
    session = {pid for pid, _ in switches.most_common(2)}
    runs = cross = migrations = 0
    last_cpu = {}
    previous = None  # (pid, cpu) of the last session switch-in
    for cpu, pid in events:
        if pid not in session:
            continue
        runs += 1
        if previous and previous[0] != pid and previous[1] != cpu:
            cross += 1
        if pid in last_cpu and last_cpu[pid] != cpu:
            migrations += 1
        last_cpu[pid] = cpu
        previous = (pid, cpu)
    print(f'switch-ins {runs}, hand-overs across CPUs {cross}, migrations {migrations}')


if __name__ == '__main__':
    main()
