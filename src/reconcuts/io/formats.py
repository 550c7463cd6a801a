"""File formats chosen by file name (JSON lines and ROOT), and their readers and
writers."""

from __future__ import annotations

from pathlib import Path
from typing import Any, Sequence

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
    """A reader of the spills in `path`: iterating it gives
    :class:`~reconcuts.io.spill_input.SpillInput`s."""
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
