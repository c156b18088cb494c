#!/usr/bin/env python3
"""The benchmark report writer fed the captured JSON output of two benchmark binaries
(bench_report/*.json, trimmed) and a peer table of its own: the table it writes."""

import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = Path(__file__).resolve().parent / "bench_report"
SCRIPT = ROOT / "scripts" / "bench_report.py"


def write(out, peers=FIXTURES / "peers.tsv"):
    return subprocess.run([sys.executable, str(SCRIPT), "write", "--json", str(FIXTURES), "--peers", str(peers),
                           "--out", str(out)], capture_output=True, text=True)


def table(text):
    """(binary, case) -> the row's cells by column name; several rows of one case in a list."""
    rows = {}
    columns = None
    for line in text.splitlines():
        if not line.startswith("|"):
            continue
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if cells[0] == "Binary" and "Ours/peer" in cells:
            columns = cells
            continue
        if columns and not set(line) <= set("|-"):
            rows.setdefault((cells[0], cells[1]), []).append(dict(zip(columns, cells)))
    return rows


class BenchReportTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.out = Path(self.folder.name) / "benchmarks.md"

    def tearDown(self):
        self.folder.cleanup()

    def report(self):
        result = write(self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        return table(self.out.read_text(encoding="utf-8"))

    def test_pairs_give_ratio_and_target(self):
        rows = self.report()
        # (binary, case, ours, peer, peer's figure, ratio, met). Repeated cases count by their
        # median: BM_BusThroughput/4's first repetition alone would give 1.20, not 1.70.
        cases = [
            ("bench_message_bus", "BM_BusThroughput/1", "694,531 (items_per_second)", "BM_QtThroughput/1",
             "196,513 (items_per_second)", "3.53", "yes"),
            ("bench_message_bus", "BM_BusThroughput/4", "587,278 (items_per_second)", "BM_QtThroughput/4",
             "344,576 (items_per_second)", "1.70", "NO"),
            ("bench_xml", "BM_WrapperLoad", "35.52 ms", "BM_RawLoad", "122.3 ms", "0.29", "yes"),
        ]
        for binary, case, ours, peer, peer_figure, ratio, met in cases:
            with self.subTest(case=case):
                [row] = [row for row in rows[(binary, case)] if row["Peer"] != "none"]
                self.assertEqual((row["Ours"], row["Peer"], row["Peer's figure"], row["Ours/peer"], row["Met"]),
                                 (ours, peer, peer_figure, ratio, met))
        self.assertEqual(rows[("bench_message_bus", "BM_BusThroughput/1")][0]["Target"], "ratio >= 2.00")

    def test_missing_peers_are_said(self):
        rows = self.report()
        # A peer the run does not have: no ratio, the target not judged, the note says which.
        for binary, case, peer in (("bench_message_bus", "BM_BusThroughput/16", "BM_QtThroughput/16"),
                                   ("bench_xml", "BM_WrapperSave", "BM_RawSaveGone")):
            with self.subTest(case=case):
                [row] = rows[(binary, case)]
                self.assertEqual((row["Ours/peer"], row["Met"]), ("-", "not judged"))
                self.assertIn(f"peer {peer} not in this run", row["Note"])
        # A case the table names without a peer, and one the table does not name at all.
        [listed, counter] = rows[("bench_xml", "BM_WrapperFileRoundTrip")]
        self.assertEqual((listed["Peer"], listed["Note"], listed["Met"]), ("none", "no peer: shown for where the time goes", "-"))
        # A bound on a counter the run does not have cannot be judged, and says why.
        self.assertEqual((counter["Ours"], counter["Met"]), ("-", "not judged"))
        self.assertTrue(counter["Note"].startswith("no peak_mb figure"), counter["Note"])
        [unlisted] = rows[("bench_xml", "BM_RawFileRoundTrip")]
        self.assertEqual(unlisted["Peer"], "none")
        self.assertIn("no row for this case", unlisted["Note"])
        self.assertEqual(unlisted["Ours"], "57.92 ms")
        # Cases serving as a peer are not listed again on their own.
        self.assertNotIn(("bench_xml", "BM_RawLoad"), rows)
        self.assertNotIn(("bench_message_bus", "BM_QtThroughput/1"), rows)

    def test_rows_without_peer_are_judged_on_their_own_figure(self):
        rows = self.report()
        for case, met in (("BM_BusThroughput/1", "yes"), ("BM_BusThroughput/4", "NO")):
            with self.subTest(case=case):
                [row] = [row for row in rows[("bench_message_bus", case)] if row["Peer"] == "none"]
                self.assertEqual((row["Ours/peer"], row["Target"], row["Met"]), ("-", "value >= 600,000", met))
        # A ratio needs a peer: such a row is refused when the table is read.
        peers = Path(self.folder.name) / "peers.tsv"
        peers.write_text("bench_xml\tBM_WrapperLoad\t-\treal_time\tratio<=2\tnote\n", encoding="utf-8")
        result = write(self.out, peers)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("needs a peer", result.stderr)

    def test_hand_written_text_is_kept_and_section_replaced(self):
        self.out.write_text("# Benchmarks\n\nCI times, written by hand.\n", encoding="utf-8")
        self.report()
        self.report()
        text = self.out.read_text(encoding="utf-8")
        self.assertIn("CI times, written by hand.", text)
        self.assertEqual(text.count("<!-- bench-report:begin -->"), 1)
        self.assertEqual(text.count("| bench_xml | BM_WrapperLoad |"), 1)

    def test_a_binary_that_failed_is_listed_as_not_measured(self):
        folder = Path(self.folder.name) / "json"
        folder.mkdir()
        for fixture in FIXTURES.glob("*.json"):
            (folder / fixture.name).write_text(fixture.read_text(encoding="utf-8"), encoding="utf-8")
        (folder / "bench_xml.json").write_text('{"benchmarks": [{"name": "BM_Raw', encoding="utf-8")  # cut off
        (folder / "failures.txt").write_text("bench_xml\tstopped after 300 s\n", encoding="utf-8")
        result = subprocess.run([sys.executable, str(SCRIPT), "write", "--json", str(folder), "--peers",
                                 str(FIXTURES / "peers.tsv"), "--out", str(self.out)], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = table(self.out.read_text(encoding="utf-8"))
        [load] = rows[("bench_xml", "BM_WrapperLoad")]
        self.assertEqual((load["Ours"], load["Met"]), ("-", "not measured"))
        self.assertTrue(load["Note"].startswith("stopped after 300 s."))
        self.assertEqual(rows[("bench_message_bus", "BM_BusThroughput/1")][0]["Met"], "yes")

    def test_bad_target_is_refused(self):
        peers = Path(self.folder.name) / "peers.tsv"
        peers.write_text("bench_xml\tBM_WrapperLoad\tBM_RawLoad\treal_time\tratio~1.3\tnote\n", encoding="utf-8")
        result = write(self.out, peers)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("bad target 'ratio~1.3'", result.stderr)
        self.assertFalse(self.out.exists())

    def test_the_tree_peer_table_names_existing_benchmarks(self):
        sys.path.insert(0, str(SCRIPT.parent))
        import bench_report

        declared = set()
        for cmake in (ROOT / "bench").glob("*.cmake"):
            declared.update(re.findall(r"sendalon_bench\(\s*(\w+)", cmake.read_text(encoding="utf-8")))
        rows = bench_report.read_peers(ROOT / "bench" / "peers.tsv")
        self.assertTrue(rows)
        for row in rows:
            with self.subTest(line=row["line"]):
                self.assertIn(row["binary"], declared)
        for row in bench_report.read_tsv(ROOT / "bench" / "report_runs.tsv", ["binary", "arguments", "timeout", "why"]):
            with self.subTest(run=row["binary"]):
                self.assertIn(row["binary"], declared)


if __name__ == "__main__":
    unittest.main()
