"""Runs the ``reconcuts`` command with a progress bar paced by the test that started it.

Usage: python _paced_progress.py GO_FILE RECONCUTS_ARGUMENTS...

The bar's clock moves one second at each report, and after each report but the first
(which cannot show a rate yet) the run waits, at most two minutes, until GO_FILE exists. A test that watches the terminal thus sees
every state of the bar, rate and time left included, however fast the machine ends the
run, and creates GO_FILE once it has seen what it needs.
"""

from __future__ import annotations

import itertools
import sys
import time
from pathlib import Path

from reconcuts.cli import main
from reconcuts.run import _progress

WAIT_AT_MOST = 120.0


def _paced(go: Path) -> None:
    ticks = itertools.count()
    init = _progress.ProgressBar.__init__
    report = _progress.ProgressBar.__call__

    def paced_init(self, *args, **kwargs):
        kwargs["clock"] = lambda: float(next(ticks))
        init(self, *args, **kwargs)

    def paced_report(self, counts):
        first = self._first is None
        report(self, counts)
        if self._progress is not None:
            self._progress.refresh()  # drawn now, not at rich's next redraw
        if first:  # a rate needs a second report
            return
        deadline = time.monotonic() + WAIT_AT_MOST
        while not go.exists() and time.monotonic() < deadline:
            time.sleep(0.02)

    _progress.ProgressBar.__init__ = paced_init
    _progress.ProgressBar.__call__ = paced_report


if __name__ == "__main__":
    _paced(Path(sys.argv[1]))
    sys.exit(main(sys.argv[2:]))
