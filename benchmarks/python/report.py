#!/usr/bin/env python3
"""Gathers the results of one benchmark run and writes benchmarks/RESULTS.md.

Takes the Google Benchmark JSON of the C++ benchmarks and the result files of the
Python benchmarks (see bench_results), pairs every C++ figure with its baseline, and
writes one table per part: each figure with its baseline, the ratio and the target.
Exits with 1 when any correctness check of the run failed (a C++ benchmark that
skipped with an error counts as one); with --check-only it writes nothing.
"""

import argparse
import datetime
import json
import os
import platform
import subprocess
import sys
from pathlib import Path

import bench_results

CHARREADER = "BM_JsonCppCharReader"
#: (figure, baseline, name, baseline name, target, minimum events per second)
CPP_PAIRS = [
    ("BM_MapperProcess", "BM_MapperProcessOstringstream",
     "cut kernel: a born mapper's _process over 1,000 realistic events",
     "the same cut logic with a new std::ostringstream per description",
     (">=", 7.0), 500_000),
    ("BM_StringToJson", CHARREADER, "JsonWrapper::StringToJson of the spill's text",
     "JsonCpp CharReader (defaults) parsing and freeing the same text", None, None),
    ("BM_JsonCppSpillConverter", CHARREADER, "JsonCppSpillConverter: Json::Value to Data",
     "JsonCpp CharReader (defaults) parsing and freeing the same text", None, None),
    ("BM_CppJsonSpillConverter", CHARREADER, "CppJsonSpillConverter: Data to Json::Value",
     "JsonCpp CharReader (defaults) parsing and freeing the same text", None, None),
    ("BM_DataCopy", CHARREADER, "a deep copy of the Data (made and freed)",
     "JsonCpp CharReader (defaults) parsing and freeing the same text", None, None),
    ("BM_ProcessTextNative", CHARREADER,
     "the native road of process(text): parse to a tree, convert, cut, free",
     "JsonCpp CharReader (defaults) parsing and freeing the same text", None, None),
    ("BM_DataFromJsonText", CHARREADER,
     "DataFromJsonText, the host's JSON-lines reader: text straight to Data",
     "JsonCpp CharReader (defaults) parsing and freeing the same text", None, None),
    ("BM_DataFromJsonText", "BM_SimdjsonParse",
     "DataFromJsonText, the host's JSON-lines reader: text straight to Data",
     "a bare simdjson DOM parse of the same text (parser reused)", ("<=", 1.5), None),
    ("BM_DataToJsonText", "BM_CppJsonSpillConverter",
     "DataToJsonText, the host's JSON-lines writer: Data straight to text",
     "CppJsonSpillConverter: Data to Json::Value", None, None),
]
EVENTS_PER_SPILL = 1000


def read_google_benchmark(paths):
    """({benchmark name: items per second}, checks) from Google Benchmark JSON files:
    the median of the repetitions, or the one run when there are none."""
    speeds, errors = {}, {}
    for path in paths:
        for entry in json.loads(Path(path).read_text())["benchmarks"]:
            name = entry.get("run_name", entry["name"])
            if entry.get("error_occurred"):
                errors[name] = entry.get("error_message", "")
            elif entry.get("run_type") == "aggregate":
                if entry.get("aggregate_name") == "median":
                    speeds[name] = entry["items_per_second"]
            else:
                speeds.setdefault(name, entry["items_per_second"])
    checks = [bench_results.check(f"{name}: its own check", name not in errors,
                                  errors.get(name, ""))
              for name in sorted(set(speeds) | set(errors))]
    return speeds, checks


def cpp_part(paths):
    speeds, checks = read_google_benchmark(paths)
    rows = []
    for figure, baseline, name, baseline_name, target, min_speed in CPP_PAIRS:
        if figure not in speeds or baseline not in speeds:
            continue
        # A target of at most so many times is one of cost, not of speed.
        kind = "cost" if target and target[0] == "<=" else "speed"
        entry = bench_results.row(name, EVENTS_PER_SPILL, EVENTS_PER_SPILL / speeds[figure],
                                  baseline_name, EVENTS_PER_SPILL,
                                  EVENTS_PER_SPILL / speeds[baseline], kind=kind, target=target)
        entry["min_speed"] = min_speed
        rows.append(entry)
    return {"title": "C++ (Google Benchmark, one binary per file)", "rows": rows,
            "checks": checks, "notes": []}


def speed_text(events_per_second):
    return f"{events_per_second:,.0f}"


def _best(entry):
    """The row with the best of its rounds in place of the median, when it has rounds."""
    if "seconds_min" not in entry:
        return None
    return dict(entry, seconds=entry["seconds_min"], baseline_seconds=entry["baseline_seconds_min"])


