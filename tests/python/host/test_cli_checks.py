"""What the command refuses before any work: outputs that would replace an input or
another output, datacards the module's reader refuses, inputs that are no files,
simulations it cannot make, and output locations where nothing can be written.

Behaviours covered:
- every output path (``-o``, the ``.meta.json`` beside a JSON-lines output,
  ``--report``, the plots and their folder) is refused, with status 2, when it is an
  input (the spills, the datacards) or another output: by name, through a hard link or
  a symbolic link, or by the same resolved path for names that do not exist yet;
  an output that exists as a FIFO or a device is refused and left as it is;
- datacards with a number beyond the range of a double, or nested deeper than the
  module's reader goes (100,000 levels too), are bad datacards: status 2, a message
  naming the file and the key, no traceback;
- a present section that leaves keys out, and keys no section knows, are warned of
  once before the run, naming each key (with the closest known name);
- a "good_particle" entry that no cut writes, an unknown section or key: warned of
  with the closest known name; ``--strict`` refuses them with status 2 before any
  work, run here or on Dask; a Pipeline logs the same warnings;
- inputs that are directories or FIFOs are named as such, without waiting for a
  writer; datacards from a pipe (a shell's process substitution) are read;
- ``reconcuts simulate`` refuses a run number beyond the format's int, non-finite
  and overflowing float options, and spills larger than it can hold, with status 2;
- an output folder where no file can be created fails with status 3 before any work
  (nothing else is written); a file that the disk refuses part way is named.
"""

from __future__ import annotations

import json
import os
import re
import resource
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import pytest

from reconcuts.cli import EXIT_IO, EXIT_OK, EXIT_USAGE, main
from reconcuts.sim.simulation_config import MAX_EVENTS_PER_SPILL

MOM_CORRECTION_ONLY = {"recon_cuts": {"Tracker_cuts": {"mom_correction": 20}}}


def _command(*args: object, **options: object) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "reconcuts", *map(str, args)],
                          capture_output=True, text=True, timeout=120, **options)


def _hard_link(source: Path, link: Path) -> Path:
    os.link(source, link)
    return link


def _symbolic_link(source: Path, link: Path) -> Path:
    link.symlink_to(source)
    return link


def _input_copy(tmp_path: Path, small_jsonl: Path) -> Path:
    copy = tmp_path / "in.jsonl"
    shutil.copyfile(small_jsonl, copy)
    return copy


@pytest.mark.parametrize(
    ("make_args", "message"),
    [
        (lambda t, i: [i, "--report", i], "report {t}/in.jsonl is also an input"),
        (lambda t, i: [i, "-o", t / "out.jsonl", "--report", t / "out.jsonl"],
         "report {t}/out.jsonl is the same file as the output"),
        (lambda t, i: [i, "-o", t / "out.jsonl", "--report", t / "out.jsonl.meta.json"],
         "is the same file as the output's metadata file"),
        (lambda t, i: [i, "--report", _hard_link(i, t / "linked.json")],
         "report {t}/linked.json is also an input (input {t}/in.jsonl)"),
        (lambda t, i: [i, "-o", _symbolic_link(i, t / "pointer.jsonl")], "is also an input"),
        (lambda t, i: [i, "--report", t / "sub" / ".." / "in.jsonl"], "is also an input"),
        (lambda t, i: [i, "--datacards", t / "cuts.json", "--report", t / "cuts.json"],
         "report {t}/cuts.json is also an input (datacards"),
        (lambda t, i: [i, "-o", t / "new.root", "--plots", t / "new.root"],
         "is the same file as the plots folder"),
        (lambda t, i: [i, "--plots", t, "--report", t / "mass.png"],
         "is the same file as the report"),
    ],
    ids=["report-is-input", "report-is-output", "report-is-metadata", "hard-link",
         "symbolic-link", "other-spelling", "report-is-datacards", "plots-folder-is-output",
         "report-is-a-plot"],
)
def test_output_that_is_an_input_or_another_output_is_refused(
        tmp_path, small_jsonl, root, capsys, make_args, message):
    source = _input_copy(tmp_path, small_jsonl)
    (tmp_path / "sub").mkdir()
    (tmp_path / "cuts.json").write_text(json.dumps({"recon_cuts": {}}))
    args = [str(arg) for arg in make_args(tmp_path, source)]
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()}
    status = main(["run", "--quiet", *args])
    assert status == EXIT_USAGE
    assert message.format(t=tmp_path) in capsys.readouterr().err
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before


