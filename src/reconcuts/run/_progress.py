"""A one-line progress display on a terminal, drawn with rich."""

from __future__ import annotations

import math
import sys
import time
from dataclasses import dataclass
from typing import Any, Callable, TextIO


@dataclass(frozen=True)
class ProgressCounts:
    """What a run has done so far: the counters that a run reports to its progress
    display, whoever runs it (this process, a native run, Dask partitions)."""

    done: int  #: files (or partitions) finished
    total: int  #: files (or partitions) in the run
    spills: int  #: spills read so far
    events: int  #: events with cut results so far
    fraction: float | None = None  #: share of the run's work done, 0 to 1, when known
    label: str = ""  #: what is being read now, e.g. a file name
    unit: str = "file"  #: what `done` and `total` count


#: What a run calls with its counters as it goes.
ProgressCallback = Callable[[ProgressCounts], None]


def _duration(seconds: float) -> str:
    seconds = int(round(seconds))
    hours, rest = divmod(seconds, 3600)
    return f"{hours}:{rest // 60:02d}:{rest % 60:02d}" if hours else f"{rest // 60}:{rest % 60:02d}"


class ProgressBar:
    """Shows "file 2 of 3" (or "5 of 12 partitions done"), a bar of the share done, spills, events, the event rate and
    the time left, on one line that fits the terminal's width; it is off when the
    stream is not a terminal. The rate and the time left count from the first report
    (a run reports once its first spill is done), so start-up does not weigh on them.
    Calling it with :class:`ProgressCounts` updates it; rich redraws a few times a
    second, and messages written to standard error meanwhile appear above the bar.
    """

    def __init__(self, stream: TextIO | None = None, enabled: bool = True,
                 refresh_per_second: float = 4.0,
                 clock: Callable[[], float] = time.monotonic) -> None:
        """A bar writing to `stream` (standard error by default); it stays silent when
        `enabled` is false or the stream is not a terminal. `clock` gives the seconds
        that the rate and the time left are measured in."""
        self._clock = clock
        self._stream = stream or sys.stderr
        isatty = getattr(self._stream, "isatty", None)
        self.enabled = enabled and bool(isatty and isatty())
        self._refresh = refresh_per_second
        self._progress: Any = None
        self._task: Any = None
        self._first: tuple[float, ProgressCounts] | None = None  # time and counts of the first report
        self.last: ProgressCounts | None = None  #: the latest counts reported

    def _start(self) -> None:
        from rich.console import Console
        from rich.progress import BarColumn, Progress, TextColumn
        from rich.table import Column

        console = Console(file=self._stream, highlight=False)
        if not console.is_terminal or console.is_dumb_terminal:
            self.enabled = False
            return
        # Every column stays on one line: the file name gives way first, then the bar.
        self._progress = Progress(
            TextColumn("{task.description}", table_column=Column(no_wrap=True, min_width=11)),
            TextColumn("{task.fields[name]}",
                       table_column=Column(no_wrap=True, overflow="ellipsis", ratio=1)),
            BarColumn(bar_width=None, table_column=Column(ratio=1, min_width=6)),
            TextColumn("{task.fields[counts]}", table_column=Column(no_wrap=True)),
            console=console, transient=True, expand=True,
            refresh_per_second=self._refresh, redirect_stdout=False, redirect_stderr=True,
        )
        self._task = self._progress.add_task("", total=1.0, name="", counts="")

    def __call__(self, counts: ProgressCounts) -> None:
        """Takes in the latest counts; the display shows them at its next redraw."""
        now = self._clock()
        if self._first is None:
            self._first = (now, counts)
        self.last = counts
        if not self.enabled:
            return
        starting = self._progress is None
        if starting:
            self._start()
            if not self.enabled:
                return
        fraction = counts.fraction
        if fraction is None:
            fraction = counts.done / counts.total if counts.total else 0.0
        fraction = min(max(fraction, 0.0), 1.0)
        if counts.unit == "file":  # files are read one after another: the one being read
            where = f"file {min(counts.done + 1, counts.total)} of {counts.total}"
        else:  # partitions run side by side: how many are done
            where = f"{counts.done} of {counts.total} {counts.unit}s done"
        self._progress.update(self._task, completed=fraction, description=where,
                              name=counts.label, counts=self._counts_text(now, counts, fraction))
        if starting:
            self._progress.start()

    update = __call__

    def _counts_text(self, now: float, counts: ProgressCounts, fraction: float) -> str:
        text = f"{counts.spills:,} spills {counts.events:,} events"
        assert self._first is not None
        start, first = self._first
        elapsed = now - start
        if elapsed < 0.5:
            return text
        rate = (counts.events - first.events) / elapsed
        text += f" {rate:,.0f} ev/s"
        first_fraction = first.fraction if first.fraction is not None else (
            first.done / first.total if first.total else 0.0)
        progressed = fraction - first_fraction
        if progressed > 0 and fraction < 1:
            left = elapsed * (1.0 - fraction) / progressed
            if math.isfinite(left):
                text += f" ETA {_duration(left)}"
        return text

    def clear(self) -> None:
        """Takes the bar off the terminal, leaving nothing behind; the next report
        draws it again."""
        if self._progress is not None:
            self._progress.stop()
            self._progress = None
            self._task = None
