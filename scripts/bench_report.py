#!/usr/bin/env python3
"""Runs the benchmarks with JSON output and writes docs/benchmarks.md from what they measured.

  bench_report.py run   --build build/bench [--out docs/benchmarks.md] [--filter TEXT]
  bench_report.py write --json DIR [--out FILE] [--header-file FILE]

"run" runs every bench_* binary of the build tree one after the other (with the options
bench/report_runs.tsv gives it), keeps each one's JSON and then writes the report. "write"
only writes the report from JSON files already there (one NAME.json per binary), which is
what the tests feed it.

The pairing of each measured case with its peer lives in bench/peers.tsv, one row per pair:

  binary  case  peer  metric  target  note

  case    a regular expression matched against the whole case name, without the run options
          Google Benchmark appends ("/iterations:3", "/real_time", "/min_time:2.000", ...);
  peer    the peer's case name in the same binary (groups of `case` as \\1, \\2), optionally
          followed by @METRIC when the peer's figure is another metric than ours; "@METRIC"
          alone takes the peer's figure from our own case (a benchmark that measures both
          sides itself reports both as counters); "-" when there is no peer (say why in note);
  metric  real_time, cpu_time, or the name of a counter (items_per_second, p99_ms, ...);
  target  "-" or a comparison: "ratio<=1.3", "ratio>=2", "value<50", "value<=@period_ms+5"
          (ratio is ours over the peer's figure; value is our figure; @NAME is a counter of our
          case);
  note    free text shown in the table.

Every row whose `case` matches gives a line of the report; a case no row matches and that is
no row's peer gets a line saying that the table lists no peer for it.
"""

import argparse
import datetime
import json
import math
import os
import platform
import re
import shlex
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BEGIN = "<!-- bench-report:begin -->"
END = "<!-- bench-report:end -->"

# Run options Google Benchmark appends to a case's name; they say how it ran, not what it is.
RUN_OPTION = re.compile(r"/(iterations:\d+|repeats:\d+|min_time:[0-9.]+s?|min_warmup_time:[0-9.]+s?"
                        r"|real_time|manual_time|process_time)(?=/|$)")
TIME_METRICS = ("real_time", "cpu_time")
TO_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


class TableError(Exception):
    pass


def read_tsv(path, columns):
    """Rows of a tab-separated table as dicts; '#' starts a comment line. Missing trailing
    columns are empty."""
    rows = []
    for number, line in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        fields = [field.strip() for field in line.split("\t")]
        if len(fields) < 2:
            raise TableError(f"{path}:{number}: expected tab-separated columns {', '.join(columns)}")
        fields += [""] * (len(columns) - len(fields))
        row = dict(zip(columns, fields))
        row["line"] = number
        rows.append(row)
    return rows


def read_peers(path):
    rows = read_tsv(path, ["binary", "case", "peer", "metric", "target", "note"])
    for row in rows:
        try:
            row["pattern"] = re.compile(row["case"])
        except re.error as error:
            raise TableError(f"{path}:{row['line']}: bad case pattern {row['case']!r}: {error}")
        row["metric"] = row["metric"] or "real_time"
        if row["target"] not in ("", "-"):
            side = parse_target(row["target"])[0]  # fails early on a typo
            if side == "ratio" and row["peer"] == "-":
                raise TableError(f"{path}:{row['line']}: target {row['target']!r} needs a peer; a row without one can "
                                 "only have a value target")
    return rows


def case_name(run_name):
    return RUN_OPTION.sub("", run_name)


# ---------------------------------------------------------------------------------------------
# Reading Google Benchmark's JSON

class Case:
    def __init__(self, name, entry):
        self.name = name
        self.entry = entry
        self.used_as_peer = False

    def figure(self, metric):
        """(value, unit) of a metric; None when the case does not have it."""
        if metric in TIME_METRICS:
            if metric not in self.entry:
                return None
            return float(self.entry[metric]), self.entry.get("time_unit", "ns")
        value = self.entry.get(metric)
        if not isinstance(value, (int, float)) or isinstance(value, bool):
            return None
        return float(value), ""

    @property
    def error(self):
        if self.entry.get("error_occurred"):
            return self.entry.get("error_message") or "error"
        return None