def _device(path: Path) -> Path:
    if os.geteuid() != 0:
        pytest.skip("only root makes device nodes")
    os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 7))  # what /dev/full is
    return path


@pytest.mark.parametrize(("make", "kind"), [(os.mkfifo, "a FIFO (named pipe)"),
                                          (_device, "a character device")],
                         ids=["fifo", "device"])
def test_output_that_is_no_regular_file_is_refused_and_left_alone(
        tmp_path, small_jsonl, capsys, make, kind):
    target = tmp_path / "special"
    make(target)
    mode = target.stat().st_mode
    status = main(["run", "--quiet", str(small_jsonl), "--report", str(target)])
    assert status == EXIT_USAGE
    assert f"report {target} is {kind}, not a regular file" in capsys.readouterr().err
    assert target.stat().st_mode == mode


def _deep(levels: int) -> str:
    return '{"recon_cuts": {"Tracker_cuts": {"min_mass": ' + "[" * levels + "]" * levels + "}}}"


@pytest.mark.parametrize(
    ("text", "message"),
    [
        ('{"recon_cuts": {"Tracker_cuts": {"TKU_min_mom": 1%s}}}' % ("0" * 399),
         "recon_cuts.Tracker_cuts.TKU_min_mom: 100000000000...000000 (400 digits) is beyond "
         "the range of a double"),
        ('{"recon_cuts": {"TOF_cuts": {"dt_max": -1e400}}}',
         "recon_cuts.TOF_cuts.dt_max: -1e400 is beyond the range of a double"),
        ('{"other": [1, 2e308], "recon_cuts": {}}', "other[1]: 2e308 is beyond"),
        (_deep(100_000), "nested deeper than 256 levels at line 1, column 299, in "
                         "recon_cuts.Tracker_cuts.min_mass[0][0][0][0][0]..."),
        (_deep(254), "nested deeper than 256 levels"),
    ],
    ids=["400-digit-bound", "float-beyond-range", "outside-the-sections", "nested-100000",
         "nested-one-too-deep"],
)
def test_datacards_the_module_reader_refuses_are_bad_datacards(
        tmp_path, small_jsonl, mapper_type, capsys, text, message):
    path = tmp_path / "cards.json"
    path.write_text(text)
    status = main(["run", "--quiet", str(small_jsonl), "--datacards", str(path)])
    assert status == EXIT_USAGE
    err = capsys.readouterr().err
    assert f"{path}: datacards: {message}" in err
    assert "Traceback" not in err
    # The module's own reader refuses the same text, at the same place.
    with pytest.raises(ValueError) as refused:
        mapper_type().birth(text)
    if "nested" in message:
        line, column = re.search(r"Line (\d+), Column (\d+)", str(refused.value)).groups()
        assert f"at line {line}, column {column}," in err


def test_datacards_nested_to_the_limit_are_taken(tmp_path, small_jsonl, mapper_type):
    path = tmp_path / "cards.json"
    # Three objects and 253 arrays: 256 levels, as deep as the module's reader goes.
    path.write_text(_deep(253).replace('"min_mass"', '"unused"'))
    assert main(["run", "--quiet", str(small_jsonl), "--datacards", str(path)]) == EXIT_OK


