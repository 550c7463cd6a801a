"""A one-line progress display on a terminal."""

from __future__ import annotations

import sys
import time
from typing import TextIO


class ProgressBar:
    """Shows spills and events processed, their rates and how far the current input
    has been read; redraws at most a few times a second, and only on a terminal."""

    def __init__(self, stream: TextIO | None = None, enabled: bool = True,
                 interval: float = 0.25) -> None:
        """A bar writing to `stream` (standard error by default); it stays silent when
        `enabled` is false or the stream is not a terminal."""
        self._stream = stream or sys.stderr
        isatty = getattr(self._stream, "isatty", None)
        self.enabled = enabled and bool(isatty and isatty())
        self._interval = interval
        self._start = time.monotonic()
        self._last = 0.0
        self._width = 0

    def update(self, spills: int, events: int, label: str = "", fraction: float | None = None,
               force: bool = False) -> None:
        """Redraws with the counts so far; `fraction` is the share of the current input read."""
        if not self.enabled:
            return
        now = time.monotonic()
        if not force and now - self._last < self._interval:
            return
        self._last = now
        elapsed = max(now - self._start, 1e-9)
        parts = []
        if label:
            parts.append(label)
        if fraction is not None:
            filled = int(round(20 * min(max(fraction, 0.0), 1.0)))
            parts.append(f"[{'#' * filled}{'.' * (20 - filled)}] {100 * fraction:3.0f}%")
        parts.append(f"{spills} spills {events} events")
        parts.append(f"{spills / elapsed:.1f} spills/s {events / elapsed:.0f} events/s")
        text = "  ".join(parts)
        padding = " " * max(self._width - len(text), 0)
        self._width = len(text)
        self._stream.write("\r" + text + padding)
        self._stream.flush()

    def clear(self) -> None:
        """Removes the bar, so that other messages start on a clean line."""
        if self.enabled and self._width:
            self._stream.write("\r" + " " * self._width + "\r")
            self._stream.flush()
            self._width = 0