def read_cases(json_path):
    """The cases of one binary's JSON output in run order, each with one figure: the median
    of its repetitions when it ran repeatedly, else its only run (several runs of one name
    without an aggregate are reduced to their median here)."""
    data = json.loads(Path(json_path).read_text(encoding="utf-8"))
    medians, runs, order = {}, {}, []
    for entry in data.get("benchmarks", []):
        name = case_name(entry.get("run_name", entry.get("name", "")))
        if name not in order:
            order.append(name)
        if entry.get("run_type") == "aggregate":
            if entry.get("aggregate_name") == "median":
                medians[name] = entry
        else:
            runs.setdefault(name, []).append(entry)
    cases = {}
    for name in order:
        if name in medians:
            entry = dict(medians[name])
            failed = [run for run in runs.get(name, []) if run.get("error_occurred")]
            if failed:
                entry.update(error_occurred=True, error_message=failed[0].get("error_message"))
        else:
            entries = runs.get(name, [])
            if not entries:
                continue
            entry = dict(entries[0])
            if len(entries) > 1:
                for key, value in entries[0].items():
                    values = [e.get(key) for e in entries]
                    if all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in values):
                        entry[key] = statistics.median(values)
        cases[name] = Case(name, entry)
    return data.get("context", {}), cases


# ---------------------------------------------------------------------------------------------
# Targets

TARGET = re.compile(r"^\s*(ratio|value)\s*(<=|>=|<|>)\s*(.+?)\s*$")


def parse_target(text):
    match = TARGET.match(text)
    if not match:
        raise TableError(f"bad target {text!r}: expected e.g. ratio<=1.3 or value<50")
    terms = [term.strip() for term in match.group(3).split("+")]
    for term in terms:
        if not term.startswith("@"):
            try:
                float(term)
            except ValueError:
                raise TableError(f"bad target {text!r}: {term!r} is neither a number nor @counter")
    return match.group(1), match.group(2), terms


def evaluate_target(text, ratio, value, case):
    """(bound as text, met: True/False/None when it cannot be judged)."""
    side, op, terms = parse_target(text)
    bound, shown = 0.0, []
    for term in terms:
        if term.startswith("@"):
            figure = case.figure(term[1:]) if case else None
            if figure is None:
                return text, None
            bound += figure[0]
            shown.append(f"{term[1:]} {fmt(figure[0])}")
        else:
            bound += float(term)
            shown.append(term)
    subject = ratio if side == "ratio" else value
    label = f"{side} {op} {' + '.join(shown)}" if len(shown) > 1 or terms[0].startswith("@") else f"{side} {op} {fmt(bound)}"
    if subject is None or math.isnan(subject):
        return label, None
    met = {"<": subject < bound, "<=": subject <= bound, ">": subject > bound, ">=": subject >= bound}[op]
    return label, met


# ---------------------------------------------------------------------------------------------
# The table

def fmt(value):
    if value is None:
        return "-"
    if value == 0:
        return "0"
    magnitude = abs(value)
    if magnitude >= 1000:
        return f"{value:,.0f}"
    if magnitude >= 100:
        return f"{value:.1f}"
    if magnitude >= 1:
        return f"{value:.2f}"
    return f"{value:.3g}"


def fmt_figure(figure, metric):
    if figure is None:
        return "-"
    value, unit = figure
    if unit:
        return f"{fmt(value)} {unit}"
    return f"{fmt(value)} ({metric})" if metric not in TIME_METRICS else fmt(value)


def in_seconds(figure):
    value, unit = figure
    return value * TO_SECONDS.get(unit, 1.0) if unit else value


def resolve_peer(row, match, cases, ours):
    """(peer label, peer case or None, peer metric)."""
    spec = row["peer"]
    if "@" in spec:
        name_part, metric = spec.split("@", 1)
    else:
        name_part, metric = spec, row["metric"]
    if not name_part:
        return f"{ours.name} @{metric}", ours, metric
    name = match.expand(name_part)
    case = cases.get(name)
    return name, case, metric