def test_partial_sections_and_unknown_keys_are_warned_of_before_the_run(tmp_path, small_jsonl, root):
    cards = tmp_path / "cards.json"
    cards.write_text(json.dumps({"recon_cuts": {
        "TOF_cuts": {"dt_min": -5, "dt_max": 40},
        "Tracker_cuts": {"mom_corection": 20, "TKU_min_mom": 130, "dt_max": 3},
        "Misc_cut": {"good_particle": []},
    }}))
    result = _command("run", "-v", small_jsonl, "--datacards", cards)
    assert result.returncode == EXIT_OK, result.stderr
    lines = result.stderr.splitlines()
    warnings = [line for line in lines if line.startswith(f"reconcuts: datacards {cards}: ")]
    # Once each, before the first spill is read.
    first_read = next(i for i, line in enumerate(lines) if line.startswith("reconcuts: reading"))
    assert len(warnings) == 4 and lines.index(warnings[-1]) < first_read
    left_out = ("Tracker_cuts leaves out min_p_value, TKU_max_mom, TKD_min_mom, TKD_max_mom, "
                "min_mom_loss, max_mom_loss, min_mass, max_mass: each reads as 0, not its default")
    assert any(left_out in line for line in warnings), warnings
    assert any("unknown key Tracker_cuts.mom_corection (did you mean mom_correction?)" in line
               for line in warnings)
    assert any("unknown key Tracker_cuts.dt_max (a key of TOF_cuts)" in line for line in warnings)
    assert any("unknown section recon_cuts.Misc_cut (did you mean Misc_cuts?)" in line
               for line in warnings)
    # A complete section leaves nothing to warn of, the shipped defaults included.
    assert not any("TOF_cuts leaves out" in line for line in warnings)
    assert "datacards" not in _command("run", small_jsonl).stderr


def test_a_section_missing_only_keys_whose_default_is_zero_gives_no_warning(tmp_path, small_jsonl, root):
    from reconcuts.flow.cut_settings import TRACKER_DEFAULTS, datacards_warnings

    tracker = {key: value for key, value in TRACKER_DEFAULTS.items() if key != "mom_correction"}
    assert datacards_warnings(json.dumps({"recon_cuts": {"Tracker_cuts": tracker}})) == []
    assert datacards_warnings(json.dumps(MOM_CORRECTION_ONLY))[0].startswith(
        "Tracker_cuts leaves out min_p_value, TKU_min_mom")


#: Datacards with one name the module does not know, and the warning that names it.
UNKNOWN_NAMES = {
    "misspelt-cut": ({"recon_cuts": {"Misc_cuts": {"good_particle": ["TOF0", "TOF1", "Mas_cut"]}}},
                     "Misc_cuts.good_particle[2] is 'Mas_cut', which is no cut the module writes "
                     "(did you mean Mass_cut?)"),
    "misspelt-section": ({"recon_cuts": {"TOF_cut": {"dt_min": 29, "dt_max": 31.5}}},
                         "unknown section recon_cuts.TOF_cut (did you mean TOF_cuts?)"),
    "unknown-key": ({"recon_cuts": {"TOF_cuts": {"dt_min": 29, "dt_max": 31.5, "dtmax": 3}}},
                    "unknown key TOF_cuts.dtmax (did you mean dt_max?)"),
}


def _warnings(caplog) -> list[str]:
    return [record.getMessage() for record in caplog.records if record.levelname == "WARNING"]


@pytest.mark.parametrize("executor", [[], ["--executor", "dask", "--workers", "1"]],
                         ids=["local", "dask"])
@pytest.mark.parametrize("case", sorted(UNKNOWN_NAMES))
def test_strict_run_refuses_datacards_naming_what_the_module_does_not_know(
        tmp_path, small_jsonl, datacards_file, caplog, capsys, case, executor):
    if executor:
        pytest.importorskip("distributed")
    document, warning = UNKNOWN_NAMES[case]
    cards, output = datacards_file(document), tmp_path / "out.jsonl"
    status = main(["run", "--quiet", "--strict", str(small_jsonl), "--datacards", str(cards),
                   "-o", str(output), *executor])
    assert status == EXIT_USAGE
    warned = [message for message in _warnings(caplog) if warning in message]
    assert len(warned) == 1 and warned[0].startswith(f"datacards {cards}: {warning}")
    assert (f"reconcuts: datacards {cards}: --strict refuses datacards that name what the module "
            "does not know (1 of the warnings above)") in capsys.readouterr().err
    assert sorted(path.name for path in tmp_path.iterdir()) == ["datacards.json"]


