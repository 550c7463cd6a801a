"""``reconcuts run --executor dask``: partitions on a local Dask cluster.

Behaviours covered:
- partitions: whole files and ranges of spills that together read every spill of an
  input exactly once, in order; a compressed file stays whole;
- the simulated sample split over several files and many partitions gives the report
  (cut flow, counts, problems), the output content, its metadata and the plots of
  the single-process run, on an existing scheduler and on a cluster of its own;
- a worker killed while it runs a partition: the partition is tried again and the
  run ends as the single-process run does;
- a partition that fails on both attempts (its part file exceeds the workers' file
  size limit) is reported with its input; the other partitions' spills and counts are
  kept, and the exit status is 1;
- ``--strict`` stops at the first problem and leaves nothing behind, and so do a
  terminated run and an output that cannot be written from its parts (status 3);
- scale-out options that do not fit together are refused before any work;
- JSON-lines byte ranges cut between lines wherever they begin and end, and problem
  reports name the inputs as given, with lines of the whole file: byte for byte the
  single-process report, also for relative names;
- the cluster named by --scheduler-file or Dask's configuration, and through TLS;
  malformed addresses and servers that are no scheduler are refused within bounds,
  and a stop request is honoured while connecting;
- a killed worker takes only its partition; a partition that one worker fails is
  retried on another; a lost scheduler aborts the run (status 4) and writes nothing;
  a worker that cannot see the files, or cannot birth the module, stops the run
  before any work, named;
- run_on_dask on an existing client gives the command's cut flow and output; its
  workers' modules log at the client's level, whatever their environment says;
- JSON-lines partitions run natively, on --threads-per-worker
  threads, with the single-process report and output.
"""

from __future__ import annotations

import contextlib
import gzip
import io
import json
import os
import resource
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from reconcuts.cli import EXIT_CLUSTER, EXIT_IO, EXIT_OK, EXIT_PROBLEMS, EXIT_USAGE, main
from reconcuts.dask._partitions import Partition, plan_partitions, split_tail
from reconcuts.flow.results import read_cut_table, read_metadata

distributed = pytest.importorskip("distributed")

#: Spills per partition in these tests: small, so that every file is split.
SPLIT = "3"


def _simulate(path: Path, spills: int, events: int, seed: int) -> Path:
    assert main(["simulate", "-o", str(path), "--spills", str(spills), "--events-per-spill",
                 str(events), "--seed", str(seed), "--quiet"]) == EXIT_OK
    return path


@pytest.fixture(scope="module")
def sample(tmp_path_factory) -> list[Path]:
    """The simulated sample over three files of every input format; the first has a
    malformed line in its second partition."""
    directory = tmp_path_factory.mktemp("sample")
    first = _simulate(directory / "a.jsonl", 8, 30, 21)
    lines = first.read_text().splitlines()
    lines.insert(4, '{"spill_number": ')
    first.write_text("\n".join(lines) + "\n")
    return [first, _simulate(directory / "b.root", 7, 30, 22),
            _simulate(directory / "c.jsonl.gz", 4, 30, 23)]


@pytest.fixture(scope="module")
def cluster():
    """A client of a local cluster of two worker processes, set up as the command sets
    up its own (a task whose worker dies fails at once, so that the run's retry shows)."""
    from reconcuts.dask._client import local_cluster

    local = local_cluster(2)
    client = distributed.Client(local, set_as_default=False)
    yield client
    client.close()
    local.close()


def _command(capsys, inputs: list[Path], output: Path, *options: str) -> tuple[int, str, dict]:
    """Runs ``reconcuts run`` in this process; returns (status, stderr, report)."""
    report = output.with_name(f"{output.name}.report.json")
    capsys.readouterr()
    status = main(["run", "--quiet", *map(str, inputs), "-o", str(output), "--report", str(report),
                   *options])
    err = capsys.readouterr().err
    return status, err, (json.loads(report.read_text()) if report.exists() else {})


def _content(path: Path) -> object:
    """What a processed file holds: its text for JSON lines, its spills and flat cut
    results for ROOT files."""
    if path.name.endswith(".gz"):
        return gzip.decompress(path.read_bytes())
    if path.name.endswith(".jsonl"):
        return path.read_bytes()
    from reconcuts.flow.results import _documents

    table = read_cut_table(path)
    return (list(_documents(path)), table.names, table.event_number.tolist(),
            table["Mass_cut"].values.tolist(), table["good_particle"].passed.tolist())


def _problems(stderr: str) -> list[str]:
    return [line for line in stderr.splitlines() if "malformed JSON" in line]


def _leftovers(directory: Path) -> list[str]:
    return sorted(p.name for p in directory.iterdir() if p.name.startswith("."))


def _records_of(partitions: list[Partition]) -> tuple[int, list[tuple[str, str]], bytes]:
    """What the partitions' runs (as a worker runs each) read: the spills, the
    (location, message) of every problem, located in the whole file as the client does
    (lines after the lines of the earlier ranges), and the spills written, in order."""
    import tempfile
    from unittest import mock

    from reconcuts.dask._tasks import PartitionJob, _process
    from reconcuts.io.data_files import default_datacards_path
    from reconcuts.run.config import RunConfig

    config = RunConfig(default_datacards_path().read_text())
    spills, problems, written = 0, [], b""
    offset = 0
    # Every problem is wanted here, not the first few that a report shows.
    with tempfile.TemporaryDirectory() as directory, \
            mock.patch("reconcuts.run.summary.KEPT_PROBLEMS", 1 << 20):
        for partition in partitions:
            if partition.start == 0:
                offset = 0
            part = Path(directory) / f"{partition.index}.jsonl"
            result = _process(PartitionJob(partition, "", config, part_path=str(part)))
            spills += result.totals.spills_read
            problems += [(partition.locate(problem.location, offset), problem.message)
                         for problem in result.summary.problems]
            written += part.read_bytes()
            offset += max(result.lines, 0)
    return spills, problems, written