def build_rows(peers, results):
    """results: binary -> (cases dict or None, failure text or None). Returns the rows of the
    report as dicts of display texts, binaries in name order, cases in run order."""
    out = []
    for binary in sorted(results):
        table = [row for row in peers if row["binary"] == binary]
        cases, failure = results.get(binary, (None, "not run"))
        if cases is None:
            for row in table:
                if row["peer"] == "-":
                    continue
                out.append(dict(binary=binary, case=row["case"], ours="-", peer=row["peer"], peer_figure="-",
                                ratio="-", target=row["target"] if row["target"] not in ("", "-") else "-",
                                met="not measured", note=f"{failure}. {row['note']}".strip()))
            if not table:
                out.append(dict(binary=binary, case="-", ours="-", peer="-", peer_figure="-", ratio="-",
                                target="-", met="-", note=f"{failure}; no row in the peer table"))
            continue
        lines = {name: [] for name in cases}
        for row in table:
            for name, case in cases.items():
                match = row["pattern"].fullmatch(name)
                if not match:
                    continue
                if row["peer"] == "-":
                    # No peer, but a bound of its own (a memory limit, a latency against the
                    # device period) is still judged on the case's own figure.
                    figure = case.figure(row["metric"])
                    target, met_text, problem = "-", "-", None
                    if row["target"] not in ("", "-"):
                        value = figure[0] if figure and not case.error else None
                        target, met = evaluate_target(row["target"], None, value, case)
                        met_text = "yes" if met else "NO" if met is False else "not judged"
                        if case.error:
                            problem = f"ours failed: {case.error}"
                        elif figure is None:
                            problem = f"no {row['metric']} figure"
                    note = "; ".join(part for part in (problem, row["note"] or "no peer given") if part)
                    lines[name].append(dict(binary=binary, case=name, ours=fmt_figure(figure, row["metric"]),
                                            peer="none", peer_figure="-", ratio="-", target=target, met=met_text,
                                            note=note))
                    continue
                peer_label, peer, peer_metric = resolve_peer(row, match, cases, case)
                if peer is not None and peer is not case:
                    peer.used_as_peer = True
                ours_figure = case.figure(row["metric"])
                peer_figure = peer.figure(peer_metric) if peer is not None else None
                ratio, problem = None, None
                if case.error:
                    problem = f"ours failed: {case.error}"
                elif peer is None:
                    problem = f"peer {peer_label} not in this run"
                elif peer.error:
                    problem = f"peer failed: {peer.error}"
                elif ours_figure is None or peer_figure is None:
                    problem = f"no {row['metric'] if ours_figure is None else peer_metric} figure"
                elif peer_figure[0] == 0:
                    problem = "peer figure is 0"
                else:
                    ratio = in_seconds(ours_figure) / in_seconds(peer_figure)
                target, met = "-", None
                if row["target"] not in ("", "-"):
                    value = ours_figure[0] if ours_figure and not case.error else None
                    target, met = evaluate_target(row["target"], ratio, value, case)
                    if problem and parse_target(row["target"])[0] == "ratio":
                        met = None
                met_text = "-" if row["target"] in ("", "-") else ("yes" if met else "NO" if met is False else "not judged")
                note = "; ".join(part for part in (problem, row["note"]) if part)
                lines[name].append(dict(binary=binary, case=name, ours=fmt_figure(ours_figure, row["metric"]),
                                        peer=peer_label, peer_figure=fmt_figure(peer_figure, peer_metric),
                                        ratio=fmt(ratio) if ratio is not None else "-", target=target, met=met_text,
                                        note=note))
        for name, case in cases.items():
            if lines[name] or case.used_as_peer:
                continue
            figure = case.figure("real_time")
            lines[name].append(dict(binary=binary, case=name, ours=fmt_figure(figure, "real_time"), peer="none",
                                    peer_figure="-", ratio="-", target="-", met="-",
                                    note="no peer: bench/peers.tsv has no row for this case"))
        if failure:
            out.append(dict(binary=binary, case="-", ours="-", peer="-", peer_figure="-", ratio="-", target="-",
                            met="-", note=failure))
        for name in sorted(cases, key=natural_key):
            out.extend(lines[name])
    return out