@pytest.mark.parametrize("case", sorted(UNKNOWN_NAMES))
def test_run_warns_of_datacards_naming_what_the_module_does_not_know(
        tmp_path, small_jsonl, datacards_file, caplog, mapper_type, case):
    document, warning = UNKNOWN_NAMES[case]
    cards = datacards_file(document)
    assert main(["run", "--quiet", str(small_jsonl), "--datacards", str(cards)]) == EXIT_OK
    assert len([message for message in _warnings(caplog) if warning in message]) == 1


@pytest.mark.parametrize("case", sorted(UNKNOWN_NAMES))
def test_pipeline_logs_what_the_datacards_name_that_the_module_does_not_know(caplog, case):
    from reconcuts.run.pipeline import Pipeline

    document, warning = UNKNOWN_NAMES[case]
    Pipeline(json.dumps(document))
    assert [record.name for record in caplog.records if warning in record.getMessage()] == [
        "reconcuts.run.pipeline"]
    caplog.clear()
    Pipeline(json.dumps(document), warn_of_datacards=False)
    Pipeline(json.dumps({"recon_cuts": {}}))
    assert _warnings(caplog) == []


@pytest.mark.parametrize(
    ("make", "message"),
    [(lambda p: p.mkdir(), "input {p} is a directory, not a file"),
     (os.mkfifo, "input {p} is a FIFO (named pipe), not a regular file"),
     (lambda p: p.symlink_to(p.with_name("gone.jsonl")), "a symbolic link to")],
    ids=["directory", "fifo", "dangling-link"],
)
def test_input_that_is_no_file_says_what_it_is(tmp_path, capsys, make, message):
    path = tmp_path / "spills.jsonl"
    make(path)
    assert main(["run", "--quiet", str(path)]) == EXIT_USAGE
    assert message.format(p=path) in capsys.readouterr().err


def test_datacards_fifo_without_a_writer_does_not_hang(tmp_path, small_jsonl):
    fifo = tmp_path / "cards.json"
    os.mkfifo(fifo)
    result = _command("run", "--quiet", small_jsonl, "--datacards", fifo)
    assert result.returncode == EXIT_USAGE
    assert f"datacards {fifo} is a FIFO (named pipe) that nobody wrote to" in result.stderr


def test_datacards_from_a_pipe_are_read(tmp_path, small_jsonl, root):
    reading, writing = os.pipe()
    os.write(writing, json.dumps(MOM_CORRECTION_ONLY).encode())
    os.close(writing)
    try:
        result = _command("run", "--quiet", small_jsonl, "--datacards", f"/dev/fd/{reading}",
                          "--report", tmp_path / "flow.json", pass_fds=(reading,))
    finally:
        os.close(reading)
    assert result.returncode == EXIT_OK, result.stderr
    assert "each reads as 0" in result.stderr
    assert json.loads((tmp_path / "flow.json").read_text())["events"] > 0


def _limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