def figure_text(entry, prefix=""):
    """The figure's (or with prefix "baseline_", its baseline's) events per second, or
    seconds for a row whose target is a time; the best round beside the median."""
    seconds = entry[prefix + "seconds"]
    best = entry.get(prefix + "seconds_min") if entry.get("rounds", 1) > 1 else None
    if entry.get("max_seconds"):
        text = f"{seconds:.3f} s"
        return text + (f" (best {best:.3f} s)" if best is not None else "")
    events = entry[prefix + "events"]
    text = speed_text(events / seconds)
    return text + (f" (best {speed_text(events / best)})" if best is not None else "")


def target_text(entry):
    parts = []
    if entry["target"]:
        op, value = entry["target"]
        parts.append(f"{'≥' if op == '>=' else '≤'} {value:g}x")
    if entry.get("min_speed"):
        parts.append(f"≥ {entry['min_speed']:,} events/s")
    if entry.get("max_seconds"):
        parts.append(f"≤ {entry['max_seconds']:g} s")
    return " and ".join(parts)


def met(entry):
    verdicts = [bench_results.target_met(entry)]
    if entry.get("min_speed"):
        verdicts.append(entry["events"] / entry["seconds"] >= entry["min_speed"])
    if entry.get("max_seconds"):
        verdicts.append(entry["seconds"] <= entry["max_seconds"])
    verdicts = [verdict for verdict in verdicts if verdict is not None]
    if not verdicts:
        return ""
    return "met" if all(verdicts) else "**missed**"


def table(part):
    lines = ["| figure | events/s | baseline | baseline events/s | ratio | target | |",
             "|---|---:|---|---:|---:|---|---|"]
    for entry in part["rows"]:
        ratio = bench_results.ratio(entry)
        ratio_text = f"{ratio:.2f}x" + (" faster" if entry["kind"] == "speed" else " the cost")
        best = _best(entry)
        if best is not None and entry["rounds"] > 1:
            ratio_text += f" (best {bench_results.ratio(best):.2f}x, {entry['rounds']} runs)"
        lines.append(
            f"| {entry['name']} | {figure_text(entry)} "
            f"| {entry['baseline']} | {figure_text(entry, 'baseline_')} "
            f"| {ratio_text} | {target_text(entry)} | {met(entry)} |")
    return lines


def git_revision():
    try:
        revision = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                                  text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"
    return revision + (" with uncommitted changes" if dirty else "")


def cpu_model():
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def render(parts, cpu):
    now = datetime.datetime.now(datetime.timezone.utc)
    lines = [
        "# Benchmark results",
        "",
        "Written by `benchmarks/run`; do not edit by hand. Every figure is compared with a",
        "baseline measured in the same run, on the same machine, pinned to the same core.",
        "Where rounds are given, figure and baseline ran in turns, interleaved; the table",
        "gives the median of the rounds and, in brackets, the best.",
        "",
        f"- date: {now:%Y-%m-%d %H:%M} UTC",
        f"- machine: {os.cpu_count()} cores, {cpu_model()}; benchmarks pinned to core {cpu}",
        f"- revision: {git_revision()}",
        f"- Python {platform.python_version()}",
        "",
    ]
    missed = []
    for part in parts:
        lines += [f"## {part['title']}", ""] + table(part) + [""]
        lines += [f"- {note}" for note in part["notes"]]
        failed = [entry for entry in part["checks"] if not entry["passed"]]
        lines.append(f"- checks: {len(part['checks']) - len(failed)} of {len(part['checks'])} "
                     "passed" + "".join(f"; FAILED: {entry['name']}" for entry in failed))
        lines.append("")
        missed += [entry["name"] + " vs " + entry["baseline"]
                   for entry in part["rows"] if met(entry) == "**missed**"]
    lines += ["## Targets missed", ""]
    lines += [f"- {name}" for name in missed] or ["- none"]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cpp", nargs="*", default=[], help="Google Benchmark JSON files")
    parser.add_argument("--python", nargs="*", default=[], help="Python result files")
    parser.add_argument("--cpu", default="?", help="the core the benchmarks ran on")
    parser.add_argument("--out", type=Path, help="the Markdown file to write")
    parser.add_argument("--check-only", action="store_true",
                        help="only report failed checks; write nothing")
    args = parser.parse_args()

    missing = [path for path in args.cpp + args.python if not Path(path).is_file()]
    present_cpp = [path for path in args.cpp if path not in missing]
    parts = ([cpp_part(present_cpp)] if present_cpp else [])
    parts += [json.loads(Path(path).read_text()) for path in args.python if path not in missing]
    if missing:
        parts.append({"title": "Benchmarks that gave no results", "rows": [], "notes": [],
                      "checks": [bench_results.check(f"{Path(path).stem} wrote its results",
                                                     False) for path in missing]})
    failed = [entry["name"] for part in parts for entry in part["checks"]
              if not entry["passed"]]
    for name in failed:
        print(f"check failed: {name}", file=sys.stderr)
    if not args.check_only and args.out is not None:
        args.out.write_text(render(parts, args.cpu), encoding="utf-8")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
