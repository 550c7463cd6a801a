#!/usr/bin/env python3
"""The Dask executor of `reconcuts run`: how the processing of partitions scales with
single-threaded workers, and what a run costs beyond it.

Inputs come from `reconcuts simulate` with fixed seeds, every spill a physics spill of
100 events, so that the files hold exactly --events events with cut results (rounded
up to whole spills); they are kept in --data-dir, so that later runs skip the
simulation.

A local cluster (127.0.0.1 only) is started for each worker count before any clock
runs, and the runs go to them in turns, round after round, so that every figure and
its baseline share the machine's state. Each run is timed in its steps:
- planning the partitions;
- birth: the module handed to every worker;
- processing: every partition processed and its part written;
- merge: the output written from its parts;
and the figures are:
- processing with N workers against processing with one (the scaling efficiency is
  that ratio over N);
- the run's fixed cost (planning, birth, merge, and the module's removal) beyond the
  time to copy the output once and flush it to the disk (as every output is), the
  copy being timed in the same round;
- `reconcuts run --executor dask --workers N` from the command line, the cluster's
  start included, against the local `reconcuts run --threads N` on the same inputs.

Checks, before any figure counts: every run reads every spill, fails no partition and
counts every event, and every run (each worker count, the command line) gives the cut
flow and the merged output, byte for byte, of the single-process run.

Run it without taskset: it uses every core it may run on.

    .venv/bin/python benchmarks/python/dask_scaling.py --out dask.json
"""

import argparse
import concurrent.futures
import hashlib
import json
import logging
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import bench_results

REPO = Path(__file__).resolve().parents[2]
EVENTS_PER_SPILL = 100
SPILLS_PER_FILE = 1000  # 100,000 events per file
QUICK_EVENTS = 4000
QUICK_SPILLS_PER_PARTITION = 10
ROUNDS = 5
#: Scaling efficiency wanted of this many workers.
TARGET_WORKERS = 8
TARGET_EFFICIENCY = 0.8
#: Seconds of fixed cost allowed beyond one copy of the output.
TARGET_FIXED_SECONDS = 2.0


def parse_counts(text, cores):
    """Worker counts from "1,2,all"; "all" is the number of cores."""
    counts = []
    for item in text.split(","):
        count = cores if item.strip() == "all" else int(item)
        if count < 1:
            raise argparse.ArgumentTypeError(f"worker counts must be at least 1, not {count}")
        if count not in counts:
            counts.append(count)
    if 1 not in counts:
        counts.insert(0, 1)  # the baseline of every other count
    return counts


def simulate(path, spills, seed):
    """Writes the simulated file unless a complete one is there already."""
    done = path.with_name(path.name + ".done")
    if done.exists() and path.exists():
        return
    subprocess.run(
        [sys.executable, "-m", "reconcuts", "simulate", "-o", str(path), "--spills", str(spills),
         "--events-per-spill", str(EVENTS_PER_SPILL), "--seed", str(seed),
         "--non-physics-fraction", "0", "-q"],
        check=True, capture_output=True)
    done.touch()


def prepare_inputs(data_dir, events, suffix):
    """Simulated files holding at least `events` events, in parallel; their paths."""
    spills = math.ceil(events / EVENTS_PER_SPILL)
    files = max(2, math.ceil(spills / SPILLS_PER_FILE))
    per_file = math.ceil(spills / files)
    data_dir.mkdir(parents=True, exist_ok=True)
    paths = [data_dir / f"physics{per_file}x{EVENTS_PER_SPILL}-seed{seed}{suffix}"
             for seed in range(1, files + 1)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, os.cpu_count() - 1)) as pool:
        for future in [pool.submit(simulate, path, per_file, seed)
                       for seed, path in enumerate(paths, start=1)]:
            future.result()
    return paths, files * per_file * EVENTS_PER_SPILL