@pytest.mark.not_under_asan
@pytest.mark.parametrize(
    ("options", "message"),
    [
        (["--run-number", str(2**31)], "run number 2147483648 is beyond the range of the spill "
                                       "format's int, [-2147483648, 2147483647]"),
        (["--run-number", str(-(2**31) - 1)], "is beyond the range"),
        (["--momentum", "nan"], "momentum must be a finite number, not nan"),
        (["--momentum", "inf"], "momentum must be a finite number, not inf"),
        (["--mom-loss=-inf"], "mom_loss must be a finite number"),
        (["--momentum-spread", "1e308"], "momentum_spread 1e+308 is beyond 1e+09"),
        (["--events-per-spill", "100000000"], f"at most {MAX_EVENTS_PER_SPILL}"),
        (["--events-per-spill", str(MAX_EVENTS_PER_SPILL + 1)], "since a spill is made whole"),
    ],
    ids=["run-number-high", "run-number-low", "momentum-nan", "momentum-inf", "loss-minus-inf",
         "spread-overflows", "huge-spill", "one-event-too-many"],
)
def test_simulations_it_cannot_make_are_refused(tmp_path, options, message):
    output = tmp_path / "sim.root"
    # Memory is bounded, so that a simulator that tries a huge spill fails fast.
    result = _command("simulate", "-o", output, "--spills", "2", *options,
                      preexec_fn=_limit_memory)
    assert result.returncode == EXIT_USAGE, result.stderr
    assert message in result.stderr
    assert "Traceback" not in result.stderr
    assert list(tmp_path.iterdir()) == []


@pytest.fixture
def unwritable(tmp_path):
    """A folder where no file can be created, also by root (made immutable then)."""
    folder = tmp_path / "locked"
    folder.mkdir()
    if os.geteuid() == 0:
        if shutil.which("chattr") is None or subprocess.run(
                ["chattr", "+i", str(folder)], capture_output=True).returncode != 0:
            pytest.skip("cannot make a folder immutable here")
        yield folder
        subprocess.run(["chattr", "-i", str(folder)], check=True)
    else:
        folder.chmod(0o555)
        yield folder
        folder.chmod(0o755)


@pytest.mark.parametrize(
    ("make_args", "what"),
    [
        (lambda u: ["--report", u / "flow.json"], "report {u}/flow.json"),
        (lambda u: ["--plots", u / "plots"], "plots folder {u}/plots"),
        (lambda u: ["--plots", u], "plots folder {u}"),
    ],
    ids=["report", "new-plots-folder", "plots-folder"],
)
def test_output_location_that_cannot_be_written_fails_before_any_work(
        tmp_path, small_jsonl, unwritable, capsys, make_args, what):
    output = tmp_path / "out.jsonl"
    status = main(["run", "--quiet", str(small_jsonl), "-o", str(output),
                   *map(str, make_args(unwritable))])
    assert status == EXIT_IO
    err = capsys.readouterr().err
    assert f"cannot write {what.format(u=unwritable)}: no file can be created in {unwritable}" in err
    assert not output.exists()


def test_simulation_truth_that_cannot_be_written_fails_before_any_work(tmp_path, unwritable, capsys):
    output = tmp_path / "sim.jsonl"
    status = main(["simulate", "-q", "-o", str(output), "--truth", str(unwritable / "t.csv")])
    assert status == EXIT_IO
    assert f"cannot write truth table {unwritable}/t.csv" in capsys.readouterr().err
    assert not output.exists()


def _limit_file_size(size: int):
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

    return limit


@pytest.mark.parametrize(
    ("command", "failing"),
    [
        (lambda t, s: ["run", "-q", s, "--report", t / "flow.json"], "flow.json"),
        (lambda t, s: ["run", "-q", s, "--plots", t / "plots"], "plots/TOFDT.png"),
    ],
    ids=["report", "plot"],
)
def test_file_the_disk_refuses_is_named(tmp_path, small_jsonl, mapper_type, command, failing):
    # The process may not write files beyond 1 kB: the kernel fails the write that
    # would pass the limit, as it fails one on a full disk. Python ignores SIGXFSZ.
    result = _command(*command(tmp_path, small_jsonl), preexec_fn=_limit_file_size(1000))
    assert result.returncode == EXIT_IO, result.stderr
    assert f"cannot write {tmp_path / failing}: File too large" in result.stderr
    assert not (tmp_path / failing).exists()
    assert [p.name for p in tmp_path.rglob(".*.part")] == []
