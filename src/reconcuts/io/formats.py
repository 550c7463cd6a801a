"""File formats chosen by file name (JSON lines and ROOT), and the outputs that runs
and the simulator write: what the engine writes (:class:`SpillOutput`) and the file
that takes its name once complete (:func:`begin_output`)."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Any, Mapping, Sequence

from reconcuts.io._atomic_file import AtomicFile
from reconcuts.io.root_compression import DEFAULT_ROOT_COMPRESSION

JSON_LINES = "jsonl"
ROOT_FILE = "root"

_SUFFIXES = {".jsonl": JSON_LINES, ".jsonl.gz": JSON_LINES, ".root": ROOT_FILE}


def format_of(path: Path | str) -> str:
    """``"jsonl"`` for ``.jsonl`` and ``.jsonl.gz``, ``"root"`` for ``.root``;
    ValueError for any other name."""
    name = Path(path).name
    for suffix, kind in _SUFFIXES.items():
        if name.endswith(suffix) and len(name) > len(suffix):
            return kind
    raise ValueError(
        f"{path}: unknown file type; use a name ending in .jsonl, .jsonl.gz or .root"
    )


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


def begin_output(path: Path | str, cut_names: Sequence[str] | None = None,
                 durable: bool = True, compression: str | int | None = None) -> PendingOutput:
    """The output file `path`, begun under a temporary name: its ``output`` is the
    :class:`SpillOutput` for the engine to write, and ``complete(metadata,
    histograms)`` gives it its name (``discard()`` drops it). For ROOT files,
    `cut_names` are the columns of the flat ``cut_results`` tree (None: no such tree)
    and `compression` the file's (see
    :func:`reconcuts.io.root_compression.root_compression`; None: ZSTD at level 1).
    ValueError for a bad setting, or a setting for a JSON-lines file; OSError when
    the directory cannot hold the file. A file that is not `durable` is not flushed
    to the disk when it is complete: for parts of an output, which live only until
    their merge."""
    if format_of(path) == ROOT_FILE:
        from reconcuts.io._root_output import PendingRootFile

        return PendingRootFile(path, cut_names, durable, compression)
    if compression is not None:
        raise ValueError(f"{path}: a compression setting is for ROOT outputs; name the "
                         "output .jsonl.gz for a gzip-compressed JSON-lines file")
    from reconcuts.io._json_lines_output import PendingJsonLines

    return PendingJsonLines(path, durable)


def spill_text_writer(output: SpillOutput) -> Any:
    """The engine's writer of spill documents given as JSON text to `output`
    (``write(text)``, ``close()``, ``discard()``); OSError when the file cannot be
    created."""
    from reconcuts import _engine

    return _engine.SpillTextWriter(
        output.path, output.shown_name, output.is_root, output.compress, output.durable,
        None if output.cut_names is None else list(output.cut_names), output.compression)
