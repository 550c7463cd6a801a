"""Runs the ``reconcuts`` command with a progress bar paced by the test that started it.

Usage: python _paced_progress.py GO_FILE WANTED RECONCUTS_ARGUMENTS...

The bar's clock moves one second at each report. Once the bar's counts show what the
regular expression WANTED matches (a rate, a time left), the run waits, at most two
minutes, until GO_FILE exists. A test that watches the terminal thus sees that state of
the bar however fast the machine runs, and creates GO_FILE once it has seen it; until
then the run goes on as usual, since how soon a state appears depends on the input
(the share of a file read moves a block at a time).
"""

from __future__ import annotations

import itertools
import re
import sys
import time
from pathlib import Path

from reconcuts.cli import main
from reconcuts.run import _progress

WAIT_AT_MOST = 120.0


def _paced(go: Path, wanted: re.Pattern[str]) -> None:
    ticks = itertools.count()
    init = _progress.ProgressBar.__init__
    report = _progress.ProgressBar.__call__

    def paced_init(self, *args, **kwargs):
        kwargs["clock"] = lambda: float(next(ticks))
        init(self, *args, **kwargs)

    def paced_report(self, counts):
        report(self, counts)
        if self._progress is None:
            return
        self._progress.refresh()  # drawn now, not at rich's next redraw
        if not wanted.search(self._progress.tasks[0].fields.get("counts", "")):
            return
        deadline = time.monotonic() + WAIT_AT_MOST
        while not go.exists() and time.monotonic() < deadline:
            time.sleep(0.02)

    _progress.ProgressBar.__init__ = paced_init
    _progress.ProgressBar.__call__ = paced_report


if __name__ == "__main__":
    _paced(Path(sys.argv[1]), re.compile(sys.argv[2]))
    sys.exit(main(sys.argv[3:]))