def digest(path):
    """SHA-256 of a JSON-lines output; for a ROOT file, of its spills and flat cut
    results as ROOT reads them back (its bytes hold a creation time)."""
    hasher = hashlib.sha256()
    if path.suffix != ".root":
        with open(path, "rb") as stream:
            for block in iter(lambda: stream.read(1 << 24), b""):
                hasher.update(block)
        return hasher.hexdigest()
    import uproot

    with uproot.open(path) as file:
        tree = file["cut_results"]
        for arrays in tree.iterate(library="np", step_size="200 MB"):
            for name in sorted(arrays):
                hasher.update(name.encode())
                if arrays[name].dtype == object:  # a list per entry: hash its numbers
                    for entry in arrays[name]:
                        hasher.update(len(entry).to_bytes(8, "little"))
                        hasher.update(entry.tobytes())
                else:
                    hasher.update(arrays[name].tobytes())
        hasher.update(str(file["spills"].num_entries).encode())
    return hasher.hexdigest()


class Cluster:
    """A local cluster of `workers` single-threaded worker processes and its client,
    started as ``reconcuts run --executor dask`` starts its own."""

    def __init__(self, workers):
        from distributed import Client

        from reconcuts.dask._client import local_cluster

        self.workers = workers
        self.cluster = local_cluster(workers, logging.ERROR)
        for name in list(logging.root.manager.loggerDict):
            if name.startswith("distributed"):
                logging.getLogger(name).setLevel(logging.ERROR)
        self.client = Client(self.cluster, set_as_default=False)
        self.client.wait_for_workers(workers)

    def close(self):
        self.client.close()
        self.cluster.close()


def run_on(cluster, inputs, output, spills_per_partition, datacards):
    """One run on a started cluster; its steps' seconds, the pipeline and the failures."""
    from reconcuts.dask._run import DaskRun
    from reconcuts.dask._output_parts import OutputParts
    from reconcuts.dask._partitions import plan_partitions
    from reconcuts.run.pipeline import Pipeline

    steps = {}
    started = time.perf_counter()
    pipeline = Pipeline(datacards)
    names = pipeline.output_cut_names()
    partitions = plan_partitions(inputs, spills_per_partition)
    pipeline.summary.inputs.extend(str(path) for path in inputs)
    parts = OutputParts(output, names)
    steps["planning"] = time.perf_counter() - started
    merge = parts.merge

    def timed_merge(*arguments, **options):
        begun = time.perf_counter()
        merge(*arguments, **options)
        steps["merge"] = time.perf_counter() - begun

    parts.merge = timed_merge
    run = DaskRun(cluster.client, pipeline, parts=parts, cut_names=names)
    try:
        begun = time.perf_counter()
        run.start()
        steps["birth"] = time.perf_counter() - begun
        begun = time.perf_counter()
        run.run(partitions)
        steps["processing"] = time.perf_counter() - begun - steps["merge"]
    finally:
        begun = time.perf_counter()
        run.close()
        parts.discard()
        steps["removal"] = time.perf_counter() - begun
    steps["fixed"] = steps["planning"] + steps["birth"] + steps["merge"] + steps["removal"]
    return steps, pipeline, run.failures


def run_here(inputs, output, datacards):
    """The single-process pipeline over the inputs, writing `output`."""
    from reconcuts.io.outputs import begin_output
    from reconcuts.run.pipeline import Pipeline

    pipeline = Pipeline(datacards)
    pending = begin_output(output, pipeline.output_cut_names())
    pipeline.output = pending.output
    pipeline.run(inputs)
    pending.complete(pipeline.metadata())
    return pipeline


def command(inputs, output, options):
    """``reconcuts run`` in a fresh interpreter: (wall seconds, the report's cut flow,
    without the run's description and the datacards as given)."""
    report = output.with_name(output.name + ".report.json")
    started = time.perf_counter()
    subprocess.run([sys.executable, "-m", "reconcuts", "run", "--quiet", *map(str, inputs),
                    "-o", str(output), "--report", str(report), *options],
                   check=True, capture_output=True)
    seconds = time.perf_counter() - started
    flow = json.loads(report.read_text())
    report.unlink()
    flow.pop("run", None)
    flow.pop("datacards", None)
    return seconds, flow