def natural_key(name):
    """Case names in a stable order whatever order they ran in: numbers by value."""
    return [(0, int(part), "") if part.isdigit() else (1, 0, part) for part in re.split(r"(\d+)", name)]


def escape(text):
    return str(text).replace("|", "\\|").replace("\n", " ")


def render(rows, header_lines):
    lines = [BEGIN, "", "## Benchmark figures", ""]
    lines += header_lines
    lines += ["",
              "Ours and the peer are measured in the same run of the same binary. The figure is the median",
              "of the repetitions where the binary ran repeatedly (see the run settings below). Ratio is",
              "ours over the peer's figure of the same metric: below 1 means less time (or, for a rate such",
              "as items_per_second, less throughput).",
              "",
              "| Binary | Case | Ours | Peer | Peer's figure | Ours/peer | Target | Met | Note |",
              "|---|---|---|---|---|---|---|---|---|"]
    for row in rows:
        lines.append("| " + " | ".join(escape(row[key]) for key in
                                        ("binary", "case", "ours", "peer", "peer_figure", "ratio", "target", "met",
                                         "note")) + " |")
    lines += ["", END]
    return "\n".join(lines) + "\n"


def write_report(out_path, body):
    """Replaces the generated section of out_path, keeping whatever is written around it."""
    out = Path(out_path)
    title = "# Benchmarks\n\nWritten by `./scripts/bench --report`; the section between the markers is generated, the rest is kept.\n\n"
    old = out.read_text(encoding="utf-8") if out.exists() else ""
    if BEGIN in old and END in old:
        text = old[:old.index(BEGIN)] + body + old[old.index(END) + len(END):].lstrip("\n")
    elif old:
        text = old.rstrip("\n") + "\n\n" + body
    else:
        text = title + body
    out.write_text(text, encoding="utf-8")


FAILURES = "failures.txt"


def results_from_dir(json_dir, failures=None):
    """What the binaries measured: NAME.json per binary; failures.txt (which run writes) holds
    a line "NAME<tab>what went wrong" per binary that failed or was not there."""
    if failures is None:
        failures = {}
        listed = Path(json_dir) / FAILURES
        if listed.exists():
            for line in listed.read_text(encoding="utf-8").splitlines():
                if "\t" in line:
                    name, text = line.split("\t", 1)
                    failures[name] = text
    results = {}
    for path in sorted(Path(json_dir).glob("*.json")):
        failure = (failures or {}).get(path.stem)
        try:
            _, cases = read_cases(path)
            results[path.stem] = (cases, failure)
        except (OSError, ValueError) as error:
            # A binary stopped half-way leaves half a JSON file: its failure says enough.
            results[path.stem] = (None, failure or f"no usable output ({error})")
    for binary, failure in (failures or {}).items():
        results.setdefault(binary, (None, failure))
    return results


# ---------------------------------------------------------------------------------------------
# Running

def machine():
    cpu = platform.processor() or "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return os.cpu_count(), cpu


def load_average():
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


def read_runs(path):
    runs = {}
    if Path(path).exists():
        for row in read_tsv(path, ["binary", "arguments", "timeout", "why"]):
            runs[row["binary"]] = row
    return runs


