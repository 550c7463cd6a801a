"""Reads the spill documents of a JSON-lines file as text, one per line, for the
readers of a run's results."""

from __future__ import annotations

import zlib
from dataclasses import dataclass
from pathlib import Path
from typing import IO, Iterator

_GZIP_MAGIC = b"\x1f\x8b"
_CUT_SHORT = "the compressed data ends inside a gzip member (the file is cut short)"


def is_gzip_name(path: Path) -> bool:
    """Whether the file name asks for gzip compression."""
    return path.name.endswith(".gz")


@dataclass(frozen=True)
class SpillLine:
    """A line of a JSON-lines file that is not blank: its spill document as text, or
    why it holds none."""

    location: str  #: file and line ("run.jsonl:12")
    text: str | None = None  #: the spill document; None when the line holds none
    problem: str | None = None  #: why the line holds no spill document


class JsonLinesReader:
    """Streams the spill documents of a ``.jsonl`` or ``.jsonl.gz`` file, one line at
    a time, read without ROOT.

    A spill that the core library reads is handed on as the text that it writes back
    for it; a JSON object that it does not read is handed on as it is; a line that is
    not JSON, or not a JSON object, gives a :class:`SpillLine` with the problem and its
    line number, and reading goes on with the next line. Blank lines are skipped.
    """

    def __init__(self, path: Path | str) -> None:
        """A reader of `path`; OSError or ValueError when it cannot be read as such."""
        self.path = Path(path)
        with open(self.path, "rb") as stream:
            head = stream.read(2)
        if is_gzip_name(self.path) and head and head != _GZIP_MAGIC:
            raise ValueError(f"{self.path}: the name ends in .gz but the file is not gzip data")

    def _open(self) -> IO[bytes]:
        if is_gzip_name(self.path):
            import gzip

            return gzip.open(self.path, "rb")
        return open(self.path, "rb")

    def __iter__(self) -> Iterator[SpillLine]:
        with self._open() as stream:
            number = 0
            try:
                for number, raw in enumerate(stream, start=1):
                    item = self._parse(raw, number)
                    if item is not None:
                        yield item
            except (OSError, EOFError, zlib.error) as error:
                # A damaged or truncated compressed stream cannot be read past the damage;
                # a stream cut short is worded as the run words it.
                why = _CUT_SHORT if isinstance(error, EOFError) else str(error)
                yield SpillLine(f"{self.path}:{number + 1}", problem=f"cannot read further: {why}")

    def _parse(self, raw: bytes, number: int) -> SpillLine | None:
        location = f"{self.path}:{number}"
        try:
            text = raw.decode("utf-8").strip()
        except UnicodeDecodeError:
            text = None
        if text == "":
            return None
        from reconcuts._native import engine

        if text is not None:
            document_text = engine().spill_document_text(text)
            if document_text is not None:
                return SpillLine(location, text=document_text)
        # Not a readable spill: the run's own judgement, so that a bad line is reported
        # here in the words and at the place the run reports it, and a JSON object that
        # is no good spill is passed on as the text the module would be handed.
        kind, judged, _ = engine().judge_line(raw[:-1] if raw.endswith(b"\n") else raw)
        if kind == "problem":
            return SpillLine(location, problem=judged)
        if kind == "blank":
            return None
        return SpillLine(location, text=judged)
