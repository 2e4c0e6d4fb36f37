#!/usr/bin/env python3
"""The report of a benchmark run (bench/run.sh), made from its results file.

usage: bench/report.py RESULTS_FILE [--chart SVG | --no-chart]

The results file holds the run's settings as NAME=VALUE lines, then one
line per successful run: "server workload tool wall user sys peak_kib
server_cpu" (seconds, KiB; server_cpu is "-" where the server's CPU time was
not counted). Prints the tables, writes the chart (bench/chart.svg unless
told otherwise) with gnuplot and exits with status 1 when the memory check
fails, so that a kept run can be reported again, or reported at all after a
run that stopped halfway.
"""
import argparse
import os
import subprocess
import sys
import tempfile
from collections import namedtuple

# subir-respaldo streams a file in 8192-byte blocks: its peak RSS must stay
# under the limit and be the same for a small and a large file. Allocator and
# page-cache noise between two runs stays well below the growth allowed; a
# buffer that followed the file would add hundreds of MiB.
MEMORY_LIMIT_KIB = 16 * 1024
MEMORY_GROWTH_KIB = 1024

TOOL_LABELS = {
    'limit': 'TLS limit',
    'subir': 'subir-respaldo',
    'before': 'subir-respaldo (before)',
    'curl': 'curl -K (1 process)',
    'lftp': 'lftp mirror -R',
}
WORKLOADS = ('big', 'small', 'many', 'lots')

# Per server, workload and tool: the number of runs, the median wall and CPU
# (user+sys) time, the highest peak RSS and the server's median CPU time
# (None when it was not counted). The medians are kept to the two decimals
# the tables show, and the ratios are taken of those.
Summary = namedtuple('Summary', 'runs wall cpu peak server_cpu')


def median(values):
    values = sorted(values)
    middle = len(values) // 2
    if len(values) % 2:
        return values[middle]
    return (values[middle - 1] + values[middle]) / 2


def two_decimals(value):
    return float('%.2f' % value)


def ratio(numerator, denominator):
    """numerator / denominator to two decimals, or "-" when either is missing
    or the denominator is not above zero."""
    if numerator is None or denominator is None or denominator <= 0:
        return '-'
    return '%.2f' % (numerator / denominator)


def mib(kib):
    return '-' if kib is None else '%.1f' % (kib / 1024)


