#!/usr/bin/env python3
"""Events per second of the Dask executor of `reconcuts run` with 1, 2 and all
available workers on a set of simulated files, and its scaling efficiency: the
throughput with N workers over N times the throughput with one.

Inputs come from `reconcuts simulate` with fixed seeds, every spill a physics spill of
100 events, so that the files hold exactly --events events with cut results (rounded
up to whole spills); they are kept in --data-dir, so that later runs skip the
simulation. Each worker count gets a local cluster of its own (127.0.0.1 only) whose
workers have their module born before the clock starts; the time is that of the run
proper: every partition processed and its part written, the parts merged into one
output, the cut flow added up. The start-up (cluster and module birth) is reported
beside it.

Checks, before any figure counts: every run reads every spill, fails no partition,
counts every event, and all runs give the same cut flow and the same output; the
quick run also compares them with the single-process pipeline.

Run it without taskset: it uses every core it may run on.

    .venv/bin/python benchmarks/python/dask_scaling.py --out dask.json
"""

import argparse
import concurrent.futures
import hashlib
import math
import os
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


def parse_counts(text, cores):
    """Worker counts from "1,2,all"; "all" is the number of cores."""
    counts = []
    for item in text.split(","):
        count = cores if item.strip() == "all" else int(item)
        if count < 1:
            raise argparse.ArgumentTypeError(f"worker counts must be at least 1, not {count}")
        if count not in counts:
            counts.append(count)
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
                hasher.update(arrays[name].tobytes())
        hasher.update(str(file["spills"].num_entries).encode())
    return hasher.hexdigest()


def run_on_cluster(workers, inputs, output, spills_per_partition, datacards):
    """One run on a fresh local cluster of `workers` processes:
    (start-up seconds, run seconds, pipeline, failures)."""
    from reconcuts.dask_client import local_cluster
    from reconcuts.dask_run import DaskRun
    from reconcuts.output_parts import OutputParts
    from reconcuts.partition_plan import plan_partitions
    from reconcuts.pipeline import Pipeline

    started = time.perf_counter()
    cluster = local_cluster(workers)
    client = None
    try:
        from distributed import Client

        client = Client(cluster, set_as_default=False)
        pipeline = Pipeline(datacards)
        names = pipeline.output_cut_names()
        parts = OutputParts(output, names)
        run = DaskRun(client, pipeline, parts=parts, cut_names=names)
        run.start()
        ready = time.perf_counter()
        try:
            partitions = plan_partitions(inputs, spills_per_partition)
            pipeline.summary.inputs.extend(str(path) for path in inputs)
            run.run(partitions)
            finished = time.perf_counter()
        finally:
            run.close()
            parts.discard()
    finally:
        if client is not None:
            client.close()
        cluster.close()
    return ready - started, finished - ready, pipeline, run.failures


def run_here(inputs, output, datacards):
    """The single-process pipeline over the inputs, writing `output`."""
    from reconcuts.formats import open_writer
    from reconcuts.pipeline import Pipeline

    pipeline = Pipeline(datacards)
    pipeline.writer = open_writer(output, pipeline.output_cut_names())
    pipeline.run(inputs)
    pipeline.writer.close(pipeline.metadata())
    return pipeline


def main():
    cores = len(os.sched_getaffinity(0))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--events", type=int, default=1_000_000,
                        help="events with cut results in the file set (default 1,000,000)")
    parser.add_argument("--workers", default="1,2,all",
                        help="worker counts to time, 'all' meaning one per available core "
                             f"({cores} here) (default: 1,2,all)")
    parser.add_argument("--format", choices=("root", "jsonl"), default="root",
                        help="input and output format (default: root)")
    parser.add_argument("--spills-per-partition", type=int, default=100, metavar="N",
                        help="spills per partition (default 100, as reconcuts run)")
    parser.add_argument("--data-dir", type=Path, default=REPO / "build" / "bench-data" / "dask",
                        help="where simulated inputs are kept (default: %(default)s)")
    parser.add_argument("--out", help="result file to write (JSON, as the other benchmarks)")
    parser.add_argument("--quick", action="store_true",
                        help=f"{QUICK_EVENTS:,} events, 1 and 2 workers: checks only")
    args = parser.parse_args()
    counts = parse_counts("1,2" if args.quick else args.workers, cores)
    events_wanted = QUICK_EVENTS if args.quick else args.events
    spills_per_partition = QUICK_SPILLS_PER_PARTITION if args.quick else args.spills_per_partition

    os.environ.setdefault("VORN_VERBOSE_LEVEL", "3")  # the module's errors only
    from reconcuts.data_files import default_datacards_path

    datacards = default_datacards_path().read_text(encoding="utf-8")
    suffix = "." + args.format
    inputs, events = prepare_inputs(args.data_dir, events_wanted, suffix)
    print(f"{len(inputs)} files, {events:,} events; {cores} cores", file=sys.stderr)

    checks, rows, notes, runs = [], [], [], {}
    with tempfile.TemporaryDirectory(prefix="reconcuts-dask-bench-", dir=args.data_dir) as scratch:
        scratch = Path(scratch)
        reference = None
        if args.quick:
            here = run_here(inputs, scratch / f"here{suffix}", datacards)
            reference = (here.flow, digest(scratch / f"here{suffix}"))
        for workers in counts:
            output = scratch / f"out{workers}{suffix}"
            startup, seconds, pipeline, failures = run_on_cluster(
                workers, inputs, output, spills_per_partition, datacards)
            summary = pipeline.summary
            runs[workers] = (seconds, pipeline.flow, digest(output))
            output.unlink()
            print(f"{workers:3d} worker(s): {summary.events / seconds:10,.0f} events/s "
                  f"({seconds:.1f} s; start-up {startup:.1f} s)", file=sys.stderr)
            checks.append(bench_results.check(
                f"{workers} worker(s): every spill read and counted, no partition failed",
                not failures and summary.ok and summary.events == events
                and summary.spills_read == events // EVENTS_PER_SPILL,
                f"{summary.describe()}; failed: {[str(f) for f in failures]}"))
            notes.append(f"{workers} worker(s): start-up (cluster, module birth on every worker) "
                         f"{startup:.1f} s, not in the timed run")
        first = runs[counts[0]]
        checks.append(bench_results.check(
            f"every worker count gives the same cut flow and output ({args.format})",
            all(flow == first[1] and output == first[2] for _, flow, output in runs.values())))
        if reference is not None:
            checks.append(bench_results.check(
                "the Dask runs give the single-process cut flow and output",
                first[1] == reference[0] and first[2] == reference[1]))

    one = runs[1][0] if 1 in runs else None
    for workers in counts:
        seconds = runs[workers][0]
        if one is not None:
            rows.append(bench_results.row(
                f"reconcuts run --executor dask, {workers} worker(s), {events:,} events "
                f"({args.format})", events, seconds, "the same with 1 worker", events, one))
            efficiency = one / seconds / workers
            notes.append(f"{workers} worker(s): {events / seconds:,.0f} events/s, speed-up "
                         f"{one / seconds:.2f}, scaling efficiency {100 * efficiency:.0f}%")
    notes.append(f"machine: {cores} cores available ({os.cpu_count()} online); "
                 f"{len(inputs)} input files, partitions of {spills_per_partition} spills of "
                 f"{EVENTS_PER_SPILL} events")
    for note in notes:
        print(note)
    if args.out:
        title = "The Dask executor: scaling with workers"
        bench_results.write(args.out, title, rows, checks, notes)
    failed = [entry["name"] for entry in checks if not entry["passed"]]
    for name in failed:
        print(f"check failed: {name}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
