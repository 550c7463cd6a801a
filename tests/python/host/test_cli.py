"""The ``reconcuts`` command, end to end with the real module.

Behaviours covered:
- ``--help`` parses arguments without importing ROOT, NumPy, matplotlib or Dask;
- ``reconcuts run`` with no input runs on the bundled sample and prints the cut flow;
- JSON-lines and ROOT inputs give the same cut flow; every output format carries its
  cut flow and datacards, and its cut results read back through the Python API equal
  the report; the output ROOT file opens in ROOT and its spills' cut records equal
  those of the JSON-lines output;
- datacards without sections give the same results as the shipped defaults;
- a malformed line in the middle of a JSON-lines file is reported with its line number,
  every other spill is processed, and the exit status is 1;
- a spill that comes back with a recorded error is reported with its first error and
  counted, and errors it arrived with are not reported again;
- ``--strict`` stops at the first problem and leaves no output behind;
- bad arguments, inputs and datacards are refused before any work (status 2);
  an output that cannot be written gives a clear message, status 3 and no file;
  a terminated run stops at the next spill with status 130, leaving no file behind;
- the report is JSON, or CSV for a .csv name; plots come from a run and from a file;
- ``reconcuts simulate`` writes the same file for the same seed, and its truth table;
  the bundled sample is exactly what it makes with the recorded arguments;
- the progress bar stays off when standard error is not a terminal, and draws on one;
- ``from reconcuts import MapCppReconCuts`` gives the extension's type.
"""

from __future__ import annotations

import csv
import gzip
import json
import resource
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

from reconcuts.cli import EXIT_IO, EXIT_OK, EXIT_PROBLEMS, EXIT_USAGE, main
from reconcuts.flow.cut_flow import CutFlow
from reconcuts.io.data_files import default_datacards_path
from reconcuts.flow.results import event_cuts, read_cut_flow, read_cut_table, read_events, read_metadata


def _report(path: Path) -> dict:
    return json.loads(path.read_text())


def _counts(flow_dict: dict) -> dict:
    return CutFlow.from_dict(flow_dict).to_dict(counts_only=True)


def _run(tmp_path, *args, report="report.json"):
    """Runs ``reconcuts run`` in this process; returns (status, report or None)."""
    argv = ["run", "--quiet", *map(str, args)]
    if report:
        argv += ["--report", str(tmp_path / report)]
    status = main(argv)
    path = tmp_path / report if report else None
    return status, (_report(path) if path and path.exists() and report.endswith(".json") else None)


def _leftovers(directory: Path) -> list[str]:
    return sorted(p.name for p in directory.iterdir() if p.name.endswith(".part"))


def test_help_imports_no_heavy_library():
    code = ("import sys\nfrom reconcuts.cli import main\n"
            "try:\n    main(['run', '--help'])\nexcept SystemExit:\n    pass\n"
            "print(sorted(m for m in ('ROOT', 'numpy', 'matplotlib', '_MapCppReconCuts', 'dask',\n"
            "                      'distributed') if m in sys.modules))")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert "--datacards" in result.stdout and "--strict" in result.stdout
    assert "--executor {local,dask}" in result.stdout and "--scheduler ADDRESS" in result.stdout
    assert result.stdout.strip().splitlines()[-1] == "[]"


def test_run_without_input_uses_the_bundled_sample(mapper_type, capsys):
    assert main(["run"]) == EXIT_OK
    out = capsys.readouterr()
    head, in_list, each_cut, n_minus_1 = out.out.split("\n\n")
    assert head.startswith("events with cut results:")
    events = int(head.split(":")[1])
    assert in_list.splitlines()[1].split() == ["#", "cut", "passed", "efficiency", "[%]",
                                               "cumulative", "[%]"]
    listed = [line.split()[1] for line in in_list.splitlines()[3:]]
    assert listed == json.loads(default_datacards_path().read_text())["recon_cuts"]["Misc_cuts"][
        "good_particle"]
    assert each_cut.splitlines()[1].split()[:3] == ["cut", "judged", "passed"]
    rows = {line.split()[0]: line.split() for line in each_cut.splitlines()[3:]}
    assert set(rows) >= {"TOF0", "Mass_cut", "good_particle"}
    # The first command selects: most events pass good_particle under the shipped cuts.
    assert int(rows["good_particle"][2]) >= 0.4 * events
    assert n_minus_1.splitlines()[0].startswith("N-1")
    assert "spills read" in out.err
    assert "no event passed" not in out.err