@pytest.mark.parametrize(
    ("name", "every", "partitions", "records"),
    [("a.jsonl", 3, None, 9), ("b.root", 3, 3, 7), ("c.jsonl.gz", 3, 1, 4), ("a.jsonl", 1000, 1, 9)],
    ids=["jsonl-ranges", "root-entries", "gz-whole", "range-wider-than-file"],
)
def test_partitions_read_every_spill_once_in_order(sample, name, every, partitions, records):
    path = next(p for p in sample if p.name == name)
    planned = plan_partitions([path], every)
    if partitions is None:  # byte ranges of about `every` lines: the count is judged
        assert len(planned) > 1
    else:
        assert len(planned) == partitions
    assert [p.index for p in planned] == list(range(len(planned)))
    whole = _records_of(plan_partitions([path], 1000))
    spills, problems, _ = whole
    assert spills + len(problems) == records
    assert _records_of(planned) == whole
    assert all(location.startswith(f"{path}:") for location, _ in problems)


@pytest.mark.parametrize(
    ("every", "slots", "added"),
    [(2, 1, 0), (2, 2, 2), (3, 4, 4), (3, 50, None)],
    ids=["one-slot-cuts-nothing", "last-two-halved", "last-four-halved", "more-slots-than-partitions"],
)
def test_tail_cut_in_halves_reads_every_spill_once_in_order(sample, every, slots, added):
    planned = plan_partitions(sample, every)
    whole = _records_of(planned)
    tail = split_tail(planned, slots)
    cuttable = [p for p in planned if not p.path.endswith(".gz")
                and not (p.is_root and (p.stop is None or p.stop - p.start < 2))]
    assert len(tail) - len(planned) == (len(cuttable) if added is None else added)
    assert [p.index for p in tail] == list(range(len(tail)))
    assert _records_of(tail) == whole
    # What cannot be cut stays as it was: the compressed file, the ROOT file's last range.
    kept = {(p.path, p.start, p.stop) for p in planned if p not in cuttable}
    assert kept <= {(p.path, p.start, p.stop) for p in tail}


@pytest.mark.parametrize("ending", [b"\n", b""], ids=["newline-at-end", "no-newline-at-end"])
def test_byte_ranges_cut_between_lines_wherever_they_fall(tmp_path, ending):
    # Lines of every length, blank ones among them; none is a spill, so every record
    # is a problem with its line number.
    lines = [b"x" * (number % 7) if number % 5 else b"" for number in range(1, 40)]
    path = tmp_path / "lines.jsonl"
    path.write_bytes(b"\n".join(lines) + ending)
    size = path.stat().st_size
    whole = _records_of([Partition(0, str(path), 0, None, "lines.jsonl")])
    assert [location for location, _ in whole[1]] == [
        f"lines.jsonl:{number}" for number, line in enumerate(lines, start=1) if line]
    # Every small range (cuts at every byte, blank lines and line ends among them), and a
    # few wide ones.
    for step in [*range(1, 24), size // 3, size // 2, size - 1, size, size + 1]:
        starts = list(range(0, size, step))
        ranges = [Partition(i, str(path), start, starts[i + 1] if i + 1 < len(starts) else None,
                            "lines.jsonl") for i, start in enumerate(starts)]
        assert _records_of(ranges) == whole, step


def test_lines_of_a_range_are_counted_when_earlier_ranges_did_not_report(tmp_path):
    path = tmp_path / "lines.jsonl"
    path.write_bytes(b"a\n\nbb\nccc\ndddd\n")
    assert [Partition(0, str(path), start).first_line() for start in (0, 1, 2, 3, 4, 6, 7, 17)] \
        == [1, 2, 2, 3, 4, 4, 5, 6]


@pytest.mark.parametrize("kernel_copy", ["kernel", "refused", "absent"])
def test_json_lines_parts_merge_in_order_and_go(tmp_path, monkeypatch, kernel_copy):
    import errno

    from reconcuts.dask._output_parts import OutputParts

    if kernel_copy == "refused":  # as between file systems that cannot copy in the kernel
        def refuse(*_args):
            raise OSError(errno.EXDEV, "Invalid cross-device link")

        monkeypatch.setattr(os, "copy_file_range", refuse)
    elif kernel_copy == "absent":  # as on systems other than Linux
        monkeypatch.delattr(os, "copy_file_range")
    parts = OutputParts(tmp_path / "out.jsonl", ())
    partitions = [Partition(index, "in.jsonl", index) for index in range(4)]
    texts = [b"", b'{"a": 1}\n' * 1000, b'{"b": 2}\n', b'{"c": 3}\n']
    for partition, text in zip(partitions, texts):
        Path(parts.path_for(partition)).write_bytes(text)
    # The first parts go in as their partitions finish; the rest at the merge.
    parts.part_done(partitions[0])
    parts.part_done(partitions[1])
    assert not (tmp_path / "out.jsonl").exists()
    parts.merge(partitions, {"cutflow": "{}"})
    assert (tmp_path / "out.jsonl").read_bytes() == b"".join(texts)
    assert list(parts.directory.iterdir()) == []
    parts.discard()
    assert _leftovers(tmp_path) == []


def test_output_begun_from_parts_goes_with_a_run_that_stops(tmp_path):
    from reconcuts.dask._output_parts import OutputParts

    parts = OutputParts(tmp_path / "out.jsonl", ())
    partitions = [Partition(index, "in.jsonl", index) for index in range(3)]
    for partition in partitions:
        Path(parts.path_for(partition)).write_bytes(b'{"a": 1}\n')
    parts.part_done(partitions[0])
    parts.part_done(partitions[1])
    with pytest.raises(RuntimeError, match="out of order"):
        parts.merge(partitions[1:], {})  # not the parts already taken
    parts.discard()
    assert not (tmp_path / "out.jsonl").exists()
    assert _leftovers(tmp_path) == []


def test_parts_directory_goes_when_a_part_appears_while_it_is_removed(
        tmp_path, monkeypatch):
    import shutil

    from reconcuts.dask import _output_parts

    parts = _output_parts.OutputParts(tmp_path / "out.root", ())
    remove = shutil.rmtree
    calls = []

    def remove_while_a_part_appears(path, ignore_errors=False):
        remove(path, ignore_errors=ignore_errors)
        calls.append(path)
        if len(calls) == 1:  # a cancelled partition's worker starts its part meanwhile
            Path(path).mkdir()
            (Path(path) / ".000001.root.abc.part").write_bytes(b"root")

    monkeypatch.setattr(_output_parts.shutil, "rmtree", remove_while_a_part_appears)
    parts.discard()
    assert len(calls) == 2
    assert _leftovers(tmp_path) == []


@pytest.fixture(scope="module")
def single(sample, tmp_path_factory, mapper_type):
    """The single-process run over the sample into every output format."""
    directory = tmp_path_factory.mktemp("single")
    runs = {}
    for suffix in (".jsonl", ".jsonl.gz", ".root"):
        output = directory / f"out{suffix}"
        report = directory / f"out{suffix}.report.json"
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors):
            status = main(["run", "--quiet", *map(str, sample), "-o", str(output), "--report",
                           str(report), "--plots", str(directory / f"plots{suffix}")])
        assert status == EXIT_PROBLEMS  # the malformed line
        runs[suffix] = (output, status, errors.getvalue(), json.loads(report.read_text()))
    return runs


