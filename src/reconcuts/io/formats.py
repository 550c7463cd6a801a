"""File formats, chosen by file name: JSON lines and ROOT."""

from __future__ import annotations

from pathlib import Path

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
