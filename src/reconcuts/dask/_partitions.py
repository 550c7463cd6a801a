"""The partitions of a run: shares of its inputs that one worker processes on its own
(a whole file, or a range of its spills), and the plan that splits the inputs into
them."""

from __future__ import annotations

import os
from dataclasses import dataclass
from pathlib import Path
from typing import IO, Sequence

from reconcuts.io.formats import ROOT_FILE, format_of
from reconcuts.io._json_lines_reader import is_gzip_name

#: Bytes read at a time when counting lines.
_CHUNK = 4 * 1024 * 1024


def line_start_at_or_after(stream: IO[bytes], offset: int, size: int) -> int:
    """Where the first line that starts at `offset` or later starts (`size` when none
    does): a line starts at 0 and after every newline."""
    if offset <= 0:
        return 0
    if offset >= size:
        return size
    # Read in chunks, never a whole line: a line may be longer than memory.
    position = offset - 1
    stream.seek(position)
    while position < size:
        chunk = stream.read(_CHUNK)
        if not chunk:
            break
        found = chunk.find(b"\n")
        if found >= 0:
            return min(position + found + 1, size)
        position += len(chunk)
    return size


def count_lines(stream: IO[bytes], start: int, stop: int) -> int:
    """The lines that start in bytes `start` up to `stop` of a file, where both are
    line starts: its newlines, and an unterminated last line."""
    stream.seek(start)
    lines = 0
    last = b""
    left = stop - start
    while left > 0:
        chunk = stream.read(min(_CHUNK, left))
        if not chunk:
            break
        lines += chunk.count(b"\n")
        last = chunk[-1:]
        left -= len(chunk)
    return lines + (1 if last not in (b"", b"\n") else 0)


@dataclass(frozen=True)
class Partition:
    """Spills `start` up to, not including, `stop` of one input file.

    For ROOT files these are entry numbers (from 0). For uncompressed JSON lines they
    are byte offsets: the partition holds the lines that start in that range, so the
    ranges of a file cut it between lines, whichever bytes they begin and end on, and
    nobody reads the file ahead to find its lines. A `stop` of None means the end of
    the file. A compressed JSON-lines file is always whole.

    `path` is the file as workers open it (absolute); `name` is the input as the user
    named it, which messages and problem reports use.
    """

    index: int  #: position of the partition in the run, in input order
    path: str
    start: int
    stop: int | None = None
    name: str = ""

    @property
    def is_root(self) -> bool:
        """Whether the file is a ROOT file (entries) rather than JSON lines (bytes)."""
        return format_of(self.path) == ROOT_FILE

    @property
    def shown_name(self) -> str:
        """The input as the user named it."""
        return self.name or self.path

    @property
    def is_whole(self) -> bool:
        """Whether the partition is its whole file."""
        return self.start == 0 and self.stop is None

    def describe(self) -> str:
        """The file and the spills, for messages: "run.root entries 100-199", or
        "run.jsonl bytes 0-1048575" (the lines that start there)."""
        if self.is_whole:
            return self.shown_name
        unit = "entries" if self.is_root else "bytes"
        last = "end" if self.stop is None else str(self.stop - 1)
        return f"{self.shown_name} {unit} {self.start}-{last}"

    def first_line(self) -> int:
        """The number (from 1) of the partition's first line in its JSON-lines file,
        found by counting the newlines before it; for messages about a partition whose
        predecessors did not report how many lines they held."""
        if self.is_root or self.start == 0:
            return 1
        with open(self.path, "rb") as stream:
            size = stream.seek(0, 2)
            begin = line_start_at_or_after(stream, self.start, size)
            return 1 + count_lines(stream, 0, begin)

    def line_range(self) -> tuple[int, int, int]:
        """Of an uncompressed JSON-lines partition: where its first line starts, where
        the line after its last starts, and how many lines it holds; OSError when the
        file cannot be read."""
        with open(self.path, "rb") as stream:
            size = stream.seek(0, 2)
            begin = line_start_at_or_after(stream, self.start, size)
            stop = size if self.stop is None else self.stop
            end = line_start_at_or_after(stream, stop, size)
            return begin, end, count_lines(stream, begin, end)

    def locate(self, location: str, line_offset: int = 0) -> str:
        """A location that the partition's run gave (the absolute path with a line
        relative to the range, or an entry) as the location the single-process run
        gives: the input as named, and the line in the whole file, `line_offset` being
        the lines of the file before the partition. A location that is the file alone
        (a problem of the whole file) becomes the input as named."""
        if location == self.path:
            return self.shown_name
        prefix = f"{self.path}:"
        if not location.startswith(prefix):
            return location
        rest = location[len(prefix):]
        if not self.is_root and rest.isdigit():
            rest = str(int(rest) + line_offset)
        return f"{self.shown_name}:{rest}"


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
    from reconcuts._native import engine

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


def split_tail(partitions: Sequence[Partition], slots: int) -> list[Partition]:
    """The partitions with the last `slots` of those that can be cut (a ROOT range of
    two entries or more, or an uncompressed JSON-lines range) cut in halves, numbered
    again in input order.

    Workers take the partitions in order, and when as many partitions are left as
    workers some of them finish their last partition while others are still in the
    middle of theirs: with equal partitions a run of 100 on 8 workers ends with 4 of
    them idle for a whole partition. Halving the last ones lets the workers finish
    within half a partition of each other, for a few more partitions. With one slot
    there is nothing to even out."""
    if slots < 2:
        return list(partitions)
    cut: dict[int, list[tuple[int, int | None]]] = {}
    for position in range(len(partitions) - 1, -1, -1):
        if len(cut) == slots:
            break
        halves = _halves(partitions[position])
        if halves is not None:
            cut[position] = halves
    planned: list[Partition] = []
    for position, partition in enumerate(partitions):
        for start, stop in cut.get(position, [(partition.start, partition.stop)]):
            planned.append(Partition(len(planned), partition.path, start, stop, partition.name))
    return planned


def _halves(partition: Partition) -> list[tuple[int, int | None]] | None:
    """The two halves of a partition, or None when it cannot be cut: a compressed
    JSON-lines file, a single ROOT entry, or a ROOT range whose end is the file's."""
    if partition.is_root:
        if partition.stop is None or partition.stop - partition.start < 2:
            return None
        stop: int = partition.stop
    elif is_gzip_name(Path(partition.path)):
        return None
    else:
        try:
            stop = partition.stop if partition.stop is not None else os.path.getsize(partition.path)
        except OSError:
            return None  # a worker will say why it cannot read the file
        if stop - partition.start < 2:
            return None
    middle = (partition.start + stop) // 2
    return [(partition.start, middle), (middle, partition.stop)]