def test_a_run_that_selects_nothing_names_the_cut_that_removed_the_last_events(
        tmp_path, small_jsonl, mapper_type, capsys):
    cards = json.loads(default_datacards_path().read_text())
    cards["recon_cuts"]["Tracker_cuts"]["min_mass"] = 500
    cards["recon_cuts"]["Tracker_cuts"]["max_mass"] = 600
    path = tmp_path / "cards.json"
    path.write_text(json.dumps(cards))
    assert main(["run", str(small_jsonl), "--datacards", str(path)]) == EXIT_OK
    err = capsys.readouterr().err.splitlines()
    flow = [line for line in err if "no event passed good_particle" in line]
    assert len(flow) == 1 and flow[0] == err[-1]
    assert "Mass_cut, cut 8 of its list, removed the last " in flow[0]


@pytest.fixture(scope="module")
def outputs(tmp_path_factory, small_jsonl, small_root, mapper_type):
    """Runs on both input formats into every output format; returns paths and reports."""
    directory = tmp_path_factory.mktemp("outputs")
    results = {}
    for source_name, source in [("jsonl", small_jsonl), ("root", small_root)]:
        for suffix in (".jsonl", ".jsonl.gz", ".root"):
            output = directory / f"from-{source_name}{suffix}"
            report = directory / f"from-{source_name}{suffix}.report.json"
            status = main(["run", "--quiet", str(source), "-o", str(output), "--report", str(report)])
            assert status == EXIT_OK
            results[source_name, suffix] = (output, _report(report))
    return results


#: The largest float32 as the shortest decimal that converts to it.
_FLOAT_MAX = 3.4028235e38


@pytest.mark.parametrize("suffix", [".jsonl.gz", ".root"])
@pytest.mark.parametrize(
    ("datacards", "expected"),
    [
        # No section: every set takes its defaults, spelt out.
        ({"recon_cuts": {}},
         {"TOF_cuts": {"dt_min": -_FLOAT_MAX, "dt_max": _FLOAT_MAX},
          "Tracker_cuts": {"min_p_value": 0.02, "TKU_min_mom": 130.0, "TKU_max_mom": 150.0,
                           "TKD_min_mom": 50.0, "TKD_max_mom": 100.0, "min_mom_loss": 5.0,
                           "max_mom_loss": 43.4, "mom_correction": 0.0, "min_mass": 99.0,
                           "max_mass": 110.0}}),
        # A present section reads its missing keys as 0.
        ({"recon_cuts": {"TOF_cuts": {"dt_max": 40.1}, "Tracker_cuts": {"min_mass": 90}}},
         {"TOF_cuts": {"dt_min": 0.0, "dt_max": 40.1},
          "Tracker_cuts": {"min_p_value": 0.0, "TKU_min_mom": 0.0, "TKU_max_mom": 0.0,
                           "TKD_min_mom": 0.0, "TKD_max_mom": 0.0, "min_mom_loss": 0.0,
                           "max_mom_loss": 0.0, "mom_correction": 0.0, "min_mass": 90.0,
                           "max_mass": 0.0}}),
    ],
    ids=["no-sections", "partial-sections"],
)
def test_output_carries_the_thresholds_the_module_used(tmp_path, small_jsonl, mapper_type,
                                                       suffix, datacards, expected):
    cards = tmp_path / "cards.json"
    cards.write_text(json.dumps(datacards))
    output = tmp_path / f"out{suffix}"
    status, report = _run(tmp_path, small_jsonl, "--datacards", cards, "-o", output)
    assert status == EXIT_OK
    metadata = read_metadata(output)
    assert metadata["datacards"] == datacards
    thresholds = metadata["thresholds"]["recon_cuts"]
    assert {key: thresholds[key] for key in ("TOF_cuts", "Tracker_cuts")} == expected
    assert thresholds["Misc_cuts"]["good_particle"] == report["good_particle"]

    # The stored thresholds are datacards that select exactly the same events.
    again = tmp_path / "again.json"
    again.write_text(json.dumps(metadata["thresholds"]))
    status, second = _run(tmp_path, small_jsonl, "--datacards", again, report="again.report.json")
    assert status == EXIT_OK
    assert _counts(second) == _counts(report)


