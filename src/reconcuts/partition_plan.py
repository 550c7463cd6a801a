"""Splits the inputs of a run into partitions: whole files, and ranges of spills
within large files."""

from __future__ import annotations

from pathlib import Path
from typing import Sequence

from reconcuts.formats import ROOT_FILE, format_of
from reconcuts.json_lines_reader import is_gzip_name
from reconcuts.partition import Partition

#: Spills per partition unless the run asks for another size.
DEFAULT_SPILLS_PER_PARTITION = 100
#: Bytes at the head of a JSON-lines file from which the length of its lines is judged.
SAMPLE_BYTES = 4 * 1024 * 1024


def _json_lines_partitions(path: Path, every: int) -> list[tuple[int, int | None]]:
    # A gzip stream cannot be entered in the middle: a compressed file is one partition.
    if is_gzip_name(path):
        return [(0, None)]
    # Ranges of bytes that hold about `every` lines each, judged from the lines at the
    # head of the file; the workers cut the ranges between lines.
    with open(path, "rb") as stream:
        head = stream.read(SAMPLE_BYTES)
        size = stream.seek(0, 2)
    lines = head.count(b"\n") or 1
    step = max(1, round(len(head) / lines * every))
    if size <= step:
        return [(0, None)]
    starts = list(range(0, size, step))
    return [(start, starts[i + 1] if i + 1 < len(starts) else None)
            for i, start in enumerate(starts)]


def _root_partitions(path: Path, every: int) -> list[tuple[int, int | None]]:
    from reconcuts.native_run import engine

    entries = engine().root_spill_entries(str(path))
    starts = list(range(0, max(entries, 1), every))
    return [(start, starts[i + 1] if i + 1 < len(starts) else None)
            for i, start in enumerate(starts)]


def plan_partitions(inputs: Sequence[Path | str],
                    spills_per_partition: int = DEFAULT_SPILLS_PER_PARTITION) -> list[Partition]:
    """The partitions of `inputs`, in input order: each ROOT file in ranges of
    `spills_per_partition` entries, each uncompressed JSON-lines file in ranges of
    bytes holding about as many lines (judged from the length of the lines at its
    head, so that the file is not read through), each compressed JSON-lines file
    whole. Workers open the files by their absolute paths, so that workers started
    elsewhere find them; messages name them as given. OSError or ValueError when a
    file cannot be read."""
    if spills_per_partition < 1:
        raise ValueError(f"spills per partition must be at least 1, not {spills_per_partition}")
    partitions: list[Partition] = []
    for given in inputs:
        path = Path(given).absolute()
        split = _root_partitions if format_of(path) == ROOT_FILE else _json_lines_partitions
        for start, stop in split(path, spills_per_partition):
            partitions.append(Partition(len(partitions), str(path), start, stop, str(given)))
    return partitions
