"""Reports the problems of a run on standard error as they happen."""

from __future__ import annotations

import sys
from typing import TextIO

from reconcuts.run._progress import ProgressBar
from reconcuts.run.summary import Problem

#: Problems printed one by one; further ones are only counted.
SHOWN_PROBLEMS = 20


class ProblemPrinter:
    """Prints the first problems of a run, each on its own line, then only counts them."""

    def __init__(self, progress: ProgressBar, stream: TextIO | None = None) -> None:
        """A printer that clears `progress` before it writes."""
        self._progress = progress
        self._stream = stream or sys.stderr
        self.shown = 0  #: problems printed
        self.hidden = 0  #: problems counted but not printed

    def __call__(self, problem: Problem) -> None:
        self._progress.clear()
        if self.shown < SHOWN_PROBLEMS:
            self.shown += 1
            print(f"reconcuts: {problem}", file=self._stream)
            return
        if self.hidden == 0:
            print("reconcuts: further problems are counted but not shown", file=self._stream)
        self.hidden += 1

