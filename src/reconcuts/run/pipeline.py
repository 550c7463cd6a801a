"""Runs the selection module over spills and accounts for what comes back."""

from __future__ import annotations

import json
import logging
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Sequence

from reconcuts._constants import DEFAULT_MAX_LINE_SIZE
from reconcuts.flow.cut_flow import CutFlow
from reconcuts.flow.cut_settings import CutSettings, datacards_warnings
from reconcuts.run.config import RunConfig, RunTotals
from reconcuts.run._earlier_cuts import EarlierCuts
from reconcuts.run.summary import INPUT, SPILL, Problem
from reconcuts.run._progress import ProgressCallback
from reconcuts.run.summary import RunSummary
from reconcuts.io.spill_input import SpillInput
from reconcuts.run._stop_request import StopRequest
from reconcuts.run.summary import StrictStop

if TYPE_CHECKING:
    from reconcuts.flow.cut_histograms import CutHistograms
    from reconcuts.flow.spill_cuts import SpillCuts

log = logging.getLogger(__name__)

#: How many of a spill's errors a problem report quotes, and how much of each.
SHOWN_ERRORS = 3
SHOWN_ERROR_LENGTH = 400


def _shorten(text: str) -> str:
    text = " ".join(text.split())
    return text if len(text) <= SHOWN_ERROR_LENGTH else text[: SHOWN_ERROR_LENGTH - 3] + "..."


