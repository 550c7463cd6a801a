"""Runs the selection module over spills and accounts for what comes back."""

from __future__ import annotations

import json
import logging
from pathlib import Path
from typing import TYPE_CHECKING, Callable, Sequence

from reconcuts._constants import DEFAULT_MAX_LINE_SIZE
from reconcuts.flow.cut_flow import CutFlow
from reconcuts.flow.cut_settings import CutSettings, datacards_warnings
from reconcuts.run.config import RunConfig, RunTotals
from reconcuts.run.summary import Problem
from reconcuts.run._progress import ProgressCallback
from reconcuts.run.summary import RunSummary
from reconcuts.run._stop_request import StopRequest
from reconcuts.run.summary import StrictStop

if TYPE_CHECKING:
    from reconcuts.flow.cut_histograms import CutHistograms
    from reconcuts.io.spill_output import SpillOutput

log = logging.getLogger(__name__)

class Pipeline:
    """A run of ``MapCppReconCuts`` over files of spills, and its bookkeeping.

    The native run (:meth:`run`) gives each spill to the module; what comes back is
    written (when there is an :attr:`output`), and the events of physics spills without
    errors enter the cut flow and the histograms. Unreadable records and spills with
    errors are reported through `on_problem` and counted; a strict pipeline raises
    :class:`StrictStop` instead of going on. Code that holds spills drives
    ``MapCppReconCuts`` itself.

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
        output: SpillOutput | None = None,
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
        run (:meth:`run`) births its own modules. `output` is the file it writes the
        processed spills to (``begin_output(...).output``), if any. A `stop` request
        is honoured between spills by raising KeyboardInterrupt. `threads` is how many threads the native run uses (1 to
        MAX_THREADS); a line of a JSON-lines input longer than `max_line_size` bytes is
        a problem of its input, never read whole. The datacards and these switches
        make the pipeline's :class:`RunConfig` (:meth:`from_config` takes one made
        already)."""
        config = RunConfig(datacards, strict=strict, keep_earlier_cuts=keep_earlier_cuts,
                           threads=threads, max_line_size=max_line_size)
        if warn_of_datacards:
            for message in datacards_warnings(datacards):
                log.warning("datacards: %s", message)
        self._attach(config, output, histograms, on_problem, stop)

    @classmethod
    def from_config(cls, config: RunConfig, *, output: SpillOutput | None = None,
                    histograms: CutHistograms | None = None,
                    on_problem: Callable[[Problem], None] | None = None,
                    stop: StopRequest | None = None) -> Pipeline:
        """A pipeline for the run that `config` describes, without warnings of its
        datacards; the other arguments are as for the constructor."""
        pipeline = cls.__new__(cls)
        pipeline._attach(config, output, histograms, on_problem, stop)
        return pipeline

    def _attach(self, config: RunConfig, output: SpillOutput | None, histograms: CutHistograms | None,
                on_problem: Callable[[Problem], None] | None, stop: StopRequest | None) -> None:
        self.config = config  #: the run's datacards and switches
        self.flow = CutFlow(config.settings.good_particle, thresholds=config.settings)
        self.summary = RunSummary()
        self.output = output
        self.histograms = histograms
        self._on_problem = on_problem
        self._stop = stop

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

    def run(self, inputs: Sequence[Path | str], progress: ProgressCallback | None = None) -> RunSummary:
        """Processes every spill of every input in order in the native run, which
        births its own modules from the datacards (ValueError when they are refused),
        writes :attr:`output` and fills :attr:`histograms`; returns the summary. An input that
        cannot be opened is a problem. `progress` hears the counts a few times a second
        (a :class:`ProgressBar` shows them); its ``clear()``, if it has one, is called at
        the end."""
        from reconcuts.run._native_run import run_native

        try:
            totals = run_native(self.config, inputs, output=self.output,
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
        (`output`, else this pipeline's) without members of their text that the event
        model does not hold."""
        summary = self.summary
        if summary.spills_with_unheld_members:
            path = output
            if path is None and self.output is not None:
                path = self.output.shown_name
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
