"""A run in this process: the pipeline over the inputs, and the output written from it."""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING, Sequence

from reconcuts.io._path_checks import UnwritableOutput, UsageError
from reconcuts.run.summary import Problem, StrictStop

if TYPE_CHECKING:
    from reconcuts.io.spill_output import PendingOutput
    from reconcuts.run._progress import ProgressCallback
    from reconcuts.run._stop_request import StopRequest
    from reconcuts.run.pipeline import Pipeline


def open_output(output: Path, cut_names: Sequence[str],
                compression: str | int | None = None) -> PendingOutput:
    """The file `output`, begun (see :func:`begin_output`; a ROOT file compressed with
    `compression`); UnwritableOutput, saying that it cannot be created, when the file
    or its format refuses."""
    from reconcuts.io.outputs import begin_output

    try:
        return begin_output(output, cut_names, compression=compression)
    except (OSError, ValueError) as error:
        raise UnwritableOutput(f"cannot create {output}: {error}") from None


def _run_pipeline(pipeline: Pipeline, inputs: Sequence[Path],
                  progress: ProgressCallback | None) -> None:
    """The native run of the pipeline; UsageError when the module refuses the datacards."""
    try:
        pipeline.run(inputs, progress)
    except ValueError as error:
        raise UsageError(f"MapCppReconCuts refused the datacards: {error}") from None


def run_locally(pipeline: Pipeline, inputs: Sequence[Path], output: Path | None = None,
                progress: ProgressCallback | None = None,
                stop: StopRequest | None = None,
                compression: str | int | None = None) -> Problem | None:
    """Runs `pipeline` over `inputs` in this process and, given `output`, writes the
    processed spills there with the run's metadata and histograms (a ROOT output
    compressed with `compression`, see :func:`begin_output`). Returns the problem
    that stopped a strict run (no output is written then), else None.

    The output is locked for the run (:class:`OutputLock`): OutputInUse, naming the
    other run, when another run holds it. UnwritableOutput when the output cannot be
    created; UsageError when the module refuses the datacards; OSError when the output
    cannot be written; KeyboardInterrupt on a stop request. An output begun is removed
    whenever the run does not finish.
    """
    from reconcuts.io._output_lock import OutputLock

    lock = None if output is None else OutputLock(output)
    pending = None
    try:
        if output is not None:
            pending = open_output(output, pipeline.output_cut_names(), compression)
            pipeline.output = pending.output
        _run_pipeline(pipeline, inputs, progress)
        if stop is not None:
            stop.check()
        if pending is not None:
            pending.complete(pipeline.metadata(), pipeline.histograms)
            pending = None
    except StrictStop as first:
        return first.problem
    finally:
        if pending is not None:
            pending.discard()
        if lock is not None:
            lock.release()
    return None
