#!/usr/bin/env python3
"""`reconcuts run` as whole commands over 100,000 simulated events, against baselines
measured in the same run: json.loads of every line of the same file, a columnar peer
(awkward and NumPy, columnar_peer.py), ROOT alone reading and writing the same spills
tree (the C++ program RootSpillBaseline), one thread against many, and the start-up of
a run against the interpreter's; and the peak resident memory of runs over 100,000 and
over 1,000,000 events.

The figures, each on the same input (a JSON-lines file and a ROOT file of the same
spills, from `reconcuts simulate` with its defaults and a fixed seed):

- JSON lines to JSON lines (`run IN.jsonl -o OUT.jsonl`), one thread, against json.loads,
  in wall seconds and in CPU seconds of the whole command;
- the selection alone (`run IN.jsonl`, no output), one thread, against the columnar peer;
- JSON lines to ROOT and ROOT to ROOT, one thread, in CPU seconds of the whole command,
  against the CPU seconds of ROOT alone writing the processed spills (and, for ROOT
  input, reading the input's);
- JSON lines to JSON lines on 2, 4, 8 and all cores (with as many threads), against
  one thread; only when `reconcuts run` has a --threads option;
- `run` on a one-spill JSON-lines file, wall time, against `python -c pass`;
- peak resident memory over ten times the events (ten inputs), JSON lines and ROOT.

"One thread" is `--threads 1` when `reconcuts run --help` offers the option, and the
command as it is otherwise. Events are those holding cut results (the cut flow's
"events"). Every command runs once first, on all cores side by side, to check its
answer: each exits with 0; all runs give the same cut flow; the outputs hold every
spill, and the ROOT output every event in its cut tree; a run with more threads writes
the same bytes as with one; json.loads reads every line; the columnar peer's judged
and passed counts equal the cut flow's for every cut it implements; ROOT alone reads
and writes every spill, and the processed spills it writes hold the cut flow's events.
Then (not in --quick mode) every figure and its baselines run in turns, interleaved,
ROUNDS times, pinned to this process's core (the thread runs to as many cores as
threads); each row gives the median and the best of the rounds. The memory runs over
1,000,000 events run meanwhile on other cores. Exits with 1 when a check fails.

Inputs are kept in --data-dir, so that later runs skip the simulation.

    taskset -c 3 .venv/bin/python benchmarks/python/host_benchmark.py --out host.json
"""

from __future__ import annotations

import argparse
import concurrent.futures
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import bench_results

REPO = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent
SPILLS, EVENTS_PER_SPILL = 1000, 100  # 100,000 events per file
MEMORY_FILES = 10  # inputs of the 1,000,000-event memory runs
QUICK_SPILLS, QUICK_EVENTS_PER_SPILL = 4, 25
ROUNDS = 3  # timed turns of every figure and baseline
STARTUP_REPEATS = 5  # start-up runs (and interpreter starts) per round
THREADS = (2, 4, 8)  # besides one thread and all cores
QUICK_THREADS = (2,)
# The ROOT output's threaded run is measured at this count.
ROOT_THREADS = 8
STARTUP_TARGET_SECONDS = 0.15
MEMORY_GROWTH_TARGET = 0.05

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


@dataclass
class Measured:
    """One finished command."""

    status: int
    wall: float  #: seconds
    cpu: float  #: user and system seconds of the process and its threads
    peak_mb: float  #: peak resident memory
    stdout: str
    stderr: str

    def result(self) -> dict:
        """The JSON line that a baseline program printed last."""
        return json.loads(self.stdout.strip().splitlines()[-1])