def run_binaries(build, json_dir, runs, name_filter, log, expected=()):
    failures, settings = {}, []
    folder = (Path(build) / "bench").resolve()
    names = {p.name for p in folder.glob("bench_*") if p.is_file() and os.access(p, os.X_OK)}
    if not names:
        raise SystemExit(f"no bench_* binaries under {build}/bench: build the benchmarks first")
    # The table's binaries too: one that a build still running finishes before its turn runs.
    names |= set(expected)
    for name in sorted(names):
        binary = folder / name
        if name_filter and name_filter not in name:
            continue
        if not (binary.is_file() and os.access(binary, os.X_OK)):
            continue
        run = runs.get(name, {})
        words = shlex.split(run.get("arguments", ""))
        env = dict(os.environ)
        arguments = []
        for word in words:
            if re.match(r"^[A-Z_][A-Z0-9_]*=", word) and not arguments:
                key, value = word.split("=", 1)
                env[key] = value
            else:
                arguments.append(word)
        timeout = int(run.get("timeout") or 300)
        out = Path(json_dir) / f"{name}.json"
        command = [str(binary), f"--benchmark_out={out}", "--benchmark_out_format=json"] + arguments
        settings.append((name, " ".join(words) or "(defaults)", timeout, run.get("why", "")))
        print(f"== {name} {' '.join(words)}", flush=True)
        started = time.monotonic()
        with open(Path(json_dir) / f"{name}.log", "w", encoding="utf-8") as output:
            # A session of its own, so that a binary stopped at its time limit takes the
            # servers and tools it started along.
            process = subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT, env=env, cwd=json_dir,
                                       start_new_session=True)
            try:
                status = process.wait(timeout=timeout)
                if status != 0:
                    failures[name] = f"exited with status {status} (log: {json_dir}/{name}.log)"
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
                failures[name] = f"stopped after {timeout} s (log: {json_dir}/{name}.log)"
        print(f"   {time.monotonic() - started:.0f} s{'; ' + failures[name] if name in failures else ''}", flush=True)
        log.append((name, time.monotonic() - started))
    return failures, settings


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["run", "write"])
    parser.add_argument("--build", default=str(ROOT / "build/bench"))
    parser.add_argument("--json", help="folder of NAME.json files (write), or where run keeps them")
    parser.add_argument("--peers", default=str(ROOT / "bench/peers.tsv"))
    parser.add_argument("--runs", default=str(ROOT / "bench/report_runs.tsv"))
    parser.add_argument("--out", default=str(ROOT / "docs/benchmarks.md"))
    parser.add_argument("--filter", default="", help="run only the binaries whose name contains this")
    parser.add_argument("--header-file", help="write: lines for the header instead of this machine's")
    args = parser.parse_args(argv)

    try:
        peers = read_peers(args.peers)
    except TableError as error:
        raise SystemExit(str(error))

    if args.mode == "write":
        if not args.json:
            raise SystemExit("write needs --json DIR")
        results = results_from_dir(args.json)
        header = Path(args.header_file).read_text(encoding="utf-8").splitlines() if args.header_file else []
        write_report(args.out, render(build_rows(peers, results), header))
        return 0

    json_dir = Path(args.json or (Path(args.build) / "bench-report")).resolve()
    json_dir.mkdir(parents=True, exist_ok=True)
    for old in json_dir.glob("*.json"):
        old.unlink()
    cores, cpu = machine()
    load_before = load_average()
    started = datetime.datetime.now().astimezone()
    clock = time.monotonic()
    timings = []
    failures, settings = run_binaries(args.build, json_dir, read_runs(args.runs), args.filter, timings,
                                      {row["binary"] for row in peers})
    load_after = load_average()
    minutes = (time.monotonic() - clock) / 60
    header = [f"- Date: {started:%Y-%m-%d %H:%M %Z}",
              f"- Machine: {cores} cores, {cpu}",
              f"- Load average (1, 5, 15 min) before the run: {load_before}; after: {load_after}",
              f"- Wall time of the whole run: {minutes:.1f} min",
              "",
              "Run settings (bench/report_runs.tsv; binaries not listed ran with their defaults):",
              "",
              "| Binary | Options | Time limit | Why | Took |",
              "|---|---|---|---|---|"]
    took = dict(timings)
    for name, options, timeout, why in settings:
        header.append(f"| {name} | {escape(options)} | {timeout} s | {escape(why) or '-'} | {took.get(name, 0):.0f} s |")
    if not args.filter:
        # A table row for a binary the build no longer has is stale: show it.
        for binary in {row["binary"] for row in peers} - {name for name, *_ in settings}:
            failures.setdefault(binary, "no such binary in the build")
    (json_dir / FAILURES).write_text("".join(f"{name}\t{text}\n" for name, text in sorted(failures.items())),
                                     encoding="utf-8")
    results = results_from_dir(json_dir, failures)
    write_report(args.out, render(build_rows(peers, results), header))
    print(f"wrote {args.out} ({minutes:.1f} min)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
