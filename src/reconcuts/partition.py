"""A share of a run's inputs that one worker processes on its own: a whole file, or a
range of its spills."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

from reconcuts.formats import ROOT_FILE, format_of


@dataclass(frozen=True)
class Partition:
    """Spills `start` up to, not including, `stop` of one input file.

    For JSON lines these are line numbers (from 1) and `first_byte` is where line
    `start` begins in an uncompressed file; for ROOT files they are entry numbers
    (from 0). A `stop` of None means the end of the file.
    """

    index: int  #: position of the partition in the run, in input order
    path: str  #: the file, as the workers open it
    start: int
    stop: int | None = None
    first_byte: int = 0

    @property
    def is_root(self) -> bool:
        """Whether the file is a ROOT file (entries) rather than JSON lines (lines)."""
        return format_of(self.path) == ROOT_FILE

    def describe(self) -> str:
        """The file and the spills, for messages: "run.jsonl lines 101-200"."""
        if self.is_root:
            whole = self.start == 0 and self.stop is None
            spills = "" if whole else f" entries {self.start}-{self._last()}"
        else:
            whole = self.start == 1 and self.stop is None
            spills = "" if whole else f" lines {self.start}-{self._last()}"
        return f"{self.path}{spills}"

    def _last(self) -> str:
        return "end" if self.stop is None else str(self.stop - 1)

    def open_reader(self) -> Any:
        """A reader of the partition's spills; OSError or ValueError when the file
        cannot be read."""
        if self.is_root:
            from reconcuts.root_spill_reader import RootSpillReader

            return RootSpillReader(self.path, first_entry=self.start, stop_entry=self.stop)
        from reconcuts.json_lines_reader import JsonLinesReader

        return JsonLinesReader(self.path, first_line=self.start, stop_line=self.stop,
                               first_byte=self.first_byte)
