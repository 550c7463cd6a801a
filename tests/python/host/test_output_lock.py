"""Two runs writing one output: the second is refused while the first holds it.

Behaviours covered:
- a run, local or on Dask, whose output another run holds is refused before any
  work with status 3 and a message naming the holder's process; the output and its
  metadata file from before are left as they were, and nothing is left beside them;
- the lock of a process that is gone (a lock file left by a killed run) is taken
  over, and a finished run leaves no lock file;
- a lock released while another run is taking it is not taken twice: the file
  removed under the name is not the one locked;
- on a file system that keeps no locks the run goes on, with a warning.
"""

from __future__ import annotations

import fcntl
import os
import subprocess
import sys
from pathlib import Path

import pytest

from reconcuts.cli import EXIT_IO, EXIT_OK, main
from reconcuts.io import _output_lock
from reconcuts.io._json_lines_output import metadata_path
from reconcuts.io._output_lock import OutputInUse, OutputLock, lock_path

_EXECUTORS = {"local": ["--executor", "local"],
              "dask": ["--executor", "dask", "--workers", "1"]}

# A process that holds the lock on argv[1] until its standard input closes.
_HOLDER = (
    "import sys\n"
    "from reconcuts.io._output_lock import OutputLock\n"
    "with OutputLock(sys.argv[1]):\n"
    "    print('held', flush=True)\n"
    "    sys.stdin.read()\n"
)


def _run(capsys, source: Path, output: Path, *options: str) -> tuple[int, str]:
    capsys.readouterr()
    status = main(["run", "--quiet", str(source), "-o", str(output), *options])
    return status, capsys.readouterr().err


def _files(directory: Path) -> dict[str, bytes]:
    return {path.name: path.read_bytes() for path in directory.iterdir() if path.is_file()}


@pytest.mark.parametrize("executor", sorted(_EXECUTORS))
@pytest.mark.parametrize("suffix", [".jsonl", ".root"])
def test_run_whose_output_another_run_holds_is_refused_and_changes_nothing(
        tmp_path, small_jsonl, mapper_type, capsys, executor, suffix):
    output = tmp_path / f"out{suffix}"
    assert _run(capsys, small_jsonl, output)[0] == EXIT_OK
    before = _files(tmp_path)
    assert output.name in before
    assert (metadata_path(output).name in before) == (suffix == ".jsonl")
    with OutputLock(output):
        status, err = _run(capsys, small_jsonl, output, *_EXECUTORS[executor])
        assert status == EXIT_IO, err
        assert f"cannot write {output}: another run is writing it (pid {os.getpid()} on " in err
        assert _files(tmp_path) == {**before, lock_path(output).name: lock_path(output).read_bytes()}
    assert _files(tmp_path) == before


def test_lock_of_another_process_is_named_and_taken_once_it_is_gone(
        tmp_path, small_jsonl, mapper_type, capsys):
    output = tmp_path / "out.jsonl"
    holder = subprocess.Popen([sys.executable, "-c", _HOLDER, str(output)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        status, err = _run(capsys, small_jsonl, output)
        assert status == EXIT_IO
        assert f"another run is writing it (pid {holder.pid} on " in err
    finally:
        holder.stdin.close()
        assert holder.wait() == 0
    assert not output.exists() and not lock_path(output).exists()
    # A killed run leaves its lock file, which holds no lock: the next run takes it.
    lock_path(output).write_text("pid 4194304 on a host long gone\n")
    assert _run(capsys, small_jsonl, output)[0] == EXIT_OK
    assert output.exists() and metadata_path(output).exists()
    assert not lock_path(output).exists()


def test_lock_released_while_another_takes_it_is_held_once(tmp_path, monkeypatch):
    output = tmp_path / "out.jsonl"
    first = OutputLock(output)
    flock = fcntl.flock
    calls = []

    def holder_ends_between_open_and_lock(descriptor: int, operation: int) -> None:
        if not calls:
            first.release()  # removes the file that the second run has just opened
        calls.append(operation)
        flock(descriptor, operation)

    monkeypatch.setattr(_output_lock.fcntl, "flock", holder_ends_between_open_and_lock)
    second = OutputLock(output)
    monkeypatch.setattr(_output_lock.fcntl, "flock", flock)
    assert len(calls) == 2  # the file it first locked was no longer the lock file
    with pytest.raises(OutputInUse, match=f"pid {os.getpid()}"):
        OutputLock(output)
    second.release()
    assert not lock_path(output).exists()
    with OutputLock(output):
        assert lock_path(output).exists()


def test_file_system_that_keeps_no_locks_lets_the_run_go_on_with_a_warning(
        tmp_path, monkeypatch, caplog):
    import errno

    def no_locks(descriptor: int, operation: int) -> None:
        raise OSError(errno.ENOLCK, os.strerror(errno.ENOLCK))

    monkeypatch.setattr(_output_lock.fcntl, "flock", no_locks)
    output = tmp_path / "out.jsonl"
    with caplog.at_level("WARNING"), OutputLock(output):
        assert not lock_path(output).exists()
    assert f"cannot lock {output}" in caplog.text
    assert list(tmp_path.iterdir()) == []
