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


def interleaved_seconds(calls, quick, budget=0.3, rounds=7):
    """{name: [seconds per call, one per round]} for every `calls[name] = (call, reset)`
    (reset may be None): each call is warmed up and timed alone, three times, to size its
    rounds by the fastest; then the rounds run in turns, every call once a round, so
    that a change in the machine's load touches figure and baseline alike. A round of one call takes about
    `budget / rounds` seconds. Quick mode gives one round of one call each."""
    sizes = {}
    for name, (call, reset) in calls.items():
        fastest = None
        for _ in range(1 if quick else 3):
            started = time.perf_counter()
            call()
            spent = time.perf_counter() - started
            fastest = spent if fastest is None else min(fastest, spent)
            if reset is not None:
                reset()
        sizes[name] = 1 if quick else max(1, int(budget / rounds / max(fastest, 1e-9)))
    samples = {name: [] for name in calls}
    enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(1 if quick else rounds):
            for name, (call, reset) in calls.items():
                gc.collect()
                spent = 0.0
                for _ in range(sizes[name]):
                    started = time.perf_counter()
                    call()
                    spent += time.perf_counter() - started
                    if reset is not None:
                        reset()
                samples[name].append(spent / sizes[name])
    finally:
        if enabled:
            gc.enable()
    return samples


def rounds_row(name, events, samples, baseline, baseline_events, baseline_samples,
               kind="speed", target=None):
    """A row from the rounds of a figure and of its baseline: the medians, with the
    best of each as *_min (see the module docstring)."""
    entry = row(name, events, statistics.median(samples), baseline, baseline_events,
                statistics.median(baseline_samples), kind=kind, target=target)
    entry.update(seconds_min=min(samples), baseline_seconds_min=min(baseline_samples),
                 rounds=len(samples))
    return entry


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
