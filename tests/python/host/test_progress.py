"""The progress bar of ``reconcuts run`` in a real terminal of 80 columns (under tmux).

Behaviours covered:
- while the run goes, the bar is one line of at most 80 columns that shows which file
  (or partition) of how many, the spills and events, the event rate and the time left;
  the Dask executor shows the same bar over its partitions;
- after the run the bar is gone: the terminal holds the run's summary line and nothing
  of the bar;
- the event rate and the time left count from the first report, not from start-up.

The run under tmux is paced by the test (``_paced_progress.py``): the bar's clock moves
a second per report, and once the bar shows a rate and a time left the run waits until
the test has seen them, so what the test sees does not depend on the machine's speed.
"""

from __future__ import annotations

import os
import re
import shlex
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

from reconcuts.cli import EXIT_OK, main

TMUX = shutil.which("tmux")
COLUMNS = 80
DONE = "__RUN_ENDED__"

pytestmark = pytest.mark.skipif(TMUX is None, reason="needs tmux (requirements/apt.txt)")


PACED = Path(__file__).with_name("_paced_progress.py")


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """Three files of a hundred spills, so that the run reports within each file."""
    directory = tmp_path_factory.mktemp("progress")
    paths = []
    for seed in (1, 2, 3):
        path = directory / f"in{seed}.jsonl"
        assert main(["simulate", "-o", str(path), "--spills", "100", "--events-per-spill", "100",
                     "--seed", str(seed), "--quiet"]) == EXIT_OK
        paths.append(path)
    return paths


def _tmux(socket: str, *args: str) -> str:
    return subprocess.run([TMUX, "-L", socket, *args], capture_output=True, text=True,
                          check=True, timeout=30).stdout


def _screen(socket: str) -> list[str]:
    """The terminal's lines, wrapped lines joined, trailing blanks dropped."""
    text = _tmux(socket, "capture-pane", "-p", "-J", "-t", "run", "-S", "-")
    return [line.rstrip() for line in text.splitlines() if line.strip()]


# Partitions of one spill, so that the Dask run reports many times.
@pytest.mark.parametrize("executor", [["--threads", "1"],
                                      ["--executor", "dask", "--workers", "2",
                                       "--spills-per-partition", "1"]],
                         ids=["local", "dask"])
def test_progress_bar_fits_80_columns_and_leaves_no_line_behind(inputs, tmp_path, mapper_type,
                                                                executor):
    dask = "dask" in executor
    where = r"\d+ of \d+ partitions done" if dask else r"file \d of 3"
    # What the bar must have shown before the run may go on at full speed.
    wanted = r"[\d,]+ ev/s" if dask else r"[\d,]+ ev/s ETA \d+:\d\d"
    go = tmp_path / "go"
    command = " ".join([shlex.quote(sys.executable), shlex.quote(str(PACED)), shlex.quote(str(go)),
                        shlex.quote(wanted), "run", *map(shlex.quote, map(str, inputs)),
                        *executor])
    socket = f"reconcuts-progress-{os.getpid()}-{len(executor)}"
    # The module's log level is left to the command, as for a user (the suite pins it).
    script = (f"cd {shlex.quote(str(tmp_path))} && unset VORN_VERBOSE_LEVEL && {command} "
              f"> table.txt; echo {DONE} $?; sleep 120")
    _tmux(socket, "new-session", "-d", "-x", str(COLUMNS), "-y", "40", "-s", "run", script)
    bars: list[str] = []
    try:
        deadline = time.monotonic() + 180
        while time.monotonic() < deadline:
            lines = _screen(socket)
            seen = [line for line in lines if re.match(where, line)]
            bars += seen
            if any(re.search(wanted, line) for line in seen):
                go.touch()  # the run goes on at full speed
            if any(line.startswith(DONE) for line in lines):
                break
            time.sleep(0.1)
        else:
            pytest.fail(f"the run did not end; the screen shows {lines}")
        after = _screen(socket)
    finally:
        _tmux(socket, "kill-server")

    assert after[-1] == f"{DONE} {EXIT_OK}", after
    # Nothing of the bar is left: only the run's one summary line reached the terminal.
    assert len(after) == 2 and after[0].startswith("reconcuts: 300 spills read"), after
    assert (tmp_path / "table.txt").read_text().startswith("events with cut results:")

    assert bars, "no progress bar was seen"
    assert all(len(line) <= COLUMNS for line in bars), max(bars, key=len)
    assert all(re.search(r"\d+ spills [\d,]+ events", line) for line in bars), bars
    assert any(re.search(r"[\d,]+ ev/s", line) for line in bars), bars
    if not dask:
        assert {f"file {n} of 3" for n in (1, 2, 3)} & {line[:11] for line in bars}
        assert any(re.search(r"in\d\.jsonl", line) for line in bars), bars
        assert any(re.search(r"ETA \d+:\d\d", line) for line in bars), bars


def test_rate_and_time_left_count_from_the_first_report():
    import io

    from reconcuts.run._progress import ProgressBar, ProgressCounts

    class Terminal(io.StringIO):
        def isatty(self):
            return True

    clock = iter([100.0, 104.0])  # start-up took 100 s before the first spill was reported
    stream = Terminal()
    bar = ProgressBar(stream, clock=lambda: next(clock))
    bar(ProgressCounts(0, 2, 1, 100, 0.1, "a.jsonl"))
    bar(ProgressCounts(1, 2, 41, 4100, 0.5, "b.jsonl"))
    bar.clear()
    shown = stream.getvalue()
    # 4000 events in the 4 s since the first report; 0.4 of the run took them, 0.5 is left.
    assert "file 2 of 2" in shown and "41 spills 4,100 events 1,000 ev/s ETA 0:05" in shown
