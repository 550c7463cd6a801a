"""File formats chosen by file name (JSON lines and ROOT), their readers and writers,
and the spill records that the readers give."""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Any, Sequence

from reconcuts._constants import MODULE_ERROR_SOURCE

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


def open_reader(path: Path | str) -> Any:
    """A reader of the spills in `path`: iterating it gives :class:`SpillInput`s."""
    if format_of(path) == ROOT_FILE:
        from reconcuts.io._root_spill_reader import RootSpillReader

        return RootSpillReader(path)
    from reconcuts.io._json_lines_reader import JsonLinesReader

    return JsonLinesReader(path)


def open_writer(path: Path | str, cut_names: Sequence[str] | None = None,
                durable: bool = True, compression: str | int | None = None) -> Any:
    """A writer of spills to `path`. For ROOT files, `cut_names` are the columns of the
    flat ``cut_results`` tree and `compression` the file's (see
    :func:`reconcuts.io.root_compression.root_compression`; None: ZSTD at level 1);
    ValueError for a bad setting, or a setting for a JSON-lines file. A file that is
    not `durable` is not flushed to the disk when it is closed: for parts of an
    output, which live only until their merge."""
    if format_of(path) == ROOT_FILE:
        from reconcuts.io._root_spill_writer import RootSpillWriter

        return RootSpillWriter(path, cut_names, durable, compression)
    if compression is not None:
        raise ValueError(f"{path}: a compression setting is for ROOT outputs; name the "
                         "output .jsonl.gz for a gzip-compressed JSON-lines file")
    from reconcuts.io._json_lines_writer import JsonLinesWriter

    return JsonLinesWriter(path, durable)


@dataclass
class SpillInput:
    """A spill as the module takes it, with where it came from."""

    location: str  #: file and line ("run.jsonl:12") or file and entry ("run.root:entry 3")
    payload: Any = None  #: JSON text or a ``VORN::Data`` proxy; None when unreadable
    problem: str | None = None  #: why the record could not be read
    #: errors the module had recorded in the spill before this run
    prior_errors: tuple[str, ...] = ()
    #: the spill document's text, when the payload was read from JSON text: a JSON-lines
    #: output writes it with the module's results in it
    text: str | None = None


def recorded_module_errors(data: Any) -> tuple[str, ...]:
    """The errors recorded by the module in the spill of a ``VORN::Data`` proxy."""
    spill = data.GetSpill()
    if not spill:
        return ()
    errors = spill.GetErrors()
    found = errors.find(MODULE_ERROR_SOURCE)
    return () if found == errors.end() else tuple(str(error) for error in found.second)
