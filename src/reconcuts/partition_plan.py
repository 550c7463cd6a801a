"""Splits the inputs of a run into partitions: whole files, and ranges of spills
within large files."""

from __future__ import annotations

from pathlib import Path
from typing import Iterator, Sequence

from reconcuts.formats import ROOT_FILE, format_of
from reconcuts.json_lines_reader import is_gzip_name
from reconcuts.partition import Partition

#: Spills per partition unless the run asks for another size.
DEFAULT_SPILLS_PER_PARTITION = 100


def _line_starts(path: Path, every: int) -> Iterator[tuple[int, int]]:
    """(line number, byte offset) of lines 1 + every, 1 + 2 * every, ... of a file."""
    offset = 0
    with open(path, "rb") as stream:
        for number, line in enumerate(stream, start=1):
            if number > 1 and (number - 1) % every == 0:
                yield number, offset
            offset += len(line)


def _json_lines_partitions(path: Path, every: int) -> list[tuple[int, int | None, int]]:
    # A gzip stream cannot be entered in the middle: a compressed file is one partition.
    if is_gzip_name(path):
        return [(1, None, 0)]
    bounds = [(1, 0), *_line_starts(path, every)]
    return [(start, bounds[i + 1][0] if i + 1 < len(bounds) else None, first_byte)
            for i, (start, first_byte) in enumerate(bounds)]


def _root_partitions(path: Path, every: int) -> list[tuple[int, int | None, int]]:
    from reconcuts.root_spill_reader import RootSpillReader

    reader = RootSpillReader(path)
    entries = reader.entries
    reader.close()
    starts = list(range(0, max(entries, 1), every))
    return [(start, starts[i + 1] if i + 1 < len(starts) else None, 0)
            for i, start in enumerate(starts)]


def plan_partitions(inputs: Sequence[Path | str],
                    spills_per_partition: int = DEFAULT_SPILLS_PER_PARTITION) -> list[Partition]:
    """The partitions of `inputs`, in input order: each ROOT file and uncompressed
    JSON-lines file in ranges of `spills_per_partition` spills (entries or lines),
    each compressed JSON-lines file whole. Paths become absolute, so that workers
    started elsewhere find the files. OSError or ValueError when a file cannot be read."""
    if spills_per_partition < 1:
        raise ValueError(f"spills per partition must be at least 1, not {spills_per_partition}")
    partitions: list[Partition] = []
    for given in inputs:
        path = Path(given).absolute()
        split = _root_partitions if format_of(path) == ROOT_FILE else _json_lines_partitions
        for start, stop, first_byte in split(path, spills_per_partition):
            partitions.append(Partition(len(partitions), str(path), start, stop, first_byte))
    return partitions