def test_metadata_of_a_json_lines_file_without_its_sidecar_warns(small_jsonl):
    from reconcuts.flow.results import MissingMetadataWarning

    with pytest.warns(MissingMetadataWarning, match=r"small\.jsonl\.meta\.json is missing"):
        assert read_metadata(small_jsonl) == {}
    with pytest.raises(ValueError, match="no cut flow stored .*meta.json is missing"):
        read_cut_flow(small_jsonl)


def test_plot_of_a_file_without_its_sidecar_says_so_as_a_message(tmp_path, small_jsonl, mapper_type,
                                                                 caplog, recwarn):
    main(["plot", str(small_jsonl), "-o", str(tmp_path / "plots")])
    messages = [record.getMessage() for record in caplog.records if record.name == "reconcuts"]
    assert any("small.jsonl.meta.json is missing" in message for message in messages)
    assert not [w for w in recwarn if "meta.json" in str(w.message)]


def test_both_input_formats_give_the_same_cut_flow(outputs):
    counts = {key: _counts(report) for key, (_, report) in outputs.items()}
    first = next(iter(counts.values()))
    assert first["events"] > 0
    assert all(value == first for value in counts.values())


@pytest.mark.parametrize("suffix", [".jsonl", ".jsonl.gz", ".root"])
def test_output_carries_its_cut_flow_and_cut_results_that_read_back_equal(outputs, suffix):
    output, report = outputs["jsonl", suffix]
    metadata = read_metadata(output)
    assert metadata["datacards"] == json.loads(default_datacards_path().read_text())
    assert read_cut_flow(output) == CutFlow.from_dict(report)
    assert metadata["cutflow"]["run"]["spills_read"] == report["run"]["spills_read"]

    table = read_cut_table(output)
    assert len(table) == report["events"]
    assert table.cut_flow(report["good_particle"]) == CutFlow.from_dict(report)
    events = list(read_events(output))
    assert [(e.spill_number, e.event_number) for e in events] == list(
        zip(table.spill_number.tolist(), table.event_number.tolist()))
    for name in ("TOFDT", "Mass_cut", "good_particle"):
        column = table[name]
        assert np.array_equal(column.values[column.judged],
                              np.array([e[name].value for e in events if name in e], dtype=np.float32))
        assert column.passed.tolist() == [e.passed(name) for e in events]


def test_output_root_file_opens_in_root_with_equal_cut_records(outputs, root):
    output, _ = outputs["jsonl", ".root"]
    reference = {(e.spill_number, e.event_number): e for e in read_events(outputs["jsonl", ".jsonl"][0])}
    file = root.TFile.Open(str(output))
    try:
        tree = file.Get("spills")
        seen = 0
        for entry in tree:
            for event in event_cuts(entry.data):
                if (event.spill_number, event.event_number) in reference:
                    assert event.records == reference[event.spill_number, event.event_number].records
                    seen += 1
        assert seen == len(reference)
        flat = [(entry.spill_number, entry.event_number, bool(entry.good_particle_passed),
                 entry.Mass_cut_value) for entry in file.Get("cut_results")]
    finally:
        file.Close()
    def mass(event):
        return event["Mass_cut"].value if "Mass_cut" in event else 0.0

    assert flat == [(s, e, event.passed("good_particle"), pytest.approx(mass(event)))
                    for (s, e), event in reference.items()]


def test_absent_sections_give_the_shipped_defaults(tmp_path, small_jsonl, datacards_file, outputs):
    status, report = _run(tmp_path, small_jsonl, "--datacards", datacards_file({"recon_cuts": {}}))
    assert status == EXIT_OK
    assert _counts(report) == _counts(outputs["jsonl", ".jsonl"][1])


def _with_line(tmp_path, source: Path, position: int, line: str) -> Path:
    lines = source.read_text().splitlines()
    lines.insert(position, line)
    path = tmp_path / "damaged.jsonl"
    path.write_text("\n".join(lines) + "\n")
    return path


