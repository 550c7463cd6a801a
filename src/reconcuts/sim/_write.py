"""Writes simulated spills to a file, and the true particle of every event to a CSV
table beside it."""

from __future__ import annotations

import csv
import json
from dataclasses import astuple
from pathlib import Path
from typing import TYPE_CHECKING, Any, Iterable, Iterator, Mapping, TextIO

from reconcuts.io._atomic_file import AtomicFile
from reconcuts.run._progress import ProgressCounts
from reconcuts.sim.spill_simulator import ParticleTruth, SpillSimulator

if TYPE_CHECKING:
    from reconcuts.run._progress import ProgressCallback
    from reconcuts.run._stop_request import StopRequest
    from reconcuts.sim.simulation_config import SimulationConfig


class _TruthTable:
    """The CSV table of the true particles, written under a temporary name and given
    its own by :meth:`commit`; OSError naming the table when it cannot be written."""

    def __init__(self, path: Path) -> None:
        self.path = path
        self._file = AtomicFile(path)
        try:
            self._stream: TextIO = open(self._file.path, "w", newline="", encoding="utf-8")  # noqa: SIM115 (closed in commit/discard)
        except BaseException:
            self._file.discard()
            raise
        self._table = csv.writer(self._stream, lineterminator="\n")
        self._table.writerow(ParticleTruth.CSV_FIELDS)

    def _failed(self, error: OSError) -> OSError:
        return OSError(f"cannot write {self.path}: {error.strerror or error}")

    def write(self, truth: Iterable[ParticleTruth]) -> None:
        try:
            self._table.writerows(astuple(particle) for particle in truth)
        except OSError as error:
            raise self._failed(error) from error

    def commit(self) -> None:
        try:
            self._stream.close()
        except OSError as error:
            raise self._failed(error) from error
        self._file.commit()

    def discard(self) -> None:
        try:
            self._stream.close()
        except OSError:  # what it could not write is dropped with the file
            pass
        self._file.discard()


def write_spill_documents(output: Path | str, documents: Iterable[Mapping[str, Any]]) -> int:
    """Writes spill documents to `output` (.jsonl, .jsonl.gz or .root) through the
    engine's writers, as a run writes its output: a compact line each, or an entry of
    a ROOT file's tree ``spills`` (which holds the event model only); returns how many.
    The file takes its name once every document is written; OSError when it cannot be
    written, ValueError for a document that a ROOT file cannot hold; whatever the
    documents raise leaves no file behind."""
    from reconcuts.io.outputs import begin_output, spill_text_writer

    pending = begin_output(output)
    writer = None
    written = 0
    try:
        writer = spill_text_writer(pending.output)
        for document in documents:
            writer.write(json.dumps(document, separators=(",", ":")))
            written += 1
        writer.close()
        writer = None
        pending.complete()
        pending = None
    finally:
        if writer is not None:
            writer.discard()
        if pending is not None:
            pending.discard()
    return written


def write_simulation(config: SimulationConfig, output: Path, truth: Path | None = None, *,
                     stop: StopRequest | None = None,
                     progress: ProgressCallback | None = None) -> int:
    """Writes the spills of `config` to `output` (.jsonl, .jsonl.gz or .root, see
    :func:`write_spill_documents`) and, given `truth`, the true particle of every
    event to that CSV file; returns the number of events. `progress` hears of every
    spill written. OSError when a file cannot be written, KeyboardInterrupt on a stop
    request; neither file is left behind then.
    """
    events = 0
    table: _TruthTable | None = None

    def documents() -> Iterator[Mapping[str, Any]]:
        nonlocal events, table
        if truth is not None:  # begun after the output, as before
            table = _TruthTable(truth)
        for index, spill in enumerate(SpillSimulator(config, stop)):
            if stop is not None:
                stop.check()
            yield spill.document
            events += len(spill.truth)
            if table is not None:
                table.write(spill.truth)
            if progress is not None:
                progress(ProgressCounts(0, 1, index + 1, events,
                                        (index + 1) / max(config.spills, 1), output.name))

    try:
        write_spill_documents(output, documents())
        if table is not None:
            table.commit()
            table = None
    finally:
        if table is not None:
            table.discard()
    return events
