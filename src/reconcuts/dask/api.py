"""Runs the selection on an existing Dask cluster from Python, as in a notebook."""

from __future__ import annotations

import logging
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Sequence

from reconcuts._constants import DEFAULT_MAX_LINE_SIZE
from reconcuts.dask.cluster_lost import ClusterLost
from reconcuts.flow.cut_flow import CutFlow
from reconcuts.run.summary import RunSummary

log = logging.getLogger(__name__)

__all__ = ["ClusterLost", "DaskRunResult", "run_on_dask"]


@dataclass
class DaskRunResult:
    """What a run on a Dask cluster found: the merged cut flow, the run's summary
    (counts, problems, failed partitions) and the output written, if any."""

    flow: CutFlow
    summary: RunSummary
    output: Path | None = None
    failed_partitions: list[str] = field(default_factory=list)


def run_on_dask(client: Any, inputs: Sequence[Path | str], output: Path | str | None = None, *,
                datacards: str | Path | None = None, spills_per_partition: int | None = None,
                strict: bool = False, keep_earlier_cuts: bool = False,
                threads_per_worker: int = 1,
                max_line_size: int = DEFAULT_MAX_LINE_SIZE,
                compression: str | int | None = None) -> DaskRunResult:
    """Runs ``MapCppReconCuts`` over `inputs` in partitions on the workers of the
    ``distributed.Client`` `client`, as ``reconcuts run --executor dask`` does, and
    returns the merged cut flow and the output's path.

    `datacards` is the datacards text or a file holding it (default: the module's
    defaults); `output`, when given, is written from the partitions' parts (.jsonl,
    .jsonl.gz or .root), with the cut flow and datacards stored alongside. The
    workers must see the inputs and the output's directory under the same paths.
    `keep_earlier_cuts` keeps the module's cut records that the inputs already hold,
    as ``--keep-earlier-cuts`` does. JSON-lines partitions with no output or a
    JSON-lines one run natively with `threads_per_worker` threads each, as
    ``--threads-per-worker`` does; a line longer than `max_line_size` bytes is a
    problem of its input, never read whole, as ``--max-line-size`` says. A ROOT output
    is compressed with `compression`, as ``--compression`` takes it (default ZSTD at
    level 1; ValueError for a bad setting, or one for a JSON-lines output). Problems are logged and kept in the summary; partitions that fail twice are
    listed in ``failed_partitions``. ValueError when a worker misses a file or the
    module refuses the datacards; OSError when the output cannot be written (the
    subclass OutputInUse, naming the other run, when another run holds its lock);
    StrictStop at the first problem of a strict run (nothing is written then);
    ClusterLost when the scheduler goes away.
    """
    from reconcuts.dask._output_parts import OutputParts
    from reconcuts.dask._run import DaskRun, closed_afterwards, planned, removed_afterwards
    from reconcuts.io.data_files import default_datacards_path
    from reconcuts.run.pipeline import Pipeline
    from reconcuts.run.summary import StrictStop

    if datacards is None:
        datacards = default_datacards_path()
    text = datacards.read_text(encoding="utf-8") if isinstance(datacards, Path) else datacards
    pipeline = Pipeline(text, strict=strict, keep_earlier_cuts=keep_earlier_cuts,
                        max_line_size=max_line_size)
    partitions = planned(pipeline, inputs, spills_per_partition)
    names = pipeline.output_cut_names()
    with removed_afterwards(None if output is None else OutputParts(output, names, compression)) as parts:
        run = DaskRun(client, pipeline, parts=parts, cut_names=names, strict=strict,
                      on_problem=lambda problem: log.warning("%s", problem),
                      threads_per_worker=threads_per_worker)
        with closed_afterwards(run):
            run.check_workers(partitions)
            run.start()
            stopped_at = run.run(partitions)
    if stopped_at is not None:
        raise StrictStop(stopped_at)
    return DaskRunResult(pipeline.flow, pipeline.summary, None if output is None else Path(output),
                         list(pipeline.summary.failed_partitions))
