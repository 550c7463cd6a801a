"""Writes spills to a JSON-lines file, with its metadata in a file beside it."""

from __future__ import annotations

import json
from pathlib import Path
from typing import IO, TYPE_CHECKING, Any, Mapping

from reconcuts.io._atomic_file import AtomicFile
from reconcuts.io._json_lines_reader import is_gzip_name

if TYPE_CHECKING:
    from reconcuts.flow.spill_cuts import SpillCuts

#: Suffix of the metadata file that accompanies a JSON-lines output.
METADATA_SUFFIX = ".meta.json"


def metadata_path(path: Path | str) -> Path:
    """The metadata file of a JSON-lines file: its name followed by ``.meta.json``."""
    path = Path(path)
    return path.with_name(path.name + METADATA_SUFFIX)


def metadata_text(metadata: Mapping[str, str]) -> str:
    """The content of a metadata file: each item (object name to JSON text) parsed,
    in one JSON object."""
    document = {name: json.loads(text) for name, text in metadata.items()}
    return json.dumps(document, indent=2) + "\n"


class JsonLinesWriter:
    """Writes one compact spill document per line, gzip-compressed when the name ends
    in ``.gz``. Nothing appears under the final name until :meth:`close`."""

    def __init__(self, path: Path | str, durable: bool = True) -> None:
        """Creates the temporary output; OSError when the directory cannot hold it.
        `durable` as for :class:`AtomicFile`."""
        self.path = Path(path)
        self._output = AtomicFile(self.path, durable)
        self._metadata_output: AtomicFile | None = None
        self._root: Any = None
        self._raw: IO[bytes] | None = None
        self._stream: IO[bytes] | None = None
        self._native = False

    def _open(self) -> IO[bytes]:
        if self._native:
            raise RuntimeError(f"{self.path} is written by the native run")
        if self._stream is None:
            self._raw = open(self._output.path, "wb")
            self._stream = self._raw
            if is_gzip_name(self.path):
                import gzip

                # No name and no time stamp in the header: equal content, equal bytes.
                self._stream = gzip.GzipFile(filename="", mode="wb", fileobj=self._raw, mtime=0)
        return self._stream

    def native_output(self) -> tuple[str, bool, bool]:
        """Hands the file to the native run, which writes every line itself: the
        temporary file to write, whether to compress it, and whether :meth:`close`,
        which then completes the file as usual, flushes it to the disk."""
        if self._stream is not None:
            raise RuntimeError(f"{self.path}: lines were written already")
        self._native = True
        return str(self._output.path), is_gzip_name(self.path), self._output.durable

    def write_text(self, text: str) -> None:
        """Writes one spill document given as JSON text without line ends; OSError,
        naming the file, when the disk refuses it."""
        try:
            stream = self._open()
            stream.write(text.encode("utf-8"))
            stream.write(b"\n")
        except OSError as error:
            raise OSError(f"cannot write {self.path}: {error.strerror or error}") from error

    def write_document(self, document: Mapping[str, Any]) -> None:
        """Writes one spill document given as a parsed JSON object."""
        self.write_text(json.dumps(document, separators=(",", ":")))

    def write(self, data: Any, cuts: SpillCuts | None = None, source: str | None = None) -> None:
        """Writes the spill of a ``VORN::Data`` proxy; `cuts` is not needed here. With
        `source`, the document text the spill was read from, writes that text with the
        spill's cut records and errors in it (the core library's
        ``VORN::SpillTextWithResults``), as the native run does."""
        if self._root is None:
            from reconcuts._native import load_vorn

            self._root = load_vorn()
        if source is None:
            self.write_text(str(self._root.VORN.DataToJsonText(data)))
        else:
            self.write_text(str(self._root.VORN.SpillTextWithResults(source, data)))

    def close(self, metadata: Mapping[str, str] | None = None, histograms: Any = None) -> None:
        """Completes the file and gives it its name. `metadata` (object name to JSON
        text) goes to the ``.meta.json`` file beside it, written first. `histograms`
        are not stored: those of a JSON-lines file are filled again from its spills."""
        try:
            try:
                if not self._native:
                    self._open().close()
                if self._raw is not None:
                    self._raw.close()
            except OSError as error:
                raise OSError(f"cannot write {self.path}: {error.strerror or error}") from error
            if metadata:
                self._metadata_output = AtomicFile(metadata_path(self.path))
                try:
                    self._metadata_output.path.write_text(metadata_text(metadata),
                                                          encoding="utf-8")
                except OSError as error:
                    raise OSError(f"cannot write {self._metadata_output.final}: "
                                  f"{error.strerror or error}") from error
                self._metadata_output.commit()
            self._output.commit()
        except BaseException:
            self.abort()
            raise

    def abort(self) -> None:
        """Drops everything written; no file appears under the final name."""
        for stream in (self._stream, self._raw):
            try:
                if stream is not None:
                    stream.close()
            except OSError:
                pass
        self._output.discard()
        if self._metadata_output is not None:
            self._metadata_output.discard()
