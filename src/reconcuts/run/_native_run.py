"""The selection run in the native engine: one call per run, in C++ from the first
line read to the last line written.

The engine reads the spills of JSON-lines and ROOT files with the core library, runs
a born ``MapCppReconCuts`` on each, counts the cut flow, writes the output (the
trees of a ROOT file; the run's objects are added to it afterwards by the writer)
and reports problems; Python hears of progress and problems a few times a second
(which is also where Ctrl-C and SIGTERM are noticed); the engine judges the lines
that the core library cannot read itself, never asking Python about one. Nothing here
imports PyROOT.
"""

from __future__ import annotations

import logging
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Sequence

from reconcuts._constants import MODULE_CUT_NAMES
from reconcuts.flow.cut_flow import CutFlow
from reconcuts.io.formats import ROOT_FILE, format_of
from reconcuts.run.summary import INPUT, SPILL, Problem
from reconcuts.run._progress import ProgressCounts
from reconcuts.run.summary import StrictStop

if TYPE_CHECKING:
    from reconcuts.run.pipeline import Pipeline
    from reconcuts.run._progress import ProgressCallback
    from reconcuts.run._stop_request import StopRequest

log = logging.getLogger(__name__)


def engine() -> Any:
    """The extension module of the native run."""
    from reconcuts import _engine

    return _engine


def _size(path: Path) -> int:
    try:
        return path.stat().st_size
    except OSError:
        return 0


def _format(path: Path) -> tuple[bool, str]:
    """Whether `path` is a ROOT file, and why it cannot be read when its name says no
    format (reported at its place in the run, as a file that cannot be opened)."""
    try:
        return format_of(path) == ROOT_FILE, ""
    except ValueError as error:
        return False, str(error)


def _flow(pipeline: Pipeline, native: dict[str, Any]) -> CutFlow:
    flow = CutFlow(pipeline.settings.good_particle, thresholds=pipeline.settings)
    flow.events = native["events"]
    for name, judged, passed in zip(native["names"], native["judged"], native["passed"]):
        flow.judged[name] = judged
        flow.passed[name] = passed
    flow.cumulative = list(native["cumulative"])
    flow.n_minus_1 = list(native["n_minus_1"])
    return flow


def run_native(pipeline: Pipeline, inputs: Sequence[Path | str],
               progress: ProgressCallback | None = None, *,
               on_problem: Callable[[Problem], None] | None = None, strict: bool = False,
               stop: StopRequest | None = None, keep_earlier_cuts: bool = False,
               threads: int = 1,
               ranges: Sequence[tuple[int, int | None]] | None = None,
               module_log_level: int | None = None,
               max_line_size: int | None = None) -> None:
    """Runs `pipeline`'s selection over `inputs` in the engine and adds what it found
    to the pipeline's flow and summary; the output goes to the pipeline's writer.
    `ranges`, one per input, limit each plain JSON-lines input to the lines between
    two byte offsets where lines start (None: to the end), numbered from 1 at the
    first, and each ROOT input to the entries from the first up to the second.
    The module logs at `module_log_level` (default: the process's level, see
    :mod:`reconcuts.run.module_log`). A line longer than `max_line_size` bytes (None:
    no limit) is a problem of its input, never read whole. ValueError when the module
    refuses the datacards; StrictStop at a strict run's first problem;
    KeyboardInterrupt on a stop request; OSError when the output cannot be written or
    a thread cannot be started."""
    paths = [Path(path) for path in inputs]
    ranges = list(ranges) if ranges is not None else [(0, None)] * len(paths)
    if len(ranges) != len(paths):
        raise ValueError(f"{len(ranges)} ranges for {len(paths)} inputs")
    formats = [_format(path) for path in paths]
    labels = [path.name for path in paths]
    output, compress, durable, output_name = "", False, False, ""
    root_cut_names: list[str] | None = None
    compression = engine().ROOT_COMPRESSION
    writer = pipeline.writer
    if writer is not None:
        from reconcuts.io._json_lines_writer import JsonLinesWriter

        if isinstance(writer, JsonLinesWriter):
            output_name = str(writer.path)
            output, compress, durable = writer.native_output()
        else:
            # Imported only here: the ROOT writer brings NumPy, which a JSON-lines run
            # does not need.
            from reconcuts.io._root_spill_writer import RootSpillWriter

            if not isinstance(writer, RootSpillWriter):
                raise TypeError(f"the run writes through open_writer's writers, not "
                                f"{type(writer).__name__}; drive Pipeline.process for any other")
            output_name = str(writer.path)
            output, root_cut_names = writer.native_output()
            compression = writer.compression
    problems: list[Problem] = []
    reading = [-1]
    sizes = [_size(path) for path in paths]
    total_size = sum(sizes)

    def poll(spills: int, events: int, index: int, fraction: float,
             found: list[tuple[str, str, str]]) -> bool:
        for kind, location, message in found:
            problem = Problem(INPUT if kind == "input" else SPILL, location, message)
            problems.append(problem)
            pipeline.summary.record(problem)
            if on_problem is not None:
                on_problem(problem)
        if index != reading[0] and index < len(paths):
            reading[0] = index
            log.info("reading %s", paths[index])
        if stop is not None:
            stop.check()
        if progress is not None and index < len(labels):
            # The share of the run done: files weigh by their size on disk.
            done = (sum(sizes[:index]) + fraction * sizes[index]) / total_size if total_size else None
            progress(ProgressCounts(index, len(paths), spills, events, done, labels[index]))
        return True

    from reconcuts.run.module_log import apply_to_engine

    apply_to_engine(module_log_level)
    log.info("MapCppReconCuts born; good_particle requires %s",
             ", ".join(pipeline.settings.good_particle))
    result = engine().run(
        inputs=[(str(path), str(path), root, first, engine().TO_THE_END if stop is None else stop,
                 refusal)
                for path, (root, refusal), (first, stop) in zip(paths, formats, ranges)],
        datacards=pipeline.datacards,
        good_particle=list(pipeline.settings.good_particle),
        output=output, output_name=output_name, compress_output=compress,
        strict=strict, threads=threads, poll=poll,
        earlier_cut_names=list(MODULE_CUT_NAMES), keep_earlier_cuts=keep_earlier_cuts,
        durable_output=durable,
        tables=None if pipeline.histograms is None else pipeline.histograms.fill,
        root_cut_names=root_cut_names, root_compression=compression,
        max_line_size=engine().NO_LIMIT if max_line_size is None else max_line_size,
    )
    summary = pipeline.summary
    summary.inputs.extend(str(path) for path in paths[: result["inputs_started"]])
    summary.spills_read += result["spills_read"]
    summary.spills_selected += result["spills_selected"]
    summary.spills_counted += result["spills_counted"]
    summary.events += result["events"]
    summary.spills_written += result["spills_written"]
    summary.events_cleared += result["events_cleared"]
    summary.events_with_kept_cuts += result["events_with_kept_cuts"]
    summary.add_unheld(result["spills_with_unheld_members"], result["unheld_members"])
    pipeline.flow += _flow(pipeline, result["flow"])
    if result["stopped_strict"]:
        raise StrictStop(problems[-1])