@pytest.mark.parametrize("suffix", [".jsonl", ".jsonl.gz", ".root"])
def test_dask_run_gives_the_single_process_report_and_output(
        tmp_path, sample, single, cluster, capsys, suffix):
    reference, reference_status, reference_err, reference_report = single[suffix]
    output = tmp_path / f"out{suffix}"
    # The ROOT output runs on a cluster of its own, the others on the existing one.
    where = (["--workers", "2"] if suffix == ".root"
             else ["--scheduler", cluster.scheduler.address])
    status, err, report = _command(capsys, sample, output, "--executor", "dask",
                                   "--spills-per-partition", SPLIT, "--plots",
                                   str(tmp_path / "plots"), *where)
    assert status == reference_status, err
    assert report == reference_report
    assert report["run"]["spills_read"] == 19 and report["run"]["malformed_records"] == 1
    assert _problems(err) == _problems(reference_err) and len(_problems(err)) == 1
    assert _content(output) == _content(reference)
    assert read_metadata(output) == read_metadata(reference)
    reference_plots = reference.parent / f"plots{suffix}"
    assert sorted(p.name for p in (tmp_path / "plots").iterdir()) == sorted(
        p.name for p in reference_plots.iterdir())
    for plot in reference_plots.iterdir():
        assert (tmp_path / "plots" / plot.name).read_bytes() == plot.read_bytes(), plot.name
    if suffix == ".root":  # the merged output holds the added-up histograms of the partitions
        import uproot

        from reconcuts.flow.results import read_histograms

        with uproot.open(output) as file:
            assert "histograms/counts" in file
        merged, alone = read_histograms(output), read_histograms(reference)
        assert all(merged[key] == alone[key] for key in alone) and merged.left_out == alone.left_out
    assert _leftovers(tmp_path) == []


@pytest.mark.parametrize("suffix", [".jsonl", ".jsonl.gz"])
def test_native_partitions_on_threads_give_the_single_process_report_and_output(
        tmp_path, sample, single, cluster, capsys, suffix):
    # Without plots the JSON-lines partitions go to the native run, on two threads
    # each; the ROOT input's partitions still go to the workers' module.
    reference, reference_status, reference_err, reference_report = single[suffix]
    output = tmp_path / f"out{suffix}"
    status, err, report = _command(capsys, sample, output, "--executor", "dask",
                                   "--spills-per-partition", SPLIT, "--threads-per-worker", "2",
                                   "--scheduler", cluster.scheduler.address)
    assert status == reference_status, err
    assert report == reference_report
    assert _problems(err) == _problems(reference_err) and len(_problems(err)) == 1
    assert _content(output) == _content(reference)
    assert read_metadata(output) == read_metadata(reference)
    assert _leftovers(tmp_path) == []


@pytest.fixture(scope="module")
def long_jsonl(tmp_path_factory) -> Path:
    """A file whose single partition takes a worker a few seconds."""
    return _simulate(tmp_path_factory.mktemp("long") / "long.jsonl", 12, 600, 31)