def memory_verdict(peak_big_kib, peak_small_kib):
    if max(peak_big_kib, peak_small_kib) >= MEMORY_LIMIT_KIB:
        return 'FAILED: not under %d MiB' % (MEMORY_LIMIT_KIB // 1024)
    if peak_big_kib - peak_small_kib > MEMORY_GROWTH_KIB:
        return 'FAILED: grows with the file size'
    return 'OK'


class Run:
    """A results file: the run's settings and the figures of its runs."""

    def __init__(self, lines):
        settings = {}
        figures = {}
        for number, line in enumerate(lines, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            if '=' in line:
                name, _, value = line.partition('=')
                settings[name] = value
                continue
            try:
                server, workload, tool, wall, user, sys_, peak, server_cpu = line.split()
                figures.setdefault((server, workload, tool), []).append(
                    (float(wall), float(user) + float(sys_), int(peak),
                     None if server_cpu == '-' else float(server_cpu)))
            except ValueError:
                raise ValueError('line %d is neither NAME=VALUE nor "server workload tool wall '
                                 'user sys peak_kib server_cpu": %s' % (number, line)) from None
        try:
            self.servers = settings['servers'].split()
            self.big_mib = int(settings['big_mib'])
            self.small_mib = int(settings['small_mib'])
            self.files = int(settings['files'])
            self.folders = int(settings['folders'])
            self.file_kib = int(settings['file_kib'])
            self.lots_files = int(settings['lots_files'])
            self.lots_folders = int(settings['lots_folders'])
        except KeyError as missing:
            raise ValueError('no setting %s' % missing) from None
        self.tools = ['subir'] + (['before'] if settings.get('before') else []) + ['curl', 'lftp']
        self.summaries = {key: summarize(runs) for key, runs in figures.items()}

    def get(self, server, workload, tool):
        return self.summaries.get((server, workload, tool))

    def field(self, server, workload, tool, name):
        summary = self.get(server, workload, tool)
        return None if summary is None else getattr(summary, name)

    def workload_label(self, workload):
        return {
            'big': '(a) 1 file, %d MiB' % self.big_mib,
            'small': '(a) 1 file, %d MiB' % self.small_mib,
            'many': '(b) %d x %d KiB, %d folders' % (self.files, self.file_kib, self.folders),
            'lots': '(c) %d x 1 KiB, %d folders' % (self.lots_files, self.lots_folders),
        }[workload]


def summarize(runs):
    walls, cpus, peaks, server_cpus = zip(*runs)
    server_cpus = [cpu for cpu in server_cpus if cpu is not None]
    return Summary(len(runs), two_decimals(median(walls)), two_decimals(median(cpus)),
                   max(peaks), two_decimals(median(server_cpus)) if server_cpus else None)


def throughput(run, workload, wall):
    if wall <= 0:
        return '-'
    amount, unit = {'big': (run.big_mib, 'MiB/s'), 'small': (run.small_mib, 'MiB/s'),
                    'many': (run.files, 'files/s'), 'lots': (run.lots_files, 'files/s')}[workload]
    return '%.0f %s' % (amount / wall, unit)


def report(run):
    """The report's lines, and whether the memory check passed."""
    out = ['', 'Results: median wall and CPU (user+sys) time of the runs, highest peak RSS (GNU time %M).']
    row = '%-10s %-34s %-24s %4s %9s %9s %10s %12s %13s'
    out.append(row % ('server', 'workload', 'tool', 'runs', 'wall s', 'CPU s', 'peak MiB',
                      'throughput', 'server CPU s'))
    for server in run.servers:
        for workload in WORKLOADS:
            for tool in ['limit'] + run.tools:
                summary = run.get(server, workload, tool)
                if summary is None or (tool == 'limit' and workload != 'big'):
                    continue
                out.append('%-10s %-34s %-24s %4d %9.2f %9.2f %10.1f %12s %13s' % (
                    server, run.workload_label(workload), TOOL_LABELS[tool], summary.runs,
                    summary.wall, summary.cpu, summary.peak / 1024,
                    throughput(run, workload, summary.wall),
                    '-' if summary.server_cpu is None else '%.2f' % summary.server_cpu))

    out += ['',
            'Ratios, subir-respaldo against the others (below 1: subir-respaldo is faster or smaller).',
            "Server busy: the server's CPU time over the wall time of subir-respaldo's runs (near 1 or above:",
            "the server's session was busy the whole time, so the server set the pace)."]
    row = '%-10s %14s %12s %12s %14s %12s %12s %12s %12s'
    out.append(row % ('server', 'big wall/best', 'big wall/TLS', 'big CPU/curl', 'many wall/lftp',
                      'peak big MiB', 'peak small', 'busy big', 'busy many'))
    for server in run.servers:
        def ours(workload, name):
            return run.field(server, workload, 'subir', name)
        peers = [run.field(server, 'big', tool, 'wall') for tool in ('curl', 'lftp')]
        peers = [wall for wall in peers if wall is not None]
        out.append(row % (
            server,
            ratio(ours('big', 'wall'), min(peers) if peers else None),
            ratio(ours('big', 'wall'), run.field(server, 'big', 'limit', 'wall')),
            ratio(ours('big', 'cpu'), run.field(server, 'big', 'curl', 'cpu')),
            ratio(ours('many', 'wall'), run.field(server, 'many', 'lftp', 'wall')),
            mib(ours('big', 'peak')), mib(ours('small', 'peak')),
            ratio(ours('big', 'server_cpu'), ours('big', 'wall')),
            ratio(ours('many', 'server_cpu'), ours('many', 'wall'))))

    if 'before' in run.tools:
        out += ['', 'Before/after, subir-respaldo now against BENCH_BEFORE (below 1: now is better):']
        row = '%-10s %-34s %10s %10s %10s'
        out.append(row % ('server', 'workload', 'wall', 'CPU', 'peak'))
        for server in run.servers:
            for workload in WORKLOADS:
                if run.get(server, workload, 'before') is None:
                    continue
                out.append(row % ((server, run.workload_label(workload)) + tuple(
                    ratio(run.field(server, workload, 'subir', name),
                          run.field(server, workload, 'before', name))
                    for name in ('wall', 'cpu', 'peak'))))

    if run.lots_files > 0:
        last = run.servers[-1]
        small_peak = run.field(last, 'small', 'subir', 'peak')
        lots_peak = run.field(last, 'lots', 'subir', 'peak')
        if small_peak is not None and lots_peak is not None:
            out += ['', 'Memory per file, subir-respaldo on %s: %.0f bytes (peak %.1f MiB for %d files '
                        'against %.1f MiB for one file); lftp peak %s MiB' % (
                            last, (lots_peak - small_peak) * 1024 / run.lots_files, lots_peak / 1024,
                            run.lots_files, small_peak / 1024, mib(run.field(last, 'lots', 'lftp', 'peak')))]
    return out, memory_check(run)


def memory_check(run):
    """The memory check's lines, and whether it passed on every server."""
    out, passed = [''], True
    for server in run.servers:
        peak_big = run.field(server, 'big', 'subir', 'peak')
        peak_small = run.field(server, 'small', 'subir', 'peak')
        if peak_big is None or peak_small is None:
            out.append('Memory check on %s: no successful subir-respaldo run of workload (a) to judge.'
                       % server)
            passed = False
            continue
        verdict = memory_verdict(peak_big, peak_small)
        passed = passed and verdict == 'OK'
        out.append('Memory check on %s, subir-respaldo peak RSS: %d MiB file %.1f MiB, %d MiB file '
                   '%.1f MiB (%+d KiB); limit %d MiB: %s' % (
                       server, run.small_mib, peak_small / 1024, run.big_mib, peak_big / 1024,
                       peak_big - peak_small, MEMORY_LIMIT_KIB // 1024, verdict))
    return out, passed


def chart_table(run):
    """gnuplot's data: wall and CPU medians of workloads (a, large) and (b)
    per server, one column per tool."""
    tools = ['limit'] + run.tools
    lines = ['label' + ''.join(' "%s"' % TOOL_LABELS[tool] for tool in tools)]
    for workload, size in (('big', '%d MiB' % run.big_mib), ('many', '%d files' % run.files)):
        for kind, name in (('wall', 'wall'), ('CPU', 'cpu')):
            for server in run.servers:
                values = [run.field(server, workload, tool, name) for tool in tools]
                lines.append('"%s, %s, %s"' % (server, size, kind) + ''.join(
                    ' NaN' if value is None else ' %.2f' % value for value in values))
    return '\n'.join(lines) + '\n'


def write_chart(run, chart):
    """Writes the chart with gnuplot; the lines that say how it went."""
    with tempfile.NamedTemporaryFile('w', suffix='.dat') as data:
        data.write(chart_table(run))
        data.flush()
        script = '''set terminal svg size 1100,520 dynamic font "sans,11" background "white"
set output "{chart}"
set title "Upload over loopback FTPS: median wall and CPU time per tool (lower is better)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set ylabel "seconds"
set key top left
set grid ytics
set xtics font "sans,9" rotate by -30
plot for [c=2:{columns}] "{data}" using c:xtic(1) title columnheader(c)
'''.format(chart=chart, columns=len(run.tools) + 2, data=data.name)
        try:
            gnuplot = subprocess.run(['gnuplot'], input=script, capture_output=True, text=True)
        except OSError as error:
            return ['gnuplot failed: %s' % error]
    if gnuplot.returncode != 0:
        return ['gnuplot failed: ' + '\n'.join(gnuplot.stderr.splitlines()[:3])]
    return ['', 'Chart written to %s' % chart]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('results', help="the results file bench/run.sh wrote")
    parser.add_argument('--chart', default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                        'chart.svg'),
                        help='the chart to write (default: %(default)s)')
    parser.add_argument('--no-chart', action='store_true', help='write no chart')
    args = parser.parse_args()
    try:
        with open(args.results) as results:
            run = Run(results)
    except (OSError, ValueError) as error:
        sys.exit('report.py: %s: %s' % (args.results, error))
    lines, (check, passed) = report(run)
    if not args.no_chart:
        lines += write_chart(run, args.chart)
    print('\n'.join(lines + check))
    return 0 if passed else 1


if __name__ == '__main__':
    sys.exit(main())
