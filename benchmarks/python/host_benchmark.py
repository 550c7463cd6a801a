#!/usr/bin/env python3
"""`reconcuts run` over files of simulated spills, reading and writing, against
Python's json.loads over the same JSON-lines file, measured in the same run; and the
peak resident memory of a run over 100,000 and over 1,000,000 events (ROOT files,
the faster input).

Inputs come from `reconcuts simulate` with fixed seeds and are kept in --data-dir, so
that later runs skip the simulation. The JSON-lines file and the ROOT file of a size
hold the same spills (same seed), so the two runs must give the same cut flow; each run
must exit with 0. Exits with 1 when a check fails, or when the host cannot run at all.

The host is the installed `reconcuts` package (benchmarks/run installs this tree's
first). Timed commands run on the core this script is pinned to; the
1,000,000-event memory run, which takes minutes, runs meanwhile on another core.

    taskset -c 3 .venv/bin/python benchmarks/python/host_benchmark.py --out host.json
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import bench_results

REPO = Path(__file__).resolve().parents[2]
SPILLS, EVENTS_PER_SPILL = 1000, 100  # 100,000 events per file
MEMORY_FILES = 10  # files of the 1,000,000-event memory run
QUICK_SPILLS, QUICK_EVENTS_PER_SPILL = 4, 25

JSON_LOADS = """
import json, sys, time
started = time.perf_counter()
lines = 0
with open(sys.argv[1], "rb") as stream:
    for line in stream:
        json.loads(line)
        lines += 1
