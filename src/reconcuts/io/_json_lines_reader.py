"""Reads spills from a JSON-lines file, one spill document per line."""

from __future__ import annotations

import itertools
import zlib
from pathlib import Path
from typing import IO, Any, Iterator

from reconcuts.io.formats import SpillInput, recorded_module_errors

_GZIP_MAGIC = b"\x1f\x8b"
_CUT_SHORT = "the compressed data ends inside a gzip member (the file is cut short)"


def is_gzip_name(path: Path) -> bool:
    """Whether the file name asks for gzip compression."""
    return path.name.endswith(".gz")


def _read_spill(text: str) -> Any:
    """A ``VORN::Data`` proxy of the spill in `text`, owned by Python, or None when the
    text is no readable spill. The core library reads it straight from the text,
    several times faster than json.loads would."""
    from reconcuts._native import load_vorn

    root = load_vorn()
    try:
        data = root.VORN.DataFromJsonText(text)
    except Exception:  # the core library's exception: the caller finds out why
        return None
    root.SetOwnership(data, True)
    return data


class JsonLinesReader:
    """Streams the spills of a ``.jsonl`` or ``.jsonl.gz`` file, one line at a time.

    Every line that holds a spill is handed on as a ``VORN::Data`` proxy read by the
    core library; a line that is not JSON, or not a JSON object, yields a
    :class:`SpillInput` with the problem and its line number, and reading goes on with
    the next line; a JSON object that is no readable spill is handed on as text, for
    the module to record what is wrong. Blank lines are skipped.
    """

    def __init__(self, path: Path | str, *, first_line: int = 1, stop_line: int | None = None,
                 first_byte: int = 0, as_text: bool = False) -> None:
        """A reader of `path`; OSError or ValueError when it cannot be read as such.

        Only lines `first_line` up to, not including, `stop_line` (numbered from 1) are
        read. `first_byte` is where `first_line` starts in an uncompressed file, so that
        reading seeks there; a compressed file is read through the lines before it.
        With `as_text`, a readable spill is handed on as the text that the core
        library writes back for it (the text of its proxy), read without ROOT, and its
        prior errors are not looked for: for readers of results, not for the module.
        """
        self.path = Path(path)
        with open(self.path, "rb") as stream:
            head = stream.read(2)
        if is_gzip_name(self.path) and head and head != _GZIP_MAGIC:
            raise ValueError(f"{self.path}: the name ends in .gz but the file is not gzip data")
        if first_line < 1 or (stop_line is not None and stop_line < first_line):
            raise ValueError(f"{self.path}: no line range {first_line} to {stop_line}")
        self._as_text = as_text
        self._first_line = first_line
        self._stop_line = stop_line
        self._first_byte = 0 if is_gzip_name(self.path) else first_byte
        self._stream: IO[bytes] | None = None
        self._size = self.path.stat().st_size

    def _open(self) -> IO[bytes]:
        if is_gzip_name(self.path):
            import gzip

            return gzip.open(self.path, "rb")
        return open(self.path, "rb")

    def __iter__(self) -> Iterator[SpillInput]:
        with self._open() as stream:
            self._stream = stream
            number = self._first_line - 1
            try:
                if self._first_byte:
                    stream.seek(self._first_byte)
                else:
                    for _ in itertools.islice(stream, self._first_line - 1):
                        pass
                for number, raw in enumerate(stream, start=self._first_line):
                    if self._stop_line is not None and number >= self._stop_line:
                        break
                    item = self._parse(raw, number)
                    if item is not None:
                        yield item
            except (OSError, EOFError, zlib.error) as error:
                # A damaged or truncated compressed stream cannot be read past the damage;
                # a stream cut short is worded as the run words it.
                why = _CUT_SHORT if isinstance(error, EOFError) else str(error)
                yield SpillInput(f"{self.path}:{number + 1}", problem=f"cannot read further: {why}")
            finally:
                self._stream = None

    def _parse(self, raw: bytes, number: int) -> SpillInput | None:
        location = f"{self.path}:{number}"
        try:
            text = raw.decode("utf-8").strip()
        except UnicodeDecodeError:
            text = None
        if text == "":
            return None
        if text is not None and self._as_text:
            from reconcuts.run._native_run import engine

            document_text = engine().spill_document_text(text)
            if document_text is not None:
                return SpillInput(location, payload=document_text, text=text)
        data = None if self._as_text or text is None else _read_spill(text)
        if data is not None:
            return SpillInput(location, payload=data, prior_errors=recorded_module_errors(data),
                              text=text)
        # Not a readable spill: the run's own judgement, so that a bad line is reported
        # here in the words and at the place the run reports it, and a JSON object that
        # is no good spill goes to the module as text, which records what is wrong.
        from reconcuts.run._native_run import engine

        kind, judged, prior = engine().judge_line(raw[:-1] if raw.endswith(b"\n") else raw)
        if kind == "problem":
            return SpillInput(location, problem=judged)
        if kind == "blank":
            return None
        return SpillInput(location, payload=judged, prior_errors=tuple(prior))

    def progress(self) -> float:
        """The share of the file (in bytes on disk) read so far."""
        stream = self._stream
        if stream is None:
            return 0.0
        raw = getattr(stream, "fileobj", None)  # a gzip stream's compressed file
        try:
            position = (raw or stream).tell()
        except (OSError, ValueError):
            return 0.0
        return min(position / self._size, 1.0) if self._size else 1.0

    def close(self) -> None:
        """Nothing to release: the file is open only while it is iterated."""
