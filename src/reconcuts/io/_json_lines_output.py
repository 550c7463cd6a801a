"""A JSON-lines output: the file the engine writes, given its name once complete with
its metadata in a file beside it."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any, Mapping

from reconcuts.io._atomic_file import AtomicFile
from reconcuts.io._json_lines_reader import is_gzip_name
from reconcuts.io.formats import JSON_LINES
from reconcuts.io.spill_output import PendingOutput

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


class PendingJsonLines(PendingOutput):
    """A JSON-lines file (gzip-compressed when the name ends in ``.gz``) that the engine
    writes under a temporary name; :meth:`complete` writes its metadata file first,
    then gives it its name."""

    def __init__(self, path: Path | str, durable: bool = True) -> None:
        """Creates the temporary file; OSError when the directory cannot hold it.
        `durable` as for :class:`AtomicFile`."""
        super().__init__(path, JSON_LINES, durable, compress=is_gzip_name(Path(path)))
        self._metadata_file: AtomicFile | None = None

    def _store(self, metadata: Mapping[str, str] | None, histograms: Any) -> None:
        # The histograms are not stored: those of a JSON-lines file are filled again
        # from its spills.
        if not metadata:
            return
        self._metadata_file = AtomicFile(metadata_path(self.path))
        try:
            self._metadata_file.path.write_text(metadata_text(metadata), encoding="utf-8")
        except OSError as error:
            raise OSError(f"cannot write {self._metadata_file.final}: "
                          f"{error.strerror or error}") from error
        self._metadata_file.commit()

    def discard(self) -> None:
        """Drops everything written; no file appears under the final name."""
        super().discard()
        if self._metadata_file is not None:
            self._metadata_file.discard()
