"""What the engine writes a run's spills to (:class:`SpillOutput`), and an output
file begun under a temporary name that takes its name once complete
(:class:`PendingOutput`)."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Any, Mapping

from reconcuts.io._atomic_file import AtomicFile
from reconcuts.io.formats import ROOT_FILE
from reconcuts.io.root_compression import DEFAULT_ROOT_COMPRESSION


@dataclass(frozen=True)
class SpillOutput:
    """A file of spills as the engine writes it: where, in which format and how."""

    path: str  #: the file the engine writes (until complete, a temporary file beside the output)
    shown_name: str  #: the output as named, which messages give
    format: str  #: :data:`JSON_LINES` or :data:`ROOT_FILE`
    compress: bool = False  #: whether a JSON-lines file is gzip-compressed
    #: whether the file is flushed to the disk once complete (so the engine hands its
    #: bytes to the disk as it grows); parts of an output, merged soon, are not
    durable: bool = True
    #: the columns of a ROOT file's flat ``cut_results`` tree; None: the file has none
    cut_names: tuple[str, ...] | None = None
    compression: int = DEFAULT_ROOT_COMPRESSION  #: ROOT's setting of a ROOT file

    @property
    def is_root(self) -> bool:
        """Whether the file is a ROOT file."""
        return self.format == ROOT_FILE


class PendingOutput:
    """An output file of spills begun under a temporary name: the engine writes
    :attr:`output`, :meth:`complete` adds what the format keeps about the run and
    gives the file its name, :meth:`discard` drops it. Nothing appears under the
    final name before it is complete."""

    def __init__(self, path: Path | str, output_format: str, durable: bool,
                 **settings: Any) -> None:
        """Creates the temporary file; OSError when the directory cannot hold it.
        `durable` as for :class:`AtomicFile`; `settings` are the other fields of the
        :class:`SpillOutput`."""
        self.path = Path(path)
        self._file = AtomicFile(self.path, durable)
        #: what the engine writes
        self.output = SpillOutput(str(self._file.path), str(self.path), output_format,
                                  durable=durable, **settings)

    def complete(self, metadata: Mapping[str, str] | None = None, histograms: Any = None) -> None:
        """Stores `metadata` (object name to JSON text) and `histograms` as the format
        keeps them and gives the written file its name."""
        try:
            self._store(metadata, histograms)
            self._file.commit()
        except BaseException:
            self.discard()
            raise

    def _store(self, metadata: Mapping[str, str] | None, histograms: Any) -> None:
        """Stores what the run says about itself, before the file takes its name."""

    def discard(self) -> None:
        """Drops everything written; no file appears under the final name."""
        self._file.discard()
