#!/usr/bin/env python3
"""Tests of bench/line_report.py: python3 -m unittest bench/test_line_report.py."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import line_report  # noqa: E402

SETTINGS = "server=vsftpd\nbig_mib=64\nfiles=2000\nfolders=20\nfile_kib=4\n"


class LineReportTest(unittest.TestCase):
    def write(self, text):
        handle, path = tempfile.mkstemp(suffix=".txt")
        with os.fdopen(handle, "w") as results:
            results.write(textwrap.dedent(text))
        self.addCleanup(os.remove, path)
        return path

    @staticmethod
    def report(*paths):
        return line_report.report(*line_report.read(paths))

    def test_rounds_in_several_files_are_one_set_of_medians(self):
        # One round per file, as bench/line_parallel.sh writes a slow
        # setting's rounds side by side: the medians are over all three.
        rounds = [self.write(SETTINGS + f"""\
            40 20 big subir {big} -
            40 20 big curl 10.0 -
            40 20 small subir {small} 6.00
            40 20 small wine {wine} 6.00
            """) for big, small, wine in (("9.0", "500", "650"), ("12.0", "490", "640"),
                                          ("11.0", "520", "600"))]
        lines = self.report(*rounds).splitlines()
        self.assertEqual(lines[0], "Runs per figure: 3")
        big = next(line for line in lines if line.startswith("| 40 | 20 | 11.00"))
        # ours 11.0 against curl's 10.0; no Wine figure for the large file
        self.assertTrue(big.endswith("| 1.100 | - |"), big)
        small = next(line for line in lines if line.startswith("| 40 | 20 | 500.00"))
        # floor: 6 round trips of 40 ms and 4 KiB at 20 Mbit/s (1.64 ms);
        # 500 s over 2000 files is 250 ms a file; Wine's median 640 s
        self.assertIn("| 241.6 | 1.03 | 1.28 |", small)
        self.assertIn("640.00 (6.00 RT)", small)

    def test_files_of_different_workloads_are_not_mixed(self):
        one = self.write(SETTINGS + "40 20 big subir 9.0 -\n")
        other = self.write(SETTINGS.replace("files=2000", "files=60") + "40 20 big subir 9.0 -\n")
        with self.assertRaises(SystemExit) as refused:
            line_report.read([one, other])
        self.assertIn("files=60", str(refused.exception))

    def test_the_command_reads_every_file_it_is_given(self):
        one = self.write(SETTINGS + "0 100 big subir 6.0 -\n")
        other = self.write(SETTINGS + "10 100 big subir 6.5 -\n")
        out = subprocess.run([sys.executable, os.path.join(HERE, "line_report.py"), one, other],
                             check=True, capture_output=True, text=True).stdout
        self.assertIn("| 0 | 100 | 6.00", out)
        self.assertIn("| 10 | 100 | 6.50", out)


if __name__ == "__main__":
    unittest.main()
