#!/usr/bin/env python3
"""Tests of bench/report.py: python3 -m unittest bench/test_report.py."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402

SETTINGS = textwrap.dedent('''\
    # a small run by hand: two servers, BENCH_BEFORE set, workload (c)
    servers=vsftpd pure-ftpd
    before=/opt/old/subir-respaldo
    big_mib=64
    small_mib=1
    files=40
    folders=4
    file_kib=4
    lots_files=200
    lots_folders=2
    ''')
# Two subir runs on vsftpd (even count: the median is the mean of the two),
# three on pure-ftpd (odd); vsftpd's CPU time not counted ("-"); pure-ftpd
# without curl, limit or workload (b), and over 16 MiB on its large file.
RUNS = textwrap.dedent('''\
    vsftpd big limit 0.45 0.20 0.05 7800 -
    vsftpd big subir 1.00 0.30 0.10 9600 -
    vsftpd big subir 1.20 0.40 0.10 9700 -
    vsftpd big before 2.00 0.50 0.20 10240 -
    vsftpd big curl 0.90 0.20 0.10 20480 -
    vsftpd big lftp 1.60 0.40 0.10 30720 -
    vsftpd small subir 0.05 0.01 0.01 9500 -
    vsftpd many subir 2.00 0.50 0.50 9800 -
    vsftpd many lftp 4.00 1.00 0.00 38000 -
    pure-ftpd big subir 1.00 0.20 0.10 17000 0.90
    pure-ftpd big subir 3.00 0.30 0.10 9000 2.70
    pure-ftpd big subir 2.00 0.25 0.05 9100 1.80
    pure-ftpd big lftp 4.00 1.00 0.60 40000 3.00
    pure-ftpd small subir 0.10 0.02 0.02 9200 0.08
    pure-ftpd lots subir 10.00 2.00 1.00 12000 5.00
    pure-ftpd lots before 12.50 2.00 0.50 14000 6.00
    pure-ftpd lots lftp 20.00 4.00 2.00 30000 8.00
    ''')

EXPECTED_REPORT = '''
Results: median wall and CPU (user+sys) time of the runs, highest peak RSS (GNU time %M).
server     workload                           tool                     runs    wall s     CPU s   peak MiB   throughput  server CPU s
vsftpd     (a) 1 file, 64 MiB                 TLS limit                   1      0.45      0.25        7.6    142 MiB/s             -
vsftpd     (a) 1 file, 64 MiB                 subir-respaldo              2      1.10      0.45        9.5     58 MiB/s             -
vsftpd     (a) 1 file, 64 MiB                 subir-respaldo (before)     1      2.00      0.70       10.0     32 MiB/s             -
vsftpd     (a) 1 file, 64 MiB                 curl -K (1 process)         1      0.90      0.30       20.0     71 MiB/s             -
vsftpd     (a) 1 file, 64 MiB                 lftp mirror -R              1      1.60      0.50       30.0     40 MiB/s             -
vsftpd     (a) 1 file, 1 MiB                  subir-respaldo              1      0.05      0.02        9.3     20 MiB/s             -
vsftpd     (b) 40 x 4 KiB, 4 folders          subir-respaldo              1      2.00      1.00        9.6   20 files/s             -
vsftpd     (b) 40 x 4 KiB, 4 folders          lftp mirror -R              1      4.00      1.00       37.1   10 files/s             -
pure-ftpd  (a) 1 file, 64 MiB                 subir-respaldo              3      2.00      0.30       16.6     32 MiB/s          1.80
pure-ftpd  (a) 1 file, 64 MiB                 lftp mirror -R              1      4.00      1.60       39.1     16 MiB/s          3.00
pure-ftpd  (a) 1 file, 1 MiB                  subir-respaldo              1      0.10      0.04        9.0     10 MiB/s          0.08
pure-ftpd  (c) 200 x 1 KiB, 2 folders         subir-respaldo              1     10.00      3.00       11.7   20 files/s          5.00
pure-ftpd  (c) 200 x 1 KiB, 2 folders         subir-respaldo (before)     1     12.50      2.50       13.7   16 files/s          6.00
pure-ftpd  (c) 200 x 1 KiB, 2 folders         lftp mirror -R              1     20.00      6.00       29.3   10 files/s          8.00

Ratios, subir-respaldo against the others (below 1: subir-respaldo is faster or smaller).
Server busy: the server's CPU time over the wall time of subir-respaldo's runs (near 1 or above:
the server's session was busy the whole time, so the server set the pace).
server      big wall/best big wall/TLS big CPU/curl many wall/lftp peak big MiB   peak small     busy big    busy many
vsftpd               1.22         2.44         1.50           0.50          9.5          9.3            -            -
pure-ftpd            0.50            -            -              -         16.6          9.0         0.90            -

Before/after, subir-respaldo now against BENCH_BEFORE (below 1: now is better):
server     workload                                 wall        CPU       peak
vsftpd     (a) 1 file, 64 MiB                       0.55       0.64       0.95
pure-ftpd  (c) 200 x 1 KiB, 2 folders               0.80       1.20       0.86

Memory per file, subir-respaldo on pure-ftpd: 14336 bytes (peak 11.7 MiB for 200 files against 9.0 MiB for one file); lftp peak 29.3 MiB

Memory check on vsftpd, subir-respaldo peak RSS: 1 MiB file 9.3 MiB, 64 MiB file 9.5 MiB (+200 KiB); limit 16 MiB: OK
Memory check on pure-ftpd, subir-respaldo peak RSS: 1 MiB file 9.0 MiB, 64 MiB file 16.6 MiB (+7800 KiB); limit 16 MiB: FAILED: not under 16 MiB
'''

EXPECTED_CHART_TABLE = '''\
label "TLS limit" "subir-respaldo" "subir-respaldo (before)" "curl -K (1 process)" "lftp mirror -R"
"vsftpd, 64 MiB, wall" 0.45 1.10 2.00 0.90 1.60
"pure-ftpd, 64 MiB, wall" NaN 2.00 NaN NaN 4.00
"vsftpd, 64 MiB, CPU" 0.25 0.45 0.70 0.30 0.50
"pure-ftpd, 64 MiB, CPU" NaN 0.30 NaN NaN 1.60
"vsftpd, 40 files, wall" NaN 2.00 NaN NaN 4.00
"pure-ftpd, 40 files, wall" NaN NaN NaN NaN NaN
"vsftpd, 40 files, CPU" NaN 1.00 NaN NaN 1.00
"pure-ftpd, 40 files, CPU" NaN NaN NaN NaN NaN
'''


class Figures(unittest.TestCase):
    def test_median(self):
        for values, expected in [([3.0], 3.0), ([2.0, 9.0, 1.0], 2.0), ([4.0, 1.0, 3.0, 2.0], 2.5),
                                 ([0.1, 0.2], 0.15000000000000002)]:
            with self.subTest(values=values):
                self.assertEqual(report.median(values), expected)

    def test_ratio(self):
        for numerator, denominator, expected in [
                (1.10, 0.45, '2.44'), (2.00, 4.00, '0.50'), (9700, 10240, '0.95'),
                (None, 1.0, '-'), (1.0, None, '-'),
                # A median that rounds to 0.00 s gives no ratio, not a division by zero.
                (1.0, 0.0, '-')]:
            with self.subTest(numerator=numerator, denominator=denominator):
                self.assertEqual(report.ratio(numerator, denominator), expected)

    def test_memory_verdict_edges(self):
        not_under = 'FAILED: not under 16 MiB'
        grows = 'FAILED: grows with the file size'
        for big, small, expected in [
                (9700, 9500, 'OK'), (9000, 9500, 'OK'),
                (16383, 16383, 'OK'), (16384, 9000, not_under), (9000, 16384, not_under),
                (10524, 9500, 'OK'), (10525, 9500, grows),
                # Over the limit and grown: the limit is what is said.
                (30000, 9000, not_under)]:
            with self.subTest(big=big, small=small):
                self.assertEqual(report.memory_verdict(big, small), expected)

    def test_memory_check_without_a_run_to_judge(self):
        run = report.Run(SETTINGS.splitlines() + ['vsftpd big subir 1.00 0.30 0.10 9600 -'])
        lines, passed = report.memory_check(run)
        self.assertFalse(passed)
        self.assertEqual(lines, ['',
                                 'Memory check on vsftpd: no successful subir-respaldo run of workload (a) to judge.',
                                 'Memory check on pure-ftpd: no successful subir-respaldo run of workload (a) to judge.'])


class WholeReport(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.results = os.path.join(self.folder.name, 'results.txt')

    def tearDown(self):
        self.folder.cleanup()

    def run_report(self, text):
        with open(self.results, 'w') as results:
            results.write(text)
        return subprocess.run([sys.executable, report.__file__, '--no-chart', self.results],
                              capture_output=True, text=True)

    def test_report_text_and_status(self):
        result = self.run_report(SETTINGS + RUNS)
        self.assertEqual(result.stdout, EXPECTED_REPORT)
        self.assertEqual(result.returncode, 1, 'the memory check failed on pure-ftpd')

        passing = RUNS.replace('pure-ftpd big subir 1.00 0.20 0.10 17000', 'pure-ftpd big subir 1.00 0.20 0.10 9300')
        self.assertEqual(self.run_report(SETTINGS + passing).returncode, 0)

    def test_chart_table(self):
        self.assertEqual(report.chart_table(report.Run((SETTINGS + RUNS).splitlines())),
                         EXPECTED_CHART_TABLE)

    def test_unreadable_results(self):
        for text, message in [
                (SETTINGS.replace('files=40\n', '') + RUNS, 'no setting'),
                (SETTINGS + 'vsftpd big subir 1.00 0.30 0.10\n', 'line 11 is neither'),
                (SETTINGS + RUNS + 'vsftpd big subir 1.00 0.30 0.10 many -\n', 'line 28 is neither')]:
            with self.subTest(message=message):
                result = self.run_report(text)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, '')
                self.assertIn(message, result.stderr)


if __name__ == '__main__':
    unittest.main()
