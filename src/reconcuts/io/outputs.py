"""The output files that runs and the simulator write: begun by format
(:func:`begin_output`), and written with the engine's writers
(:func:`spill_text_writer`)."""

from __future__ import annotations

from pathlib import Path
from typing import Any, Sequence

from reconcuts.io.formats import ROOT_FILE, format_of
from reconcuts.io.spill_output import PendingOutput, SpillOutput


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
    from reconcuts._native import engine

    return engine().SpillTextWriter(
        output.path, output.shown_name, output.is_root, output.compress, output.durable,
        None if output.cut_names is None else list(output.cut_names), output.compression)