class Pipeline:
    """One ``MapCppReconCuts`` from birth to death, and the bookkeeping of a run.

    Each spill goes to the module; what comes back is written (when there is a
    writer), and the events of physics spills without errors enter the cut flow and
    the histograms. Unreadable records and spills with errors are reported through
    `on_problem` and counted; a strict pipeline raises :class:`StrictStop` instead of
    going on.

    Spills that were processed before (a skim run again) arrive with records of the
    module's cut names, and the module's "good_particle" judges the earliest record
    of each name. So by default those earlier records are removed from every event
    before the spill goes to the module, and counted in
    ``summary.events_cleared``; with `keep_earlier_cuts` they stay, are counted in
    ``summary.events_with_kept_cuts``, and a warning says that "good_particle" judged
    them. Either way the cut flow reads what "good_particle" reads.

    What the run is configured with is :attr:`config`, a frozen :class:`RunConfig`;
    the pipeline adds to it where the output goes, the histograms to fill, whom to
    tell of problems and what stops the run, and it keeps the counts: each native
    run's :class:`RunTotals` are added to :attr:`flow` and :attr:`summary`.
    """

    def __init__(
        self,
        datacards: str,
        *,
        writer: Any = None,
        histograms: CutHistograms | None = None,
        on_problem: Callable[[Problem], None] | None = None,
        strict: bool = False,
        stop: StopRequest | None = None,
        keep_earlier_cuts: bool = False,
        threads: int = 1,
        warn_of_datacards: bool = True,
        max_line_size: int = DEFAULT_MAX_LINE_SIZE,
    ) -> None:
        """A pipeline for the datacards text; ValueError when the text is not datacards
        the module takes. Unless `warn_of_datacards` is False (the command warns
        itself), a warning is logged for each section, key or "good_particle" entry
        the module does not know and each key a present section leaves out. The native
        run (:meth:`run`) births its own modules; :meth:`birth` makes one for
        :meth:`process`. A `stop` request is honoured between spills by raising
        KeyboardInterrupt. `threads` is how many threads the native run uses (1 to
        MAX_THREADS); a line of a JSON-lines input longer than `max_line_size` bytes is
        a problem of its input, never read whole. The datacards and these switches
        make the pipeline's :class:`RunConfig` (:meth:`from_config` takes one made
        already)."""
        config = RunConfig(datacards, strict=strict, keep_earlier_cuts=keep_earlier_cuts,
                           threads=threads, max_line_size=max_line_size)
        if warn_of_datacards:
            for message in datacards_warnings(datacards):
                log.warning("datacards: %s", message)
        self._attach(config, writer, histograms, on_problem, stop)

    @classmethod
    def from_config(cls, config: RunConfig, *, writer: Any = None,
                    histograms: CutHistograms | None = None,
                    on_problem: Callable[[Problem], None] | None = None,
                    stop: StopRequest | None = None) -> Pipeline:
        """A pipeline for the run that `config` describes, without warnings of its
        datacards; the other arguments are as for the constructor."""
        pipeline = cls.__new__(cls)
        pipeline._attach(config, writer, histograms, on_problem, stop)
        return pipeline

    def _attach(self, config: RunConfig, writer: Any, histograms: CutHistograms | None,
                on_problem: Callable[[Problem], None] | None, stop: StopRequest | None) -> None:
        self.config = config  #: the run's datacards and switches
        self.flow = CutFlow(config.settings.good_particle, thresholds=config.settings)
        self.summary = RunSummary()
        self.writer = writer
        self.histograms = histograms
        self._on_problem = on_problem
        self._stop = stop
        self._earlier_cuts: Any = None  # what handles those records, made at birth
        self._mapper: Any = None
        self._owns_mapper = False
        self._reader: Any = None

    @property
    def datacards(self) -> str:
        """The datacards text, as given."""
        return self.config.datacards

    @property
    def settings(self) -> CutSettings:
        """The thresholds and "good_particle" list that the module reads from them."""
        return self.config.settings

    @property
    def keep_earlier_cuts(self) -> bool:
        """Whether spills keep the records of the module's cuts from an earlier run."""
        return self.config.keep_earlier_cuts

    @property
    def threads(self) -> int:
        """The threads of the native run."""
        return self.config.threads

    @property
    def max_line_size(self) -> int:
        """The longest line of a JSON-lines input that is read, in bytes."""
        return self.config.max_line_size

    def birth(self, mapper: Any = None) -> None:
        """Makes the module and births it; ValueError when it refuses the datacards.
        Given `mapper`, a module already born from the same datacards (as a worker
        keeps one for many partitions), uses that one and leaves it alive on death."""
        from reconcuts.io._spill_cut_reader import SpillCutReader

        self._owns_mapper = mapper is None
        if mapper is None:
            from reconcuts import MapCppReconCuts

            mapper = MapCppReconCuts()
            mapper.birth(self.datacards)
            log.info("MapCppReconCuts born; good_particle requires %s",
                     ", ".join(self.settings.good_particle))
        self._mapper = mapper
        self._reader = SpillCutReader()
        self._earlier_cuts = EarlierCuts(keep=self.keep_earlier_cuts)

    def death(self) -> None:
        """Lets the module die, unless it was lent to :meth:`birth`."""
        if self._mapper is not None:
            if self._owns_mapper:
                self._mapper.death()
            self._mapper = None

    def add(self, totals: RunTotals, problems: RunSummary,
            histograms: CutHistograms | None) -> None:
        """Adds what a run over later spills found, such as a partition processed
        elsewhere, to the counts of this pipeline: its totals, the summary of the
        problems it met, and its histograms."""
        self.add_totals(totals)
        self.summary += problems
        if self.histograms is not None and histograms is not None:
            self.histograms += histograms

    def add_totals(self, totals: RunTotals) -> None:
        """Adds the counts and cut flow of a native run to those of this pipeline."""
        self.flow += totals.flow
        self.summary.add_totals(totals)

    def _heard(self, problem: Problem) -> None:
        """Keeps a problem of the native run in the summary and passes it on."""
        self.summary.record(problem)
        if self._on_problem is not None:
            self._on_problem(problem)

    def _problem(self, problem: Problem) -> None:
        self._heard(problem)
        if self.config.strict:
            raise StrictStop(problem)

    def process(self, item: SpillInput) -> SpillCuts | None:
        """Processes one record of the package's input readers (a :class:`SpillInput`,
        which carries its location and any problem of reading it); returns the cut
        results of the spill that came back, or None when there was no spill to
        process. Code that holds spills drives ``MapCppReconCuts`` itself."""
        if item.problem is not None:
            self._problem(Problem(INPUT, item.location, item.problem))
            return None
        if self._mapper is None:
            raise RuntimeError("process() before birth()")
        self.summary.spills_read += 1
        payload = self._earlier_cuts.handle(item.payload, self.summary)
        try:
            data = self._mapper.process(payload)
        except Exception as error:  # the module reports what it cannot record in the spill
            self._problem(Problem(SPILL, item.location, f"the module failed: {error}"))
            return None
        cuts = self._reader.read(data)
        prior = list(item.prior_errors)
        # A spill that could not be read comes back as a new, empty spill holding only
        # the new error; otherwise new errors follow those it arrived with.
        new_errors = cuts.errors[len(prior):] if cuts.errors[: len(prior)] == prior else cuts.errors
        if cuts.selected:
            self.summary.spills_selected += 1
        if cuts.counted:
            self.summary.spills_counted += 1
            self.summary.events += len(cuts.event_numbers)
            self.flow.add(cuts.names, cuts.judged, cuts.passed)
            if self.histograms is not None:
                self.histograms.fill(cuts.names, cuts.judged, cuts.passed, cuts.values,
                                     cuts.measured, cuts.mom_loss)
        if self.writer is not None:
            self.writer.write(data, cuts if cuts.counted else None, item.text)
            self.summary.spills_written += 1
            from reconcuts.io._root_spill_writer import RootSpillWriter

            if item.text is not None and isinstance(self.writer, RootSpillWriter):
                # A ROOT output holds the event model only: count what it left out.
                from reconcuts._native import engine

                count, paths = engine().unheld_members(item.text)
                if count:
                    self.summary.add_unheld(1, paths)
        if new_errors:
            shown = "; ".join(_shorten(error) for error in new_errors[:SHOWN_ERRORS])
            more = f" (and {len(new_errors) - SHOWN_ERRORS} more)" if len(new_errors) > SHOWN_ERRORS else ""
            self._problem(Problem(
                SPILL, item.location,
                f"run {cuts.run_number} spill {cuts.spill_number} came back with "
                f"{len(new_errors)} error(s): {shown}{more}",
            ))
        return cuts

    def run(self, inputs: Sequence[Path | str], progress: ProgressCallback | None = None) -> RunSummary:
        """Processes every spill of every input in order in the native run, which
        births its own modules from the datacards (ValueError when they are refused),
        writes the output through :attr:`writer` (one of :func:`open_writer`'s; TypeError
        for any other) and fills :attr:`histograms`; returns the summary. An input that
        cannot be opened is a problem. `progress` hears the counts a few times a second
        (a :class:`ProgressBar` shows them); its ``clear()``, if it has one, is called at
        the end. A module born in Python (:meth:`birth`) serves :meth:`process` only."""
        from reconcuts.run._native_run import run_native

        try:
            totals = run_native(self.config, inputs, writer=self.writer,
                                histograms=self.histograms, progress=progress,
                                on_problem=self._heard, stop=self._stop)
        except StrictStop as first:
            if first.totals is not None:
                self.add_totals(first.totals)
            raise
        finally:
            if progress is not None and hasattr(progress, "clear"):
                progress.clear()
        self.add_totals(totals)
        self.warn_of_kept_cuts()
        self.warn_of_unheld_members()
        return self.summary

    def warn_of_kept_cuts(self) -> None:
        """Warns, once the run is done, when spills kept records of the module's cuts
        from an earlier run."""
        kept = self.summary.events_with_kept_cuts
        if kept:
            log.warning("%d events kept the records of the module's cuts from an earlier "
                        "run: good_particle judged those earlier records, and the cut flow "
                        "counts them too (the good_particle row counts this run's verdict)",
                        kept)

    def warn_of_unheld_members(self, output: Path | str | None = None) -> None:
        """Warns, once the run is done, when spills were written to a ROOT output
        (`output`, else the writer's) without members of their text that the event
        model does not hold."""
        summary = self.summary
        if summary.spills_with_unheld_members:
            path = output if output is not None else getattr(self.writer, "path", None)
            count = summary.spills_with_unheld_members
            log.warning("%d %s held members that a ROOT file cannot hold, written "
                        "without them (%s, ...): the spills tree of %s holds the event "
                        "model only; a JSON-lines output (.jsonl, .jsonl.gz) keeps every "
                        "member", count, "spill" if count == 1 else "spills",
                        ", ".join(summary.unheld_members),
                        path if path is not None else "a ROOT output")

    def output_cut_names(self) -> list[str]:
        """The columns of a ROOT output's flat cut tree: the module's results and any
        other name that "good_particle" lists."""
        return self.config.output_cut_names()

    def metadata(self) -> dict[str, str]:
        """What an output file carries about how it was made, each as JSON text: the
        cut flow (with the run's counts beside it), the datacards as given, and the
        thresholds the module used after its rules (a missing section takes its
        defaults, a key missing from a present section reads as 0), written as
        datacards that spell out every value."""
        flow = self.flow.to_dict()
        flow["run"] = self.summary.to_dict()
        return {"cutflow": json.dumps(flow, indent=1), "datacards": self.datacards,
                "thresholds": json.dumps(self.settings.as_datacards(), indent=1)}
