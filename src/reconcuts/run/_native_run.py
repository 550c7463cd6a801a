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
from reconcuts._native import apply_to_engine, engine
from reconcuts.flow.cut_flow import CutFlow
from reconcuts.io.formats import ROOT_FILE, format_of
from reconcuts.run.config import RunConfig, RunTotals
from reconcuts.run.summary import INPUT, SPILL, Problem
from reconcuts.run._progress import ProgressCounts
from reconcuts.run.summary import StrictStop

if TYPE_CHECKING:
    from reconcuts.flow.cut_histograms import CutHistograms
    from reconcuts.io.spill_output import SpillOutput
    from reconcuts.run._progress import ProgressCallback
    from reconcuts.run._stop_request import StopRequest

log = logging.getLogger(__name__)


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


def _flow(config: RunConfig, result: Any) -> CutFlow:
    flow = CutFlow(config.settings.good_particle, thresholds=config.settings)
    flow.events = result.events
    for name, judged, passed in zip(result.flow_names, result.judged, result.passed):
        flow.judged[name] = judged
        flow.passed[name] = passed
    flow.cumulative = list(result.cumulative)
    flow.n_minus_1 = list(result.n_minus_1)
    return flow


def _totals(config: RunConfig, paths: Sequence[Path], result: Any) -> RunTotals:
    return RunTotals(
        flow=_flow(config, result),
        inputs=[str(path) for path in paths[: result.inputs_started]],
        spills_read=result.spills_read, spills_selected=result.spills_selected,
        spills_counted=result.spills_counted, events=result.events,
        spills_written=result.spills_written, events_cleared=result.events_cleared,
        events_with_kept_cuts=result.events_with_kept_cuts,
        spills_with_unheld_members=result.spills_with_unheld_members,
        unheld_members=list(result.unheld_members))


def _output_options(options: Any, output: SpillOutput) -> None:
    """Sets the output of the engine's `options` to `output`."""
    options.output = output.path
    options.output_name = output.shown_name
    options.compress_output = output.compress
    options.durable_output = output.durable
    if output.is_root:
        options.root_output = True
        options.root_cut_names = list(output.cut_names or ())
        options.root_compression = output.compression


def run_native(config: RunConfig, inputs: Sequence[Path | str], *,
               output: SpillOutput | None = None,
               histograms: CutHistograms | None = None,
               progress: ProgressCallback | None = None,
               on_problem: Callable[[Problem], None] | None = None,
               stop: StopRequest | None = None,
               ranges: Sequence[tuple[int, int | None]] | None = None) -> RunTotals:
    """Runs the selection configured by `config` over `inputs` in the engine and
    returns what it counted; the spills are written to `output` (if any) and the counted events fill `histograms` (if given). Every problem goes
    to `on_problem` as it is met, in input order; `progress` hears the counts a few
    times a second, and `stop` is honoured between spills. `ranges`, one per input,
    limit each plain JSON-lines input to the lines between two byte offsets where
    lines start (None: to the end), numbered from 1 at the first, and each ROOT input
    to the entries from the first up to the second. ValueError when the module
    refuses the datacards; StrictStop at a strict run's first problem;
    KeyboardInterrupt on a stop request; OSError when the output cannot be written or
    a thread cannot be started."""
    paths = [Path(path) for path in inputs]
    ranges = list(ranges) if ranges is not None else [(0, None)] * len(paths)
    if len(ranges) != len(paths):
        raise ValueError(f"{len(ranges)} ranges for {len(paths)} inputs")
    native = engine()
    options = native.RunOptions()
    options.inputs = [_input(native, path, first, end) for path, (first, end) in zip(paths, ranges)]
    options.datacards = config.datacards
    options.good_particle = list(config.good_particle)
    options.strict = config.strict
    options.threads = config.threads
    options.earlier_cut_names = list(MODULE_CUT_NAMES)
    options.keep_earlier_cuts = config.keep_earlier_cuts
    options.max_line_size = config.max_line_size
    if output is not None:
        _output_options(options, output)
    last_problem: list[Problem] = []
    reading = [-1]
    sizes = [_size(path) for path in paths]
    total_size = sum(sizes)
    labels = [path.name for path in paths]

    def poll(spills: int, events: int, index: int, fraction: float,
             found: list[tuple[str, str, str]]) -> bool:
        for kind, location, message in found:
            problem = Problem(INPUT if kind == "input" else SPILL, location, message)
            last_problem[:] = [problem]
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

    apply_to_engine(config.module_log_level)
    log.info("MapCppReconCuts born; good_particle requires %s", ", ".join(config.good_particle))
    result = native.run(options, poll,
                        None if histograms is None else histograms.fill)
    totals = _totals(config, paths, result)
    if result.stopped_strict:
        raise StrictStop(last_problem[0], totals)
    return totals


def _input(native: Any, path: Path, first: int, end: int | None) -> Any:
    """The engine's description of the input `path`, read from `first` up to `end`
    (bytes of a plain JSON-lines file, entries of a ROOT file; None: to the end)."""
    root, refusal = _format(path)
    stop = native.TO_THE_END if end is None else end
    if root:
        return native.InputFile(str(path), root=True, first_entry=first, stop_entry=stop,
                                refusal=refusal)
    return native.InputFile(str(path), first_byte=first, stop_byte=stop, refusal=refusal)