def _start_then(directory: Path, source: Path, output: Path, cluster, act) -> tuple[int, str]:
    """Runs ``reconcuts run`` on the cluster in a fresh interpreter, calls `act(process)`
    once a worker has started on the one partition, and returns (status, stderr)."""
    process = subprocess.Popen(
        [sys.executable, "-m", "reconcuts", "run", "--quiet", str(source), "-o", str(output),
         "--report", str(directory / "report.json"), "--executor", "dask",
         "--scheduler", cluster.scheduler.address, "--spills-per-partition", "1000"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # A worker creates the temporary part file as it starts on the partition.
        deadline = time.monotonic() + 120
        while not list(directory.glob(f".{output.name}.*.parts/.000000.*.part")):
            assert process.poll() is None and time.monotonic() < deadline
            time.sleep(0.01)
        act(process)
        _, err = process.communicate(timeout=180)
    finally:
        process.kill()
    return process.returncode, err


def test_partition_whose_worker_is_killed_is_tried_again(
        tmp_path, long_jsonl, cluster, capsys, mapper_type):
    source = long_jsonl
    reference = tmp_path / "reference.jsonl"
    _, _, expected = _command(capsys, [source], reference)
    output = tmp_path / "out.jsonl"
    report = tmp_path / "report.json"
    cluster.wait_for_workers(2, timeout=120)  # an earlier test may have killed them
    pids = cluster.run(os.getpid)

    def kill_every_worker(process):
        for pid in pids.values():
            os.kill(pid, signal.SIGKILL)

    status, err = _start_then(tmp_path, source, output, cluster, kill_every_worker)
    assert status == EXIT_OK, err
    # The cluster's two workers share the file's one partition as two halves.
    assert f"partition 0 ({source} bytes 0-" in err
    assert "failed: the worker running it died" in err
    assert "trying it again" in err
    assert json.loads(report.read_text()) == expected
    assert output.read_bytes() == reference.read_bytes()
    assert _leftovers(tmp_path) == []


def test_terminated_dask_run_leaves_nothing_behind(tmp_path, long_jsonl, cluster):
    output = tmp_path / "out.root"
    status, err = _start_then(tmp_path, long_jsonl, output, cluster,
                              lambda process: process.send_signal(signal.SIGTERM))
    assert status == 130, err
    assert "interrupted" in err
    assert not output.exists() and _leftovers(tmp_path) == []


@pytest.fixture
def file_size_limit(cluster):
    """Limits the size of the files that the cluster's workers write, then lifts it."""

    def limit(size: int) -> None:
        cluster.run(resource.setrlimit, resource.RLIMIT_FSIZE, (size, resource.RLIM_INFINITY))

    yield limit
    limit(resource.RLIM_INFINITY)


def test_partition_failing_twice_is_reported_and_the_others_kept(
        tmp_path, cluster, file_size_limit, capsys, mapper_type):
    small = _simulate(tmp_path / "small.jsonl", 2, 10, 41)
    large = _simulate(tmp_path / "large.jsonl", 6, 60, 42)
    reference = tmp_path / "reference.jsonl"
    _, _, expected = _command(capsys, [small], reference)
    assert reference.stat().st_size < 200_000 < large.stat().st_size
    file_size_limit(200_000)
    output = tmp_path / "out.jsonl"
    status, err, report = _command(capsys, [small, large], output, "--executor", "dask",
                                   "--scheduler", cluster.scheduler.address,
                                   "--spills-per-partition", "1000")
    assert status == EXIT_PROBLEMS, err
    # The large file's one partition goes to the two workers as two halves, and
    # each half's part is too large.
    assert f"partition 2 ({large} bytes 0-" in err
    for half in (2, 3):
        assert f"partition {half} ({large} bytes " in err
    assert "failed: OSError: cannot write" in err
    assert "failed 2 times: OSError: cannot write" in err
    assert "File too large" in err
    failed = report["run"]["failed_partitions"]
    assert len(failed) == 2 and all(str(large) in entry for entry in failed)
    for key in ("events", "cuts", "flow"):
        assert report[key] == expected[key]
    assert report["run"]["spills_read"] == expected["run"]["spills_read"]
    assert output.read_bytes() == reference.read_bytes()
    assert _leftovers(tmp_path) == []


def _limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


@pytest.mark.parametrize("suffix", [".jsonl", ".root"])
def test_output_that_cannot_be_merged_fails_cleanly(tmp_path, sample, cluster, suffix):
    # Only the command's own process is limited: the workers write their parts, and the
    # command fails to write the output from them.
    output = tmp_path / f"out{suffix}"
    result = subprocess.run(
        [sys.executable, "-m", "reconcuts", "run", "--quiet", *map(str, sample), "-o", str(output),
         "--executor", "dask", "--scheduler", cluster.scheduler.address,
         "--spills-per-partition", SPLIT],
        capture_output=True, text=True, preexec_fn=_limit_file_size, timeout=240)
    assert result.returncode == EXIT_IO, result.stderr
    assert f"cannot write {output}" in result.stderr
    assert not output.exists() and _leftovers(tmp_path) == []


def test_line_beyond_the_limit_is_refused_in_a_partition_as_in_one_process(
        tmp_path, cluster, capsys):
    source = _simulate(tmp_path / "long.jsonl", 8, 5, 31)
    lines = source.read_text().splitlines()
    lines.insert(5, "x" * 100_000)
    source.write_text("\n".join(lines) + "\n")
    limit = ["--max-line-size", "64K"]
    single_status, single_err, single_report = _command(capsys, [source], tmp_path / "one.jsonl",
                                                        *limit)
    status, err, report = _command(capsys, [source], tmp_path / "many.jsonl", *limit,
                                   "--executor", "dask", "--spills-per-partition", "2",
                                   "--scheduler", cluster.scheduler.address)
    message = (f"{source}:6: line too long: 100000 bytes, more than the limit of 65536 bytes "
               "(--max-line-size)")
    assert single_status == status == EXIT_PROBLEMS, err
    assert message in single_err and message in err
    assert report["run"] == single_report["run"]
    assert report["run"]["malformed_records"] == 1


def test_strict_dask_run_stops_at_the_first_problem_and_writes_nothing(
        tmp_path, sample, cluster, capsys):
    output = tmp_path / "out.root"
    status, err, report = _command(capsys, sample, output, "--executor", "dask", "--strict",
                                   "--scheduler", cluster.scheduler.address,
                                   "--spills-per-partition", SPLIT)
    assert status == EXIT_PROBLEMS
    assert f"stopped at the first problem (--strict): {sample[0]}:5" in err
    assert report == {} and not output.exists()
    assert _leftovers(tmp_path) == []


_SPILL_WITHOUT_RUN_NUMBER = '{"spill_number": 99, "daq_event_type": "physics_event", "recon_events": []}'


@pytest.mark.parametrize(
    ("line", "said"),
    [('{"spill_number": ', "malformed JSON at column 17: expected a value, found the end"),
     (_SPILL_WITHOUT_RUN_NUMBER, "came back with 1 error(s)")],
    ids=["malformed-line", "spill-with-an-error"],
)
def test_strict_dask_run_says_what_stopped_it_as_the_local_run_does(
        tmp_path, cluster, capsys, line, said):
    # One bad line, in the second partition of the file: the one problem of the run.
    source = _simulate(tmp_path / "in.jsonl", 8, 5, 31)
    lines = source.read_text().splitlines()
    lines[4] = line
    source.write_text("\n".join(lines) + "\n")
    told = {}
    for executor in (["--executor", "local"],
                     ["--executor", "dask", "--scheduler", cluster.scheduler.address,
                      "--spills-per-partition", SPLIT]):
        status, err, _ = _command(capsys, [source], tmp_path / "out.jsonl", "--strict", *executor)
        assert status == EXIT_PROBLEMS, err
        told[executor[1]] = [text for text in err.splitlines() if f"{source}:" in text]
    assert told["dask"] == told["local"]
    assert len(told["local"]) == 2 and said in told["local"][0], told["local"]
    assert told["local"][0].startswith(f"reconcuts: {source}:5: ")
    assert told["local"][1] == f"reconcuts: stopped at the first problem (--strict): {source}:5"
    assert _leftovers(tmp_path) == []


def test_root_input_cut_short_is_reported_once_and_read_as_the_local_run_reads_it(
        tmp_path, small_jsonl, root, cluster, capsys, monkeypatch):
    skim = tmp_path / "skim.root"
    assert main(["run", "--quiet", str(small_jsonl), "-o", str(skim)]) == EXIT_OK
    file = root.TFile.Open(str(skim), "READ")
    key = file.GetKey("spills")
    tree_end = key.GetSeekKey() + key.GetNbytes()
    file.Close()
    (tmp_path / "cut.root").write_bytes(skim.read_bytes()[:tree_end])
    monkeypatch.chdir(tmp_path)
    cut = Path("cut.root")  # named relatively: said as named, not as the workers open it
    told, outputs = {}, {}
    for executor in (["--executor", "local"],
                     ["--executor", "dask", "--scheduler", cluster.scheduler.address,
                      "--spills-per-partition", "2"]):
        output = tmp_path / f"out-{executor[1]}.jsonl"
        status, err, report = _command(capsys, [cut], output, *executor)
        assert status == EXIT_PROBLEMS, err
        assert report["run"]["spills_read"] == 6 and report["run"]["malformed_records"] == 1
        told[executor[1]] = [text for text in err.splitlines() if "truncated" in text]
        outputs[executor[1]] = output.read_bytes()
    assert told["dask"] == told["local"]
    assert len(told["local"]) == 1 and told["local"][0].startswith(
        f"reconcuts: {cut}: the file is truncated ({tree_end} of its {skim.stat().st_size} bytes")
    assert outputs["dask"] == outputs["local"]


@pytest.mark.parametrize(
    ("options", "message"),
    [
        (["--workers", "2"], "--workers needs --executor dask"),
        (["--scheduler", "tcp://127.0.0.1:8786"], "--scheduler needs --executor dask"),
        (["--spills-per-partition", "5"], "--spills-per-partition needs --executor dask"),
        (["--threads-per-worker", "2"], "--threads-per-worker needs --executor dask"),
        (["--executor", "dask", "--threads-per-worker", "0"],
         "--threads-per-worker must be at least 1"),
        (["--executor", "dask", "--threads-per-worker", "5000"],
         "--threads-per-worker must be at most 1024, not 5000"),
        (["--executor", "dask", "--workers", "2", "--scheduler", "tcp://127.0.0.1:8786"],
         "with --scheduler, the scheduler's workers do the work"),
        (["--executor", "dask", "--workers", "0"], "--workers must be at least 1"),
        (["--executor", "dask", "--spills-per-partition", "0"],
         "--spills-per-partition must be at least 1"),
    ],
    ids=["workers-alone", "scheduler-alone", "partition-size-alone", "threads-alone",
         "no-threads", "threads-beyond-the-cap", "workers-and-scheduler",
         "no-workers", "empty-partitions"],
)
def test_scale_out_options_that_do_not_fit_are_refused(small_jsonl, capsys, options, message):
    assert main(["run", str(small_jsonl), *options]) == EXIT_USAGE
    assert message in capsys.readouterr().err


# --- naming the cluster, and clusters that are not what they should be ------------------

def _command_line(*arguments: str, env: dict | None = None, timeout: float = 60,
                  send_sigterm_after: float | None = None) -> tuple[int, str, float]:
    """Runs ``reconcuts run`` in a fresh interpreter; returns (status, stderr, seconds)."""
    started = time.monotonic()
    process = subprocess.Popen([sys.executable, "-m", "reconcuts", "run", "--quiet", *arguments],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env={**os.environ, **(env or {})})
    try:
        if send_sigterm_after is not None:
            time.sleep(send_sigterm_after)
            process.send_signal(signal.SIGTERM)
        _, err = process.communicate(timeout=timeout)
    finally:
        process.kill()
    return process.returncode, err, time.monotonic() - started


@pytest.mark.parametrize(
    ("address", "message"),
    [("foo://bar", "foo://bar is no Dask scheduler address"),
     ("127.0.0.1:9", "127.0.0.1:9 is no Dask scheduler address"),
     ("tcp://", "tcp:// is no Dask scheduler address")],
    ids=["unknown-scheme", "no-scheme", "no-host"],
)
def test_malformed_scheduler_address_is_refused_at_once(small_jsonl, address, message):
    status, err, seconds = _command_line(str(small_jsonl), "--executor", "dask",
                                         "--scheduler", address, timeout=30)
    assert status == EXIT_USAGE, err
    assert message in err
    assert "Traceback" not in err and "Exception ignored" not in err
    assert seconds < 25  # nothing waits for a connection


@pytest.fixture
def http_server():
    """An HTTP server on a free port of 127.0.0.1: what a --scheduler might point at by
    mistake (a dashboard, another service)."""
    import http.server
    import threading

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"tcp://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


def test_server_that_is_no_scheduler_is_reported_within_the_connect_timeout(
        small_jsonl, http_server):
    status, err, _ = _command_line(str(small_jsonl), "--executor", "dask",
                                   "--scheduler", http_server, timeout=40,
                                   env={"DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "2s"})
    assert status == EXIT_USAGE, err
    assert f"cannot connect to the Dask scheduler at {http_server}" in err
    assert "Traceback" not in err


def test_terminating_a_run_that_connects_stops_it(small_jsonl, http_server):
    status, err, seconds = _command_line(
        str(small_jsonl), "--executor", "dask", "--scheduler", http_server, timeout=30,
        send_sigterm_after=3, env={"DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "60s"})
    assert status == 130, err
    assert "interrupted" in err and "Traceback" not in err
    assert seconds < 25  # long before the connect timeout


def test_scheduler_named_by_file_or_dask_configuration(tmp_path, sample, single, cluster, capsys,
                                                       caplog):
    import logging

    import dask

    scheduler_file = tmp_path / "scheduler.json"
    scheduler_file.write_text(json.dumps({"address": cluster.scheduler.address}))
    expected = single[".jsonl"][3]
    status, err, report = _command(capsys, sample, tmp_path / "by-file.jsonl", "--executor",
                                   "dask", "--scheduler-file", str(scheduler_file))
    assert status == EXIT_PROBLEMS and report == expected, err
    with dask.config.set({"scheduler-address": cluster.scheduler.address}), \
            caplog.at_level(logging.INFO, logger="reconcuts"):
        status, err, report = _command(capsys, sample, tmp_path / "by-config.jsonl",
                                       "--executor", "dask")
    assert status == EXIT_PROBLEMS and report == expected, err
    assert f"using the Dask scheduler at {cluster.scheduler.address}" in caplog.text
    assert main(["run", str(sample[0]), "--executor", "dask", "--scheduler-file",
                 str(tmp_path / "none.json")]) == EXIT_USAGE
    assert f"scheduler file {tmp_path / 'none.json'}: no scheduler address" in capsys.readouterr().err


# --- reports and outputs equal to the single-process run's ---------------------------

def test_inputs_named_relatively_give_the_single_process_report_byte_for_byte(
        tmp_path, sample, cluster, capsys, monkeypatch):
    monkeypatch.chdir(sample[0].parent)
    names = [Path(path.name) for path in sample]
    runs = {}
    for executor in (["--executor", "local"],
                     ["--executor", "dask", "--scheduler", cluster.scheduler.address,
                      "--spills-per-partition", SPLIT]):
        name = executor[1]
        output = tmp_path / f"{name}.jsonl"
        report = tmp_path / f"{name}.report.json"
        capsys.readouterr()
        assert main(["run", "--quiet", *map(str, names), "-o", str(output), "--report",
                     str(report), *executor]) == EXIT_PROBLEMS
        runs[name] = (report.read_bytes(), read_metadata(output), _problems(capsys.readouterr().err))
    assert runs["dask"] == runs["local"]
    assert runs["local"][2][0].startswith("reconcuts: a.jsonl:5: malformed JSON")


@pytest.fixture(scope="module")
def long_with_problem(long_jsonl, tmp_path_factory) -> Path:
    """The long file in many partitions, with a malformed line near its end."""
    path = tmp_path_factory.mktemp("long-problem") / "long-problem.jsonl"
    lines = long_jsonl.read_bytes().splitlines(keepends=True)
    lines.insert(10, b'{"spill_number": \n')
    path.write_bytes(b"".join(lines))
    return path


def test_killed_worker_takes_only_its_partition_and_the_run_ends_as_the_local_one(
        tmp_path, long_with_problem, cluster, capsys, mapper_type):
    reference = tmp_path / "reference.jsonl"
    status, reference_err, expected = _command(capsys, [long_with_problem], reference)
    assert status == EXIT_PROBLEMS
    output = tmp_path / "out.jsonl"
    report = tmp_path / "report.json"
    pid = next(iter(cluster.run(os.getpid).values()))
    process = subprocess.Popen(
        [sys.executable, "-m", "reconcuts", "run", "--quiet", str(long_with_problem), "-o",
         str(output), "--report", str(report), "--executor", "dask", "--scheduler",
         cluster.scheduler.address, "--spills-per-partition", "2"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 120
        while len(list(tmp_path.glob(".out.jsonl.*.parts/*"))) < 2:
            assert process.poll() is None and time.monotonic() < deadline
            time.sleep(0.01)
        os.kill(pid, signal.SIGKILL)
        _, err = process.communicate(timeout=180)
    finally:
        process.kill()
    assert process.returncode == EXIT_PROBLEMS, err
    assert err.count("the worker running it died") <= 1 and "failed 2 times" not in err
    assert json.loads(report.read_text()) == expected
    assert _problems(err) == _problems(reference_err) and len(_problems(err)) == 1
    assert output.read_bytes() == reference.read_bytes()
    assert _leftovers(tmp_path) == []


def test_partition_failed_by_a_worker_is_retried_on_another(
        tmp_path, cluster, file_size_limit, capsys, mapper_type):
    large = _simulate(tmp_path / "large.jsonl", 8, 60, 43)
    reference = tmp_path / "reference.jsonl"
    _, _, expected = _command(capsys, [large], reference)
    # One worker cannot write parts of more than 100 kB: each of its partitions fails.
    # Both workers must be up (an earlier test kills them), or the retry has no other.
    cluster.wait_for_workers(2, timeout=120)
    workers = sorted(cluster.scheduler_info(n_workers=-1)["workers"])
    cluster.run(resource.setrlimit, resource.RLIMIT_FSIZE, (100_000, resource.RLIM_INFINITY),
                workers=workers[:1])
    output = tmp_path / "out.jsonl"
    status, err, report = _command(capsys, [large], output, "--executor", "dask", "--scheduler",
                                   cluster.scheduler.address, "--spills-per-partition", "2")
    assert status == EXIT_OK, err
    assert "trying it again" in err and "File too large" in err and "failed 2 times" not in err
    assert report == expected
    assert output.read_bytes() == reference.read_bytes()


# --- clusters that fail under the run --------------------------------------------------

def _dask_process(tool: str, *arguments: str, **options) -> subprocess.Popen:
    """A ``dask scheduler`` or ``dask worker`` process, quiet."""
    return subprocess.Popen([sys.executable, "-m", f"distributed.cli.dask_{tool}", *arguments],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options)


def _wait_for(condition, seconds: float = 60) -> None:
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.05)


@pytest.fixture
def scheduler_process(tmp_path):
    """A scheduler in a process of its own on 127.0.0.1, and its address."""
    scheduler_file = tmp_path / "scheduler.json"
    processes = [_dask_process("scheduler", "--host", "127.0.0.1", "--port", "0",
                               "--no-dashboard", "--scheduler-file", str(scheduler_file))]
    try:
        _wait_for(lambda: scheduler_file.exists() and scheduler_file.stat().st_size > 0)
        address = json.loads(scheduler_file.read_text())["address"]
        yield processes, address
    finally:
        for process in processes:
            process.kill()
            process.wait(timeout=30)


def _worker_count(address: str) -> int:
    with distributed.Client(address, timeout=20, set_as_default=False) as client:
        return len(client.scheduler_info(n_workers=-1)["workers"])


def test_lost_scheduler_aborts_the_run_and_writes_nothing(tmp_path, long_jsonl, scheduler_process):
    processes, address = scheduler_process
    processes.append(_dask_process("worker", address, "--nthreads", "1", "--host", "127.0.0.1",
                                   "--no-dashboard"))
    _wait_for(lambda: _worker_count(address) == 1)
    output = tmp_path / "out.jsonl"
    process = subprocess.Popen(
        [sys.executable, "-m", "reconcuts", "run", "--quiet", str(long_jsonl), "-o", str(output),
         "--report", str(tmp_path / "report.json"), "--executor", "dask", "--scheduler", address,
         "--spills-per-partition", "2"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        _wait_for(lambda: list(tmp_path.glob(".out.jsonl.*.parts/*")) or process.poll() is not None,
                  120)
        processes[0].kill()
        _, err = process.communicate(timeout=60)
    finally:
        process.kill()
    assert process.returncode == EXIT_CLUSTER, err
    assert f"lost the Dask scheduler at {address}" in err and "no output was written" in err
    assert "Traceback" not in err, err
    assert not output.exists() and not (tmp_path / "report.json").exists()
    assert _leftovers(tmp_path) == []


def test_worker_that_cannot_see_the_files_stops_the_run_before_any_work(
        tmp_path, small_jsonl, scheduler_process):
    # A worker in a mount namespace of its own, where the run's directory is an empty
    # file system: the files are not there for it.
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        pytest.skip("needs unshare -m (a mount namespace)")
    processes, address = scheduler_process
    source = tmp_path / "in.jsonl"
    source.write_bytes(small_jsonl.read_bytes())
    blind_sees = tmp_path / "worker-sees"
    blind_sees.mkdir()
    worker = [sys.executable, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
              "--host", "127.0.0.1", "--no-dashboard", "--name", "blind"]
    processes.append(subprocess.Popen(
        ["unshare", "-m", "--propagation", "private", "sh", "-c",
         f'mount -t tmpfs blind "{tmp_path}" && exec "$@"', "sh", *worker],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    _wait_for(lambda: _worker_count(address) == 1)
    output = tmp_path / "out.jsonl"
    status, err, _ = _command_line(str(source), "-o", str(output), "--executor", "dask",
                                   "--scheduler", address, timeout=120)
    assert status == EXIT_USAGE, err
    assert "the workers must see the inputs and the output's directory" in err
    assert f"worker tcp://127.0.0.1:" in err and f"cannot see the input {source}" in err
    assert f"cannot write in {tmp_path}/.out.jsonl." in err
    assert not output.exists() and _leftovers(tmp_path) == []


def test_python_api_runs_on_an_existing_client(tmp_path, sample, single, cluster):
    from reconcuts import run_on_dask

    reference, _, _, expected = single[".root"]
    output = tmp_path / "api.root"
    result = run_on_dask(cluster, sample, output, spills_per_partition=int(SPLIT))
    assert result.output == output
    # The report holds the flow's dictionary, the run's summary and the datacards.
    assert result.flow.to_dict() == {key: value for key, value in expected.items()
                                     if key not in ("run", "datacards")}
    assert result.summary.to_dict() == expected["run"]
    assert _content(output) == _content(reference)
    assert read_metadata(output) == read_metadata(reference)


@pytest.mark.parametrize(("chosen", "environment", "shown"),
                         [("error", "1", False), ("warning", "4", True)], ids=["quiet", "loud"])
def test_workers_log_at_the_module_log_level_of_the_client(small_jsonl, capfd, monkeypatch, chosen,
                                                           environment, shown):
    import reconcuts
    from reconcuts.dask._client import local_cluster

    # The workers start with this environment, and their standard error is this test's.
    monkeypatch.setenv("VORN_VERBOSE_LEVEL", environment)
    reconcuts.set_log_level(chosen)
    local = local_cluster(2)
    client = distributed.Client(local, set_as_default=False)
    try:
        result = reconcuts.run_on_dask(client, [small_jsonl], datacards=json.dumps({"recon_cuts": {}}),
                                       spills_per_partition=2)
    finally:
        client.close()
        local.close()
    assert result.flow.events > 0
    err = capfd.readouterr().err
    assert ("ReconMiscCuts::DoCuts good_particle cut TOF0 not found" in err) == shown, err
    assert ("MapCppReconCuts::_birth Error finding TOF_cuts" in err) == shown, err


def test_tls_scheduler_through_dask_security_settings(tmp_path, small_jsonl, capsys):
    # A self-signed certificate for 127.0.0.1 serves as the authority and as every
    # peer's certificate, as in the example of docs/dask.md.
    import dask

    from reconcuts.dask._client import LOCAL_SCHEDULER_CONFIG

    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                    str(key), "-out", str(cert), "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True,
                   timeout=60)
    security = distributed.Security(
        tls_ca_file=str(cert), tls_scheduler_cert=str(cert), tls_scheduler_key=str(key),
        tls_worker_cert=str(cert), tls_worker_key=str(key), tls_client_cert=str(cert),
        tls_client_key=str(key), require_encryption=True)
    reference = tmp_path / "reference.report.json"
    assert main(["run", "--quiet", str(small_jsonl), "--report", str(reference)]) == EXIT_OK
    with dask.config.set(LOCAL_SCHEDULER_CONFIG):
        local = distributed.LocalCluster(
            n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1", protocol="tls",
            security=security, dashboard_address=None, scheduler_kwargs={"dashboard": False})
    try:
        address = local.scheduler_address
        assert address.startswith("tls://127.0.0.1:")
        settings = {"DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "5s",
                    "DASK_DISTRIBUTED__COMM__REQUIRE_ENCRYPTION": "True",
                    "DASK_DISTRIBUTED__COMM__TLS__CA_FILE": str(cert)}
        # Without a client certificate the scheduler does not let the run in.
        status, err, _ = _command_line(str(small_jsonl), "--executor", "dask", "--scheduler",
                                       address, env=settings, timeout=60)
        assert status == EXIT_USAGE, err
        assert f"cannot connect to the Dask scheduler at {address}" in err
        settings.update({"DASK_DISTRIBUTED__COMM__TLS__CLIENT__CERT": str(cert),
                         "DASK_DISTRIBUTED__COMM__TLS__CLIENT__KEY": str(key)})
        report = tmp_path / "tls.report.json"
        status, err, _ = _command_line(str(small_jsonl), "--report", str(report), "--executor",
                                       "dask", "--scheduler", address, env=settings, timeout=120)
        assert status == EXIT_OK, err
        assert report.read_bytes() == reference.read_bytes()
    finally:
        local.close()


def test_worker_that_cannot_birth_the_module_says_which_and_why(cluster):
    from reconcuts.dask._tasks import MapperPlugin

    with pytest.raises(ValueError, match=r"worker tcp://127\.0\.0\.1:\d+ cannot birth "
                                         r"MapCppReconCuts: \w+"):
        cluster.register_plugin(MapperPlugin("{"), name="reconcuts-unborn")
    cluster.unregister_worker_plugin("reconcuts-unborn")


def test_the_parts_and_the_merged_output_keep_the_compression_asked_for(tmp_path, sample, single,
                                                                        cluster):
    import uproot

    from reconcuts import run_on_dask

    reference = single[".root"][0]
    output = tmp_path / "lz4.root"
    run_on_dask(cluster, sample, output, spills_per_partition=int(SPLIT), compression="lz4")
    with uproot.open(output) as file:
        assert str(file.file.compression) == "LZ4(1)"
    assert _content(output) == _content(reference)
    with pytest.raises(ValueError, match="compression"):
        run_on_dask(cluster, sample, tmp_path / "bad.root", compression="zstd:12")
    assert _leftovers(tmp_path) == []