def timed_copy(source, target):
    """Seconds to copy `source` once and flush the copy to the disk, as every output
    is flushed before it takes its name."""
    started = time.perf_counter()
    shutil.copyfile(source, target)
    with open(target, "rb+") as stream:
        os.fsync(stream.fileno())
    seconds = time.perf_counter() - started
    target.unlink()
    return seconds


def rounds_row(name, events, times, baseline, baseline_events, baseline_times, **extra):
    """A row of the medians of interleaved rounds, with the best of each."""
    entry = bench_results.row(name, events, statistics.median(times), baseline, baseline_events,
                              statistics.median(baseline_times), **extra)
    entry.update(seconds_min=min(times), baseline_seconds_min=min(baseline_times),
                 rounds=len(times))
    return entry


def main():
    cores = len(os.sched_getaffinity(0))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--events", type=int, default=1_000_000,
                        help="events with cut results in the file set (default 1,000,000)")
    parser.add_argument("--workers", default="1,8",
                        help="worker counts to time, e.g. 1,2,4,8,all, 'all' meaning one per "
                             f"available core ({cores} here); 1 is always among them "
                             "(default: 1,8)")
    parser.add_argument("--format", choices=("jsonl", "root"), default="jsonl",
                        help="input and output format (default: jsonl, whose partitions "
                             "the native run processes; root partitions go to the workers' "
                             "Python module)")
    parser.add_argument("--spills-per-partition", type=int, default=100, metavar="N",
                        help="spills per partition (default 100, as reconcuts run)")
    parser.add_argument("--rounds", type=int, default=ROUNDS,
                        help=f"interleaved rounds of every run (default {ROUNDS})")
    parser.add_argument("--data-dir", type=Path, default=REPO / "build" / "bench-data" / "dask",
                        help="where simulated inputs are kept (default: %(default)s)")
    parser.add_argument("--out", help="result file to write (JSON, as the other benchmarks)")
    parser.add_argument("--quick", action="store_true",
                        help=f"{QUICK_EVENTS:,} events, 1 and 2 workers, one round: checks only")
    args = parser.parse_args()
    counts = parse_counts("1,2" if args.quick else args.workers, cores)
    rounds = 1 if args.quick else args.rounds
    events_wanted = QUICK_EVENTS if args.quick else args.events
    spills_per_partition = QUICK_SPILLS_PER_PARTITION if args.quick else args.spills_per_partition
    most = max(counts)

    os.environ.setdefault("VORN_VERBOSE_LEVEL", "3")  # the module's errors only
    from reconcuts.io.data_files import default_datacards_path

    datacards = default_datacards_path().read_text(encoding="utf-8")
    suffix = "." + args.format
    inputs, events = prepare_inputs(args.data_dir, events_wanted, suffix)
    print(f"{len(inputs)} files, {events:,} events; {cores} cores", file=sys.stderr)

    checks, rows, notes = [], [], []
    steps = {workers: [] for workers in counts}
    copies, dask_commands, local_commands = [], [], []
    clusters = {}
    with tempfile.TemporaryDirectory(prefix="reconcuts-dask-bench-", dir=args.data_dir) as scratch:
        scratch = Path(scratch)
        here = run_here(inputs, scratch / f"here{suffix}", datacards)
        expected = (here.flow, digest(scratch / f"here{suffix}"))
        expected_flow = here.flow.to_dict()
        (scratch / f"here{suffix}").unlink()
        try:
            for workers in counts:
                started = time.perf_counter()
                clusters[workers] = Cluster(workers)
                notes.append(f"{workers} worker(s): the cluster started in "
                             f"{time.perf_counter() - started:.1f} s, before any clock")
            for round_number in range(rounds):
                for workers in counts:
                    output = scratch / f"out{workers}{suffix}"
                    taken, pipeline, failures = run_on(clusters[workers], inputs, output,
                                                       spills_per_partition, datacards)
                    steps[workers].append(taken)
                    summary = pipeline.summary
                    print(f"round {round_number + 1}, {workers:3d} worker(s): "
                          + ", ".join(f"{step} {seconds:.2f} s" for step, seconds in taken.items()),
                          file=sys.stderr)
                    if round_number == 0:
                        checks.append(bench_results.check(
                            f"{workers} worker(s): every spill read and counted, no partition "
                            "failed, the single-process cut flow and output",
                            not failures and summary.ok and summary.events == events
                            and summary.spills_read == events // EVENTS_PER_SPILL
                            and pipeline.flow == expected[0] and digest(output) == expected[1],
                            f"{summary.describe()}; failed: {[str(f) for f in failures]}"))
                    if workers == most:
                        copies.append(timed_copy(output, scratch / f"copy{suffix}"))
                    output.unlink()
                # The command line, cluster start included, and the local run on as
                # many threads, one after the other.
                output = scratch / f"command{suffix}"
                seconds, flow = command(inputs, output, ["--executor", "dask", "--workers",
                                                         str(most)])
                dask_commands.append(seconds)
                if round_number == 0:
                    checks.append(bench_results.check(
                        f"reconcuts run --executor dask --workers {most}: the single-process "
                        "cut flow and output", flow == expected_flow
                        and digest(output) == expected[1]))
                output.unlink()
                seconds, flow = command(inputs, output, ["--threads", str(most)])
                local_commands.append(seconds)
                output.unlink()
        finally:
            for cluster in clusters.values():
                cluster.close()

    def step_times(workers, step):
        return [taken[step] for taken in steps[workers]]

    one = step_times(1, "processing")
    for workers in counts[1:]:
        target = (">=", TARGET_EFFICIENCY * workers) if workers == TARGET_WORKERS else None
        rows.append(rounds_row(
            f"partitions processed on a started cluster of {workers} single-threaded workers, "
            f"{events:,} events ({args.format})", events, step_times(workers, "processing"),
            "the same with 1 worker", events, one, target=target))
        efficiency = statistics.median(one) / statistics.median(step_times(workers, "processing"))
        notes.append(f"{workers} worker(s): scaling efficiency {100 * efficiency / workers:.0f}% "
                     "(medians)")
    fixed = step_times(most, "fixed")
    beyond = [cost - copy for cost, copy in zip(fixed, copies)]
    entry = rounds_row(
        f"fixed cost of a run on {most} workers beyond one copy of the output (planning, "
        "birth, merge, removal, less the copy)", events, beyond,
        "copying the output once", events, copies, kind="cost")
    entry["max_seconds"] = TARGET_FIXED_SECONDS
    rows.append(entry)
    for step in ("planning", "birth", "merge", "removal"):
        times = step_times(most, step)
        notes.append(f"{most} workers, {step}: median {statistics.median(times):.2f} s, "
                     f"best {min(times):.2f} s")
    notes.append(f"copying the output once: median {statistics.median(copies):.2f} s")
    rows.append(rounds_row(
        f"reconcuts run --executor dask --workers {most} from the command line, cluster "
        f"start included, {events:,} events ({args.format})", events, dask_commands,
        f"reconcuts run --threads {most}, this process alone", events, local_commands))
    notes.append(f"machine: {cores} cores available ({os.cpu_count()} online); "
                 f"{len(inputs)} input files, partitions of {spills_per_partition} spills of "
                 f"{EVENTS_PER_SPILL} events; {rounds} round(s), medians and bests")
    for note in notes:
        print(note)
    if args.out:
        title = "The Dask executor: scaling with workers, and the fixed cost of a run"
        return bench_results.finish(args.out, title, rows, checks, notes)
    failed = [entry["name"] for entry in checks if not entry["passed"]]
    for name in failed:
        print(f"check failed: {name}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