print(json.dumps({"seconds": time.perf_counter() - started, "lines": lines}))
"""


def host_command(*arguments):
    return [sys.executable, "-m", "reconcuts", *arguments]


def run_measured(command, cpus=None):
    """(exit status, wall seconds, peak resident MB, stderr) of `command`, on the set of
    cores `cpus` when given, else on this process's cores."""
    started = time.perf_counter()
    with tempfile.TemporaryFile() as stderr:
        process = subprocess.Popen(
            command, stdout=subprocess.DEVNULL, stderr=stderr,
            preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - started
        process.returncode = os.waitstatus_to_exitcode(status)
        stderr.seek(0)
        message = stderr.read().decode(errors="replace")
    return process.returncode, seconds, usage.ru_maxrss / 1024, message


def simulate(path, spills, events_per_spill, seed):
    """Writes the simulated file unless a complete one is there already; on any core,
    not only the one this process is pinned to."""
    done = path.with_name(path.name + ".done")
    if done.exists() and path.exists():
        return
    status, _, _, message = run_measured(host_command(
        "simulate", "-o", str(path), "--spills", str(spills),
        "--events-per-spill", str(events_per_spill), "--seed", str(seed), "-q"),
        cpus=set(range(os.cpu_count())))
    if status != 0:
        raise RuntimeError(f"reconcuts simulate failed ({status}): {message.strip()}")
    done.touch()


def prepare_inputs(data_dir, spills, events_per_spill, memory_files):
    """{"jsonl": path, "root": path, "memory": [ROOT files]}, simulated in parallel; the
    first ROOT file holds the spills of the JSON-lines file."""
    data_dir.mkdir(parents=True, exist_ok=True)
    stem = f"spills{spills}x{events_per_spill}"
    jsonl = data_dir / f"{stem}-seed1.jsonl"
    root = [data_dir / f"{stem}-seed{seed}.root" for seed in range(1, memory_files + 1)]
    jobs = [(jsonl, 1)] + [(path, seed) for seed, path in enumerate(root, start=1)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        for future in [pool.submit(simulate, path, spills, events_per_spill, seed)
                       for path, seed in jobs]:
            future.result()
    return {"jsonl": jsonl, "root": root[0], "memory": root}


def run_host(inputs, output, report):
    return run_measured(host_command("run", *map(str, inputs), "-o", str(output),
                                     "--report", str(report), "-q"))


def cut_flow(report):
    document = json.loads(report.read_text())
    return {"events": document["events"], "cuts": document["cuts"]}


def other_core():
    """{a core this process is not pinned to}, or None when it has them all."""
    others = sorted(set(range(os.cpu_count())) - os.sched_getaffinity(0))
    return {others[-1]} if others else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="result file to write (JSON)")
    parser.add_argument("--data-dir", type=Path, default=REPO / "build" / "bench-data",
                        help="where simulated inputs are kept (default: %(default)s)")
    parser.add_argument("--quick", action="store_true",
                        help="small inputs and no memory run: checks only")
    args = parser.parse_args()

    checks, rows, notes = [], [], []
    status, _, _, message = run_measured(host_command("--help"))
    if status != 0:
        checks.append(bench_results.check("the reconcuts command runs", False,
                                          message.strip()[-400:]))
        return bench_results.finish(args.out, "The host's reconcuts run", rows, checks, notes)

    spills, per_spill = ((QUICK_SPILLS, QUICK_EVENTS_PER_SPILL) if args.quick
                         else (SPILLS, EVENTS_PER_SPILL))
    inputs = prepare_inputs(args.data_dir, spills, per_spill, 1 if args.quick else MEMORY_FILES)
    events = spills * per_spill

    with tempfile.TemporaryDirectory(prefix="reconcuts-bench-") as scratch:
        scratch = Path(scratch)
        background = concurrent.futures.ThreadPoolExecutor(max_workers=1)
        memory_run = None
        if not args.quick:
            memory_run = background.submit(
                run_measured,
                host_command("run", *map(str, inputs["memory"]), "-o",
                             str(scratch / "memory.root"), "-q"),
                other_core())

        runs = {}
        for form in ("jsonl", "root"):
            report = scratch / f"{form}.report.json"
            status, seconds, peak_mb, message = run_host(
                [inputs[form]], scratch / f"out.{form}", report)
            runs[form] = (seconds, peak_mb)
            checks.append(bench_results.check(
                f"reconcuts run on the {form} file exits with 0", status == 0,
                message.strip()[-400:]))
            if status == 0:
                runs[form + " flow"] = cut_flow(report)
        checks.append(bench_results.check(
            "the JSON-lines and ROOT runs give the same cut flow",
            runs.get("jsonl flow") is not None and runs.get("jsonl flow") == runs.get("root flow")))

        loads = subprocess.run([sys.executable, "-c", JSON_LOADS, str(inputs["jsonl"])],
                               capture_output=True, text=True, check=True)
        loads_seconds = json.loads(loads.stdout)["seconds"]

        loads_name = "json.loads of every line of the same JSON-lines file"
        for form, label in (("jsonl", "JSON lines"), ("root", "ROOT file")):
            rows.append(bench_results.row(
                f"reconcuts run -o on the {label}, {events:,} events", events, runs[form][0],
                loads_name, events, loads_seconds, target=(">=", 3.0)))
            notes.append(f"reconcuts run on the {label}: peak resident memory "
                         f"{runs[form][1]:.0f} MB over {events:,} events")
        notes.append(f"inputs: {inputs['jsonl'].stat().st_size / 1e6:.0f} MB of JSON lines, "
                     f"{inputs['root'].stat().st_size / 1e6:.0f} MB of ROOT file; the run's "
                     "time is the whole command, interpreter start and ROOT's import included")

        if memory_run is not None:
            status, seconds, peak_mb, message = memory_run.result()
            background.shutdown()
            checks.append(bench_results.check(
                f"reconcuts run over {MEMORY_FILES * events:,} events exits with 0",
                status == 0, message.strip()[-400:]))
            small = runs["root"][1]
            notes.append(
                f"peak resident memory of reconcuts run -o on ROOT files: {small:.0f} MB over "
                f"{events:,} events, {peak_mb:.0f} MB over {MEMORY_FILES * events:,} events "
                f"({MEMORY_FILES} files of {events:,}; ran on another core, "
                f"{seconds:.0f} s); growth {100 * (peak_mb / small - 1):+.1f}%")

    return bench_results.finish(args.out, "The host's reconcuts run", rows, checks, notes)


if __name__ == "__main__":
    sys.exit(main())