def test_malformed_line_in_the_middle_is_reported_and_the_rest_processed(
        tmp_path, small_jsonl, outputs, capsys):
    spills = len(small_jsonl.read_text().splitlines())
    damaged = _with_line(tmp_path, small_jsonl, spills // 2, '{"run_number": 1000, "spill_number": ')
    output = tmp_path / "out.jsonl"
    status, report = _run(tmp_path, damaged, "-o", output)
    err = capsys.readouterr().err
    assert status == EXIT_PROBLEMS
    assert f"{damaged}:{spills // 2 + 1}: malformed JSON" in err
    assert report["run"]["malformed_records"] == 1
    assert report["run"]["spills_read"] == spills
    assert len(output.read_text().splitlines()) == spills
    assert _counts(report) == _counts(outputs["jsonl", ".jsonl"][1])


def test_spill_with_a_recorded_error_is_reported_and_counted(tmp_path, small_jsonl, capsys):
    bad = '{"spill_number": 99, "daq_event_type": "physics_event", "recon_events": []}'
    damaged = _with_line(tmp_path, small_jsonl, 1, bad)
    status, report = _run(tmp_path, damaged)
    err = capsys.readouterr().err
    assert status == EXIT_PROBLEMS
    assert f"{damaged}:2: run 0 spill 0 came back with 1 error(s)" in err
    assert "run_number: required member is missing" in err
    assert report["run"]["error_spills"] == 1
    assert report["run"]["problems"][0].startswith(f"{damaged}:2:")


def test_errors_a_spill_arrives_with_are_not_reported_again(tmp_path, small_jsonl, capsys):
    bad = '{"spill_number": 99, "daq_event_type": "physics_event", "recon_events": []}'
    first = tmp_path / "first.jsonl"
    assert _run(tmp_path, _with_line(tmp_path, small_jsonl, 1, bad), "-o", first)[0] == EXIT_PROBLEMS
    capsys.readouterr()
    status, report = _run(tmp_path, first)
    assert status == EXIT_OK, capsys.readouterr().err
    assert report["run"]["error_spills"] == 0


@pytest.mark.parametrize("suffix", [".jsonl.gz", ".root"])
def test_strict_run_stops_at_the_first_problem_and_writes_nothing(tmp_path, small_jsonl, capsys, suffix):
    damaged = _with_line(tmp_path, small_jsonl, 2, "not json")
    output = tmp_path / f"out{suffix}"
    status, report = _run(tmp_path, damaged, "-o", output, "--strict")
    assert status == EXIT_PROBLEMS
    assert "--strict" in capsys.readouterr().err
    assert not output.exists() and report is None
    assert _leftovers(tmp_path) == []


@pytest.mark.parametrize(
    ("make_args", "message"),
    [
        (lambda t, s: [t / "missing.jsonl"], "no such file"),
        (lambda t, s: [s, "-o", t / "out.txt"], "unknown file type"),
        (lambda t, s: [s, "-o", t / "missing-dir" / "out.root"], "does not exist"),
        (lambda t, s: [s, "-o", s], "is also an input"),
        (lambda t, s: [s, "--datacards", t / "missing.json"], "No such file"),
        (lambda t, s: [s, "--datacards", _text(t, "{x")], "not valid JSON"),
        (lambda t, s: [s, "--datacards", _text(t, '{"recon_cuts": {"Misc_cuts": {}}}')],
         "good_particle"),
        (lambda t, s: [_text(t, "data", "plain.jsonl.gz")], "not gzip data"),
        (lambda t, s: [_text(t, "data", "fake.root")], "ROOT cannot open"),
        (lambda t, s: [s, "--threads", "0"], "--threads must be at least 1, not 0"),
        (lambda t, s: [s, "-o", t / "out.jsonl", "--threads", "40000"],
         "--threads must be at most 1024, not 40000"),
        (lambda t, s: [s, "-o", t / "out.jsonl", "--threads", "2147483648"],
         "--threads must be at most 1024, not 2147483648"),
    ],
    ids=["missing-input", "unknown-output-type", "missing-output-dir", "output-is-input",
         "missing-datacards", "datacards-not-json", "datacards-refused", "fake-gzip", "fake-root",
         "no-threads", "threads-beyond-the-cap", "threads-beyond-int"],
)
def test_bad_arguments_are_refused_before_any_work(tmp_path, small_jsonl, root, capsys, make_args, message):
    status = main(["run", *map(str, make_args(tmp_path, small_jsonl))])
    assert status == EXIT_USAGE
    assert message in capsys.readouterr().err
    assert _leftovers(tmp_path) == []


def _text(directory: Path, text: str, name: str = "datacards.json") -> Path:
    path = directory / name
    path.write_text(text)
    return path


def _limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


@pytest.mark.parametrize("suffix", [".jsonl", ".root"])
def test_output_that_cannot_be_written_fails_cleanly(tmp_path, small_jsonl, mapper_type, suffix):
    output = tmp_path / f"out{suffix}"
    result = subprocess.run(
        [sys.executable, "-m", "reconcuts", "run", "--quiet", str(small_jsonl), "-o", str(output)],
        capture_output=True, text=True, preexec_fn=_limit_file_size, timeout=120,
    )
    assert result.returncode == EXIT_IO, result.stderr
    assert f"cannot write {output}" in result.stderr
    assert not output.exists()
    assert _leftovers(tmp_path) == []


def test_terminated_run_leaves_no_output(tmp_path, mapper_type):
    from reconcuts.sim._write import write_spill_documents
    from reconcuts.sim.simulation_config import SimulationConfig
    from reconcuts.sim.spill_simulator import SpillSimulator

    source = tmp_path / "long.jsonl"
    write_spill_documents(source, (spill.document for spill in SpillSimulator(
        SimulationConfig(spills=80, events_per_spill=100, seed=1))))
    output = tmp_path / "out.root"
    process = subprocess.Popen(
        [sys.executable, "-m", "reconcuts", "run", "--quiet", str(source), "-o", str(output)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # The temporary output exists from before the first spill until the very end.
        while not _leftovers(tmp_path) and process.poll() is None:
            pass
        process.send_signal(signal.SIGTERM)
        _, err = process.communicate(timeout=120)
    finally:
        process.kill()
    assert process.returncode == 130, err
    assert "interrupted" in err
    assert not output.exists() and _leftovers(tmp_path) == []


_THREAD_STACK, _ADDRESS_SPACE = 1 << 40, 256 << 30


def _no_room_for_threads():
    # Each thread's stack takes RLIMIT_STACK of address space: 1 TiB, beyond the
    # address space allowed, so that no thread can be started.
    resource.setrlimit(resource.RLIMIT_AS, (_ADDRESS_SPACE, resource.getrlimit(resource.RLIMIT_AS)[1]))
    resource.setrlimit(resource.RLIMIT_STACK,
                       (_THREAD_STACK, resource.getrlimit(resource.RLIMIT_STACK)[1]))


@pytest.mark.not_under_asan
def test_threads_the_system_cannot_start_fail_the_run_cleanly(tmp_path, small_jsonl):
    for kind, wanted in ((resource.RLIMIT_STACK, _THREAD_STACK), (resource.RLIMIT_AS, _ADDRESS_SPACE)):
        hard = resource.getrlimit(kind)[1]
        if hard != resource.RLIM_INFINITY and hard < wanted:
            pytest.skip("the hard resource limits leave no room to make thread stacks fail")
    output = tmp_path / "out.jsonl"
    result = subprocess.run(
        [sys.executable, "-m", "reconcuts", "run", "--quiet", str(small_jsonl), "-o", str(output),
         "--threads", "4"],
        capture_output=True, text=True, preexec_fn=_no_room_for_threads, timeout=120)
    assert result.returncode == EXIT_IO, result.stderr
    assert "reconcuts: cannot start thread 1 of the run's 6: " in result.stderr
    assert "Traceback" not in result.stderr
    assert not output.exists() and _leftovers(tmp_path) == []


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_stop_is_heard_while_gigabytes_of_blank_lines_are_read(tmp_path, signum):
    # 8 GiB of line ends packed into 8 MB: reading them all takes minutes, so only a
    # run that looks for a stop while it passes blank lines ends within the timeout.
    member = gzip.compress(b"\n" * (64 << 20), compresslevel=9)
    source = tmp_path / "blank.jsonl.gz"
    with source.open("wb") as stream:
        for _ in range(128):
            stream.write(member)
    output = tmp_path / "out.jsonl"
    process = subprocess.Popen(
        [sys.executable, "-m", "reconcuts", "run", "--quiet", str(source), "-o", str(output),
         "--threads", "2"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # The temporary output exists from before the first line is read.
        deadline = time.monotonic() + 120
        while not _leftovers(tmp_path) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        process.send_signal(signum)
        _, err = process.communicate(timeout=60)
    finally:
        process.kill()
    assert process.returncode == 130, err
    assert "interrupted" in err
    assert not output.exists() and _leftovers(tmp_path) == []


# The command, then its peak resident memory, as the kernel counts it for this program
# alone (ru_maxrss would count the forking parent's too).
_PEAK_MEMORY = """\
import sys
from reconcuts.cli import main
status = main(sys.argv[1:])
peak = [line.split()[1] for line in open("/proc/self/status") if line.startswith("VmHWM:")]
print("peak memory", peak[0], "KiB", file=sys.stderr)
sys.exit(status)
"""


def test_line_beyond_the_limit_is_refused_without_being_read_whole(tmp_path, small_jsonl):
    # A line of 1 GiB, packed into 1 MB between the first spill and the others.
    spills = small_jsonl.read_bytes().splitlines(keepends=True)
    chunk = gzip.compress(b"a" * (64 << 20))
    source = tmp_path / "long.jsonl.gz"
    with source.open("wb") as stream:
        stream.write(gzip.compress(spills[0]))
        for _ in range(16):
            stream.write(chunk)
        stream.write(gzip.compress(b"\n" + b"".join(spills[1:])))
    output = tmp_path / "out.jsonl"
    result = subprocess.run(
        [sys.executable, "-c", _PEAK_MEMORY, "run", "--quiet", str(source), "-o", str(output),
         "--max-line-size", "16M", "--threads", "2"],
        capture_output=True, text=True, timeout=300)
    assert result.returncode == EXIT_PROBLEMS, result.stderr
    assert (f"{source}:2: line too long: {1 << 30} bytes, more than the limit of {16 << 20} "
            "bytes (--max-line-size)") in result.stderr
    assert len(output.read_bytes().splitlines()) == len(spills)
    # Far below the line's size: the reader holds about the limit, not the line.
    peak = int(result.stderr.split("peak memory ")[1].split()[0]) * 1024
    assert peak < 512 << 20, result.stderr


@pytest.mark.parametrize("size", ["0", "-5", "12Q", "M", ""])
def test_line_limits_that_are_no_size_are_refused(small_jsonl, capsys, size):
    with pytest.raises(SystemExit) as exit_info:
        main(["run", str(small_jsonl), "--max-line-size", size])
    assert exit_info.value.code == EXIT_USAGE
    assert "--max-line-size: expected a size in bytes of at least 1" in capsys.readouterr().err


def test_report_as_csv(tmp_path, small_jsonl, outputs):
    status, _ = _run(tmp_path, small_jsonl, report="flow.csv")
    assert status == EXIT_OK
    rows = list(csv.DictReader((tmp_path / "flow.csv").open()))
    flow = CutFlow.from_dict(outputs["jsonl", ".jsonl"][1])
    assert {row["name"]: int(row["passed"]) for row in rows} == {
        name: flow.passed.get(name, 0) for name in flow.cut_names()}


def test_plots_from_a_run_and_from_a_file(tmp_path, small_jsonl, outputs, capsys):
    status, _ = _run(tmp_path, small_jsonl, "--plots", tmp_path / "run-plots", report=None)
    assert status == EXIT_OK
    from_run = sorted(p.name for p in (tmp_path / "run-plots").iterdir())
    assert "mass.png" in from_run and "Mass_cut.png" in from_run and "TOFDT.png" in from_run
    assert main(["plot", str(outputs["jsonl", ".root"][0]), "-o", str(tmp_path / "file-plots")]) == EXIT_OK
    assert sorted(p.name for p in (tmp_path / "file-plots").iterdir()) == from_run
    assert all((tmp_path / "file-plots" / name).read_bytes()[:4] == b"\x89PNG" for name in from_run)


def test_simulate_is_reproducible_and_writes_its_truth(tmp_path, capsys):
    args = ["--spills", "3", "--events-per-spill", "25", "--seed", "5", "--quiet"]
    for name in ("a", "b"):
        assert main(["simulate", "-o", str(tmp_path / f"{name}.jsonl.gz"),
                     "--truth", str(tmp_path / f"{name}.csv"), *args]) == EXIT_OK
    assert (tmp_path / "a.jsonl.gz").read_bytes() == (tmp_path / "b.jsonl.gz").read_bytes()
    documents = [json.loads(line) for line in gzip.open(tmp_path / "a.jsonl.gz", "rt")]
    truth = list(csv.DictReader((tmp_path / "a.csv").open()))
    events = [(d["spill_number"], e["event_number"]) for d in documents for e in d["recon_events"]]
    assert [(int(t["spill_number"]), int(t["event_number"])) for t in truth] == events
    assert {t["particle"] for t in truth} <= {"mu+", "pi+", "e+"}


def test_bundled_sample_is_what_the_simulator_makes(tmp_path):
    from reconcuts.io.data_files import SAMPLE_ARGUMENTS, sample_path

    remade = tmp_path / "sample.jsonl.gz"
    assert main(["simulate", "-o", str(remade), "--quiet", *SAMPLE_ARGUMENTS]) == EXIT_OK
    # Compared uncompressed: zlib builds may compress the same data differently.
    assert gzip.decompress(remade.read_bytes()) == gzip.decompress(sample_path().read_bytes())
    assert sample_path().stat().st_size < 3_000_000


#: The options that give the beamline of earlier releases (160 MeV/c, 20 MeV/c lost), as
#: docs/python-api.md quotes them.
OLD_BEAMLINE = ("--momentum", "160", "--momentum-spread", "6", "--mom-loss", "20",
                "--mom-loss-shape", "40", "--absorber-loss", "45", "--tof-resolution", "0.06",
                "--tracker-resolution", "1.5", "--downstream-track", "0.05")


def test_old_beamline_is_one_command_away(tmp_path):
    import hashlib

    output = tmp_path / "old.jsonl"
    assert main(["simulate", "-o", str(output), "--quiet", "--spills", "4",
                 "--events-per-spill", "25", "--seed", "11", *OLD_BEAMLINE]) == EXIT_OK
    # The digest of what the simulator wrote with these arguments before its defaults moved.
    assert hashlib.sha256(output.read_bytes()).hexdigest() == (
        "3b1bc3cf1f08013abb8849e21577df8f88ea58a51f7581ee93c14bc472343d89")


def test_simulated_root_file_holds_the_same_spills(tmp_path):
    args = ["--spills", "2", "--events-per-spill", "10", "--seed", "8", "--quiet"]
    assert main(["simulate", "-o", str(tmp_path / "s.root"), *args]) == EXIT_OK
    assert main(["simulate", "-o", str(tmp_path / "s.jsonl"), *args]) == EXIT_OK
    from reconcuts import _engine

    spills = _engine.RootSpills(str(tmp_path / "s.root"))
    numbers = []
    while (text := spills.next_text()) is not None:
        numbers.append(json.loads(text)["spill_number"])
    spills.close()
    assert numbers == [json.loads(line)["spill_number"] for line in (tmp_path / "s.jsonl").open()]


def test_progress_bar_is_off_when_not_a_terminal(tmp_path, small_jsonl, mapper_type):
    result = subprocess.run([sys.executable, "-m", "reconcuts", "run", str(small_jsonl)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == EXIT_OK
    assert "\r" not in result.stderr and "spills/s" not in result.stderr and "ev/s" not in result.stderr


def test_progress_bar_draws_on_a_terminal_and_nowhere_else():
    import io

    from reconcuts.run._progress import ProgressBar, ProgressCounts

    class Terminal(io.StringIO):
        def isatty(self):
            return True

    stream = Terminal()
    bar = ProgressBar(stream)
    bar(ProgressCounts(1, 3, 3, 120, 0.5, "run.jsonl"))
    bar.clear()
    text = stream.getvalue()
    assert "file 2 of 3" in text and "run.jsonl" in text and "3 spills 120 events" in text
    for quiet in (Terminal(), io.StringIO()):
        bar = ProgressBar(quiet, enabled=not isinstance(quiet, Terminal))
        bar(ProgressCounts(0, 1, 1, 1))
        bar.clear()
        assert quiet.getvalue() == ""


def test_package_re_exports_the_module_type(mapper_type):
    import _MapCppReconCuts

    from reconcuts import MapCppReconCuts

    assert MapCppReconCuts is _MapCppReconCuts.MapCppReconCuts
