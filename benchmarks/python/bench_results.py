"""Timing and the result files shared by the Python benchmarks.

A result file is JSON: {"title", "rows", "checks", "notes"}. A row compares one
figure with the baseline measured in the same run:
{"name", "events", "seconds", "baseline", "baseline_events", "baseline_seconds",
"kind", "target"}, where "seconds" are per call, "kind" is "speed" (the ratio is the
figure's events per second over the baseline's) or "cost" (the ratio is the figure's
time over the baseline's, for the same events), and "target" is null or
[">=" or "<=", number]. A row may also have "seconds_min", "baseline_seconds_min" and
"rounds" (then "seconds" are the median of that many runs, interleaved with the
baseline's, and the *_min the best), "min_speed" (events per second) or "max_seconds"
(an absolute target). A check is {"name", "passed", "detail"}.
"""

import gc
import json
import statistics
import sys
import time


def per_call_seconds(call, quick, reset=None, budget=0.6, rounds=5):
    """Seconds that one `call()` takes: the median over `rounds` rounds that together
    take about `budget` seconds, after one call to warm up. `reset()`, when given,
    runs after every call outside the timing. Quick mode times the one call after the
    warm-up."""
    started = time.perf_counter()
    call()
    first = time.perf_counter() - started
    if reset is not None:
        reset()
    if quick:
        return per_call_seconds(call, False, reset, budget=0.0, rounds=1)
    calls = max(1, int(budget / rounds / max(first, 1e-9)))
    per_round = []
    enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(rounds):
            gc.collect()
            spent = 0.0
            for _ in range(calls):
                started = time.perf_counter()
                call()
                spent += time.perf_counter() - started
                if reset is not None:
                    reset()
            per_round.append(spent / calls)
    finally:
        if enabled:
            gc.enable()
    return statistics.median(per_round)


def row(name, events, seconds, baseline, baseline_events, baseline_seconds, kind="speed",
        target=None):
    """One comparison of a figure with its baseline; see the module docstring."""
    return {"name": name, "events": events, "seconds": seconds, "baseline": baseline,
            "baseline_events": baseline_events, "baseline_seconds": baseline_seconds,
            "kind": kind, "target": list(target) if target else None}


def ratio(entry):
    """The row's ratio: speed over the baseline's, or cost over the baseline's."""
    speed = entry["events"] / entry["seconds"]
    baseline_speed = entry["baseline_events"] / entry["baseline_seconds"]
    return speed / baseline_speed if entry["kind"] == "speed" else baseline_speed / speed


def target_met(entry):
    """True or False against the row's target; None when it has none."""
    if not entry["target"]:
        return None
    op, value = entry["target"]
    return ratio(entry) >= value if op == ">=" else ratio(entry) <= value


def check(name, passed, detail=""):
    return {"name": name, "passed": bool(passed), "detail": detail}


def write(path, title, rows, checks, notes=()):
    with open(path, "w", encoding="utf-8") as out:
        json.dump({"title": title, "rows": rows, "checks": checks, "notes": list(notes)},
                  out, indent=1)


def finish(path, title, rows, checks, notes=()):
    """Writes the result file and names each failed check on standard error; the exit
    status of the benchmark: 1 when a check failed, else 0."""
    write(path, title, rows, checks, notes)
    failed = [entry["name"] for entry in checks if not entry["passed"]]
    for name in failed:
        print(f"check failed: {name}", file=sys.stderr)
    return 1 if failed else 0
