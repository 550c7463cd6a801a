"""A request to stop, made by a signal and honoured between spills."""

from __future__ import annotations

import signal
import threading
from types import FrameType
from typing import Any


class StopRequest:
    """Turns SIGINT and SIGTERM into a flag that long loops check between spills.

    An exception raised by a signal handler can surface anywhere, also inside ROOT's
    Python layer, which turns it into an AttributeError; checking a flag at a known
    point stops cleanly instead. A second signal raises KeyboardInterrupt at once.
    """

    SIGNALS = (signal.SIGINT, signal.SIGTERM)

    def __init__(self) -> None:
        self.requested = False  #: set by the first signal
        self._previous: dict[int, Any] = {}

    def _handle(self, signum: int, frame: FrameType | None) -> None:
        if self.requested:
            raise KeyboardInterrupt
        self.requested = True

    def check(self) -> None:
        """Raises KeyboardInterrupt when a stop was requested."""
        if self.requested:
            raise KeyboardInterrupt

    def __enter__(self) -> StopRequest:
        # Only the main thread may set signal handlers; elsewhere nothing is caught.
        if threading.current_thread() is threading.main_thread():
            for signum in self.SIGNALS:
                self._previous[signum] = signal.signal(signum, self._handle)
        return self

    def __exit__(self, *exc_info: object) -> None:
        for signum, handler in self._previous.items():
            signal.signal(signum, handler)
        self._previous.clear()