def run_measured(command: list[str], cpus: set[int] | None = None) -> Measured:
    """Runs `command` on the cores `cpus` (default: this process's) and measures it."""
    with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
        started = time.perf_counter()
        process = subprocess.Popen(
            command, stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL,
            preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - started
        process.returncode = os.waitstatus_to_exitcode(status)
        stdout.seek(0)
        stderr.seek(0)
        return Measured(process.returncode, wall, usage.ru_utime + usage.ru_stime,
                        usage.ru_maxrss / 1024, stdout.read().decode(errors="replace"),
                        stderr.read().decode(errors="replace"))


def host_command(*arguments: str) -> list[str]:
    return [sys.executable, "-m", "reconcuts", *arguments]


def all_cores() -> set[int]:
    return set(range(os.cpu_count() or 1))


def simulate(path: Path, spills: int, events_per_spill: int, seed: int) -> None:
    """Writes the simulated file unless a complete one is there already; on any core."""
    done = path.with_name(path.name + ".done")
    if done.exists() and path.exists():
        return
    measured = run_measured(host_command(
        "simulate", "-o", str(path), "--spills", str(spills),
        "--events-per-spill", str(events_per_spill), "--seed", str(seed), "-q"), all_cores())
    if measured.status != 0:
        raise RuntimeError(f"reconcuts simulate failed ({measured.status}): "
                           f"{measured.stderr.strip()}")
    done.touch()


def prepare_inputs(data_dir: Path, spills: int, events_per_spill: int,
                   memory_files: int) -> dict:
    """{"jsonl", "root", "one_spill", "memory_root": [...], "memory_jsonl": [...]},
    simulated in parallel. The first ROOT file holds the spills of the JSON-lines file;
    the JSON-lines memory inputs are links to that file under other names."""
    data_dir.mkdir(parents=True, exist_ok=True)
    stem = f"spills{spills}x{events_per_spill}"
    jsonl = data_dir / f"{stem}-seed1.jsonl"
    root = [data_dir / f"{stem}-seed{seed}.root" for seed in range(1, memory_files + 1)]
    one_spill = data_dir / f"spills1x{events_per_spill}-seed1.jsonl"
    jobs = [(jsonl, spills, 1), (one_spill, 1, 1)]
    jobs += [(path, spills, seed) for seed, path in enumerate(root, start=1)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        for future in [pool.submit(simulate, path, count, events_per_spill, seed)
                       for path, count, seed in jobs]:
            future.result()
    links = data_dir / f"{stem}-seed1-links"
    links.mkdir(exist_ok=True)
    memory_jsonl = []
    for index in range(1, memory_files + 1):
        link = links / f"part{index:02d}.jsonl"
        if not link.is_symlink():
            link.symlink_to(jsonl)
        memory_jsonl.append(link)
    return {"jsonl": jsonl, "root": root[0], "one_spill": one_spill,
            "memory_root": root, "memory_jsonl": memory_jsonl}


def threads_supported() -> bool:
    measured = run_measured(host_command("run", "--help"))
    return measured.status == 0 and "--threads" in measured.stdout


def cores_for(threads: int, pinned: int) -> set[int]:
    """`threads` cores: this process's core and the ones below it, wrapping round."""
    count = os.cpu_count() or 1
    return {(pinned - offset) % count for offset in range(min(threads, count))}


def other_cores(count: int) -> list[set[int] | None]:
    """`count` single cores this process is not pinned to, the lowest first, away from
    those that the thread runs take (None when there are none)."""
    others = sorted(all_cores() - os.sched_getaffinity(0))
    return [({others[i % len(others)]} if others else None) for i in range(count)]


def digest(path: Path) -> str:
    hashed = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            hashed.update(block)
    return hashed.hexdigest()


def line_count(path: Path) -> int:
    with open(path, "rb") as stream:
        return sum(1 for line in stream if line.strip())


def cut_flow(report: Path) -> dict:
    """The counts of a report: events, per cut judged and passed, the flow."""
    document = json.loads(report.read_text())
    return {"events": document["events"],
            "cuts": [{key: cut[key] for key in ("name", "judged", "passed")}
                     for cut in document["cuts"]],
            "flow": [{key: step[key] for key in ("name", "cumulative", "n_minus_1")}
                     for step in document["flow"]]}


class Bench:
    """The commands of this benchmark, their checks, and their timed samples."""

    def __init__(self, args: argparse.Namespace, inputs: dict, scratch: Path) -> None:
        self.args = args
        self.inputs = inputs
        self.scratch = scratch
        self.quick = args.quick
        self.pinned = min(os.sched_getaffinity(0))
        self.threads = threads_supported()
        self.thread_counts: list[int] = []
        if self.threads:
            self.thread_counts = sorted(set(QUICK_THREADS if self.quick else THREADS)
                                        | {os.cpu_count() or 1})
        self.checks: list[dict] = []
        self.notes: list[str] = []
        self.samples: dict[str, list[Measured]] = {}

    def check(self, name: str, passed: bool, detail: str = "") -> bool:
        self.checks.append(bench_results.check(name, passed, detail))
        return passed

    def thread_option(self, threads: int) -> list[str]:
        return ["--threads", str(threads)] if self.threads else []

    def path(self, name: str) -> Path:
        return self.scratch / name

    # The commands, by name: (command, the cores of a timed run).
    def commands(self) -> dict[str, tuple[list[str], set[int] | None]]:
        one = self.thread_option(1)
        jsonl, root = str(self.inputs["jsonl"]), str(self.inputs["root"])
        baseline = str(self.args.root_baseline)
        commands = {
            "loads": ([sys.executable, "-c", JSON_LOADS, jsonl], None),
            "peer": ([sys.executable, str(HERE / "columnar_peer.py"), jsonl], None),
            "jsonl to jsonl": (host_command("run", jsonl, "-o", str(self.path("out.jsonl")),
                                            "-q", *one), None),
            "selection": (host_command("run", jsonl, "-q", *one), None),
            "jsonl to root": (host_command("run", jsonl, "-o", str(self.path("out-jsonl.root")),
                                           "-q", *one), None),
            "root to root": (host_command("run", root, "-o", str(self.path("out.root")),
                                          "-q", *one), None),
            "root read": ([baseline, "read", root], None),
            # The processed spills, as the checking run of JSON lines to JSON lines wrote them.
            "root write": ([baseline, "write", str(self.path("check.jsonl")),
                            str(self.path("baseline.root"))], None),
            "startup": (host_command("run", str(self.inputs["one_spill"]), "-q", *one), None),
            "python": ([sys.executable, "-c", "pass"], None),
        }
        for threads in self.thread_counts:
            commands[f"threads {threads}"] = (
                host_command("run", jsonl, "-o", str(self.path(f"out-t{threads}.jsonl")), "-q",
                             "--threads", str(threads)),
                cores_for(threads, self.pinned))
        if ROOT_THREADS in self.thread_counts:
            commands[f"threads {ROOT_THREADS} root"] = (
                host_command("run", jsonl, "-o", str(self.path(f"out-t{ROOT_THREADS}.root")),
                             "-q", "--threads", str(ROOT_THREADS)),
                cores_for(ROOT_THREADS, self.pinned))
        return commands

    def check_runs(self) -> int:
        """Runs every command once, side by side on all cores, and checks its answer;
        returns the events holding cut results."""
        one = self.thread_option(1)
        jsonl, root = self.inputs["jsonl"], self.inputs["root"]
        spills = line_count(jsonl)
        runs = {
            "jsonl to jsonl": ["run", str(jsonl), "-o", str(self.path("check.jsonl"))],
            "selection": ["run", str(jsonl)],
            "jsonl to root": ["run", str(jsonl), "-o", str(self.path("check-jsonl.root"))],
            "root to root": ["run", str(root), "-o", str(self.path("check.root"))],
            "startup": ["run", str(self.inputs["one_spill"])],
        }
        runs.update({f"threads {threads}": ["run", str(jsonl), "-o",
                                            str(self.path(f"check-t{threads}.jsonl")),
                                            "--threads", str(threads)]
                     for threads in self.thread_counts})
        if ROOT_THREADS in self.thread_counts:
            runs[f"threads {ROOT_THREADS} root"] = [
                "run", str(jsonl), "-o", str(self.path(f"check-t{ROOT_THREADS}.root")),
                "--threads", str(ROOT_THREADS)]
        commands = self.commands()
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            futures = {}
            for name, arguments in runs.items():
                extra = [] if name.startswith("threads") else one
                report = str(self.path(f"check-{name.replace(' ', '-')}.json"))
                futures[name] = pool.submit(run_measured, host_command(
                    *arguments, "--report", report, "-q", *extra), all_cores())
            for name in ("loads", "peer", "root read", "python"):
                futures[name] = pool.submit(run_measured, commands[name][0], all_cores())
            done = {name: future.result() for name, future in futures.items()}
        for name, measured in done.items():
            self.check(f"{name}: the command exits with 0", measured.status == 0,
                       measured.stderr.strip()[-400:])
        if any(measured.status != 0 for measured in done.values()):
            return 0

        flows = {name: cut_flow(self.path(f"check-{name.replace(' ', '-')}.json"))
                 for name in runs}
        reference = flows["jsonl to jsonl"]
        events = reference["events"]
        self.check("every run over the same spills gives the same cut flow",
                   all(flows[name] == reference for name in runs if name != "startup"))
        self.check("the events holding cut results are counted", events > 0)
        self.check("the JSON-lines output holds every spill",
                   line_count(self.path("check.jsonl")) == spills)
        self.check_root_output(self.path("check.root"), spills, events)
        self.check_root_output(self.path("check-jsonl.root"), spills, events)
        if ROOT_THREADS in self.thread_counts:
            self.check_root_output(self.path(f"check-t{ROOT_THREADS}.root"), spills, events)
        for threads in self.thread_counts:
            self.check(f"--threads {threads} writes the same bytes as one thread",
                       digest(self.path(f"check-t{threads}.jsonl"))
                       == digest(self.path("check.jsonl")))
        self.check("json.loads reads every line", done["loads"].result()["lines"] == spills)
        peer = done["peer"].result()
        counts = {cut["name"]: (cut["judged"], cut["passed"]) for cut in reference["cuts"]}
        mismatched = [name for name in peer["passed"]
                      if counts.get(name) != (peer["judged"][name], peer["passed"][name])]
        self.check("the columnar peer's counts equal the cut flow's, cut by cut",
                   peer["events"] == events and not mismatched,
                   f"events {peer['events']} vs {events}; differing: {mismatched}")
        read = done["root read"].result()
        self.check("ROOT alone reads every spill of the ROOT input", read["entries"] == spills)
        write = run_measured(commands["root write"][0], all_cores())
        if self.check("ROOT alone writes the processed spills", write.status == 0,
                      write.stderr.strip()[-400:]):
            written = write.result()
            self.check("the processed spills ROOT alone writes hold every spill and event",
                       (written["entries"], written["events_with_cuts"]) == (spills, events))
        self.first = done
        self.first["root write"] = write
        return events

    def check_root_output(self, path: Path, spills: int, events: int) -> None:
        try:
            import uproot
        except ImportError:
            self.check(f"{path.name}: uproot is installed to read it", False)
            return
        with uproot.open(path) as file:
            found = (file["spills"].num_entries, file["cut_results"].num_entries)
        self.check(f"{path.name} holds every spill, and every event in its cut tree",
                   found == (spills, events), f"{found} for {(spills, events)}")

    def timed_rounds(self) -> None:
        """Every command in turn, ROUNDS times (the start-up ones STARTUP_REPEATS times
        each round); in quick mode, the checking runs stand for them."""
        if self.quick:
            self.samples = {name: [measured] for name, measured in self.first.items()}
            return
        commands = self.commands()
        for _ in range(ROUNDS):
            for name, (command, cpus) in commands.items():
                repeats = STARTUP_REPEATS if name in ("startup", "python") else 1
                for _ in range(repeats):
                    measured = run_measured(command, cpus)
                    if measured.status != 0:
                        self.check(f"{name}: the timed command exits with 0", False,
                                   measured.stderr.strip()[-400:])
                        continue
                    self.samples.setdefault(name, []).append(measured)

    def seconds(self, name: str, kind: str = "wall") -> list[float]:
        """The samples of a command: wall or CPU seconds of the whole command, or the
        seconds a baseline reported for the part it times."""
        runs = self.samples.get(name, [])
        if kind == "wall":
            return [run.wall for run in runs]
        if kind == "cpu":
            return [run.cpu for run in runs]
        return [run.result()[kind] for run in runs]

    def row(self, rows: list, name: str, events: int, samples: list[float], baseline: str,
            baseline_samples: list[float], kind: str = "speed", target=None, **extra) -> None:
        if not samples or not baseline_samples:
            self.check(f"{name}: measured", False)
            return
        entry = bench_results.row(name, events, statistics.median(samples), baseline, events,
                                  statistics.median(baseline_samples), kind=kind, target=target)
        entry.update(seconds_min=min(samples), baseline_seconds_min=min(baseline_samples),
                     rounds=len(samples), **extra)
        rows.append(entry)

    def rows(self, events: int) -> list[dict]:
        rows: list[dict] = []
        threads = "--threads 1" if self.threads else "one thread (no --threads option)"
        loads = "json.loads of every line of the same JSON-lines file"
        self.row(rows, f"run IN.jsonl -o OUT.jsonl, {threads}", events,
                 self.seconds("jsonl to jsonl"), loads, self.seconds("loads", "seconds"),
                 target=(">=", 6.0))
        self.row(rows, f"run IN.jsonl -o OUT.jsonl, {threads}: CPU seconds", events,
                 self.seconds("jsonl to jsonl", "cpu"), loads, self.seconds("loads", "seconds"),
                 target=(">=", 4.0))
        self.row(rows, f"run IN.jsonl (selection alone, no output), {threads}", events,
                 self.seconds("selection"),
                 "columnar peer: awkward.from_json with a schema, the same windows in NumPy",
                 self.seconds("peer", "seconds"), target=(">=", 2.0))
        self.row(rows, f"run IN.root -o OUT.root, {threads}", events,
                 self.seconds("root to root"), loads, self.seconds("loads", "seconds"),
                 target=(">=", 3.0))
        self.row(rows, f"run IN.jsonl -o OUT.root, {threads}: CPU seconds", events,
                 self.seconds("jsonl to root", "cpu"),
                 "ROOT alone (C++) writing the same processed spills tree",
                 self.seconds("root write", "write_cpu_seconds"), kind="cost",
                 target=("<=", 1.5))
        reads = self.seconds("root read", "read_cpu_seconds")
        writes = self.seconds("root write", "write_cpu_seconds")
        self.row(rows, f"run IN.root -o OUT.root, {threads}: CPU seconds", events,
                 self.seconds("root to root", "cpu"),
                 "ROOT alone (C++) reading the input's spills tree and writing the processed one",
                 [read + write for read, write in zip(reads, writes)], kind="cost",
                 target=("<=", 1.5))
        one = self.seconds("jsonl to jsonl")
        for count in self.thread_counts:
            label = "all cores" if count == os.cpu_count() else f"{count} cores"
            self.row(rows, f"run IN.jsonl -o OUT.jsonl, --threads {count} on {label}", events,
                     self.seconds(f"threads {count}"), "the same, --threads 1 on one core",
                     one, target=(">=", 6.0) if count == 8 else None)
        if ROOT_THREADS in self.thread_counts:
            self.row(rows, f"run IN.jsonl -o OUT.root, --threads {ROOT_THREADS} on "
                     f"{ROOT_THREADS} cores", events,
                     self.seconds(f"threads {ROOT_THREADS} root"),
                     "the same, --threads 1 on one core", self.seconds("jsonl to root"),
                     target=(">=", 4.0))
        if not self.thread_counts:
            self.notes.append("reconcuts run has no --threads option here: the runs on "
                              "2, 4, 8 and all cores were not measured")
        startup_events = max(cut_flow(self.path("check-startup.json"))["events"], 1)
        self.row(rows, "start-up: run on a one-spill JSON-lines file (wall)", startup_events,
                 self.seconds("startup"), "python -c pass", self.seconds("python"), kind="cost",
                 max_seconds=STARTUP_TARGET_SECONDS)
        return rows


def memory_commands(bench: Bench) -> dict[str, list[str]]:
    one = bench.thread_option(1)
    return {
        "jsonl": host_command("run", *map(str, bench.inputs["memory_jsonl"]),
                              "-o", str(bench.path("memory.jsonl")), "-q", *one),
        "root": host_command("run", *map(str, bench.inputs["memory_root"]),
                             "-o", str(bench.path("memory.root")), "-q", *one),
    }


def memory_notes(bench: Bench, results: dict[str, Measured], events: int) -> None:
    for form, small_name, label in (("jsonl", "jsonl to jsonl", "JSON lines to JSON lines"),
                                    ("root", "root to root", "ROOT to ROOT")):
        large = results[form]
        if not bench.check(f"the {label} run over {MEMORY_FILES} inputs exits with 0",
                           large.status == 0, large.stderr.strip()[-400:]):
            continue
        small = statistics.median(run.peak_mb for run in bench.samples[small_name])
        growth = large.peak_mb / small - 1
        verdict = "met" if growth <= MEMORY_GROWTH_TARGET else "missed"
        bench.notes.append(
            f"peak resident memory, {label}: {small:.0f} MB over {events:,} events, "
            f"{large.peak_mb:.0f} MB over {MEMORY_FILES * events:,} events ({MEMORY_FILES} "
            f"inputs; ran on another core, {large.wall:.0f} s); growth {100 * growth:+.1f}% "
            f"(target within {100 * MEMORY_GROWTH_TARGET:.0f}%: {verdict})")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="result file to write (JSON)")
    parser.add_argument("--data-dir", type=Path, default=REPO / "build" / "bench-data",
                        help="where simulated inputs are kept (default: %(default)s)")
    parser.add_argument("--root-baseline", type=Path,
                        default=REPO / "build" / "bench" / "benchmarks" / "RootSpillBaseline",
                        help="the RootSpillBaseline program (default: %(default)s)")
    parser.add_argument("--quick", action="store_true",
                        help="small inputs, every command once: checks only")
    args = parser.parse_args()
    title = "The host's reconcuts run"

    measured = run_measured(host_command("--help"))
    if measured.status != 0 or not args.root_baseline.is_file():
        detail = measured.stderr.strip()[-400:] or f"no program {args.root_baseline}"
        return bench_results.finish(args.out, title, [], [bench_results.check(
            "the reconcuts command and RootSpillBaseline run", False, detail)])

    spills, per_spill = ((QUICK_SPILLS, QUICK_EVENTS_PER_SPILL) if args.quick
                         else (SPILLS, EVENTS_PER_SPILL))
    inputs = prepare_inputs(args.data_dir, spills, per_spill, MEMORY_FILES)

    with tempfile.TemporaryDirectory(prefix="reconcuts-bench-") as scratch:
        bench = Bench(args, inputs, Path(scratch))
        bench.notes.append(f"load average at the start: {os.getloadavg()[0]:.1f} "
                           f"on {os.cpu_count()} cores")
        events = bench.check_runs()
        if not events:
            return bench_results.finish(args.out, title, [], bench.checks, bench.notes)
        memory: dict[str, concurrent.futures.Future] = {}
        background = concurrent.futures.ThreadPoolExecutor(max_workers=2)
        # The long memory runs go on other cores while the figures are timed here.
        for (form, command), cores in zip(memory_commands(bench).items(), other_cores(2)):
            memory[form] = background.submit(run_measured, command,
                                             all_cores() if args.quick else cores)
        bench.timed_rounds()
        rows = bench.rows(events)
        memory_notes(bench, {form: future.result() for form, future in memory.items()}, events)
        background.shutdown()
        bench.notes.append(
            f"inputs: {inputs['jsonl'].stat().st_size / 1e6:.0f} MB of JSON lines, "
            f"{inputs['root'].stat().st_size / 1e6:.0f} MB of ROOT file, {spills:,} spills of "
            f"{per_spill} events ({events:,} holding cut results); a run is timed as the whole "
            "command, interpreter start and imports included; json.loads, the columnar peer "
            "and ROOT alone time only their work, not their start")
        if not args.quick:
            copy = run_measured([str(args.root_baseline), "copy", str(inputs["root"]),
                                 str(bench.path("copy.root"))])
            if bench.check("ROOT alone copies the input's spills tree", copy.status == 0,
                           copy.stderr.strip()[-400:]):
                result = copy.result()
                bench.notes.append(
                    f"ROOT alone copying the input's spills tree as it is: "
                    f"{result['read_cpu_seconds']:.2f} CPU s reading, "
                    f"{result['write_cpu_seconds']:.2f} CPU s writing {result['entries']:,} spills")
    return bench_results.finish(args.out, title, rows, bench.checks, bench.notes)


if __name__ == "__main__":
    sys.exit(main())
