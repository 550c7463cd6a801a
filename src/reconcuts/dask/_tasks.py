"""What a Dask worker does for a run: the plugin that checks, on every worker process,
that ``MapCppReconCuts`` takes the run's datacards there, and the task that processes
one partition, with what it is given and what it gives back."""

from __future__ import annotations

import asyncio
import logging
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from distributed import WorkerPlugin

from reconcuts.dask._partitions import Partition
from reconcuts.flow.cut_flow import CutFlow
from reconcuts.flow.cut_histograms import CutHistograms
from reconcuts.io._json_lines_reader import is_gzip_name
from reconcuts.io.outputs import begin_output
from reconcuts.run.config import RunConfig, RunTotals
from reconcuts.run.summary import Problem, RunSummary, StrictStop

log = logging.getLogger(__name__)


@dataclass(frozen=True)
class PartitionJob:
    """A partition and how to process it; plain values only, so that it pickles."""

    partition: Partition
    plugin_name: str  #: the worker plugin that checked the run's datacards there
    config: RunConfig  #: the run's datacards and switches (a strict run keeps no part)
    part_path: str | None = None  #: where to write the processed spills, if anywhere
    cut_names: tuple[str, ...] = ()  #: columns of a ROOT part's flat cut tree
    histograms: bool = False  #: whether to fill the cut histograms
    compression: int | None = None  #: ROOT's setting of a ROOT part; None for JSON lines


@dataclass
class PartitionResult:
    """The exact counts of one partition, to be added up by the client."""

    index: int  #: the partition's position in the run
    totals: RunTotals  #: its counts and cut flow
    summary: RunSummary  #: the problems it met, counted and the first kept
    histograms: CutHistograms | None = None
    stopped_at: Problem | None = None  #: the problem that stopped a strict partition
    worker: str = ""  #: address of the worker that ran it
    seconds: float = 0.0  #: time the worker spent on it
    lines: int = -1  #: lines of a JSON-lines range, from which later ranges number theirs


class PartitionError(Exception):
    """Raised by a partition's task for any error, so that the client learns which
    worker failed it and can try it again elsewhere."""

    def __init__(self, worker: str, message: str) -> None:
        super().__init__(worker, message)
        self.worker = worker  #: address of the worker that failed the partition
        self.message = message  #: the error, as "OSError: cannot write ..."

    def __str__(self) -> str:
        return self.message


class MapperPlugin(WorkerPlugin):
    """Births the native run's ``MapCppReconCuts`` once from the datacards when
    attached to a worker, so that a worker that cannot birth it says why at setup,
    before any partition reaches it.

    Only the datacards text travels to the worker. The birth runs in a thread of its
    own, so that the worker's event loop goes on answering the scheduler's heartbeats
    meanwhile. Each partition's native run then births its own modules.
    """

    def __init__(self, datacards: str, module_log_level: int | None = None) -> None:
        """A plugin for the datacards text; `module_log_level`, when given, is the
        level (0 debug to 5 silent) at which the module logs on the worker for the
        run's partitions, the client's level; without it, the worker's own."""
        self.datacards = datacards
        self.module_log_level = module_log_level
        self.ready = False  #: set up on this worker
        self.address = ""  #: the worker's address

    async def setup(self, worker: Any) -> None:
        """Births the module off the event loop; ValueError, naming the worker and sent
        back to the client, when it refuses the datacards or cannot be made."""
        self.address = worker.address
        await asyncio.to_thread(self._check)
        self.ready = True

    def _check(self) -> None:
        try:
            from reconcuts.run._native_run import run_native

            run_native(RunConfig(self.datacards, module_log_level=self.module_log_level), [])
        except Exception as error:
            raise ValueError(f"worker {self.address} cannot birth MapCppReconCuts: "
                             f"{type(error).__name__}: {error}") from None
        log.info("MapCppReconCuts born natively on worker %s", self.address)


def run_partition(job: PartitionJob) -> PartitionResult:
    """Processes the spills of one partition in the native run (with the job's
    threads) and writes them to the part file; returns the counts. Raises
    PartitionError, naming the worker, when the module cannot be born there, the
    input cannot be read or the part cannot be written, so that the client can try
    the partition again elsewhere."""
    from distributed import get_worker

    worker = get_worker()
    plugin = worker.plugins.get(job.plugin_name)
    started = time.perf_counter()
    try:
        if not isinstance(plugin, MapperPlugin) or not plugin.ready:
            raise RuntimeError(f"worker {worker.address} has no MapCppReconCuts for this run "
                               f"(plugin {job.plugin_name!r} is not set up)")
        result = _process(job)
    except Exception as error:
        raise PartitionError(worker.address, f"{type(error).__name__}: {error}") from None
    result.worker = worker.address
    result.seconds = time.perf_counter() - started
    return result


def _process(job: PartitionJob) -> PartitionResult:
    """The partition in one call of the native run, which births its own modules: the
    entries of a ROOT partition, or the lines of its byte range, numbered from 1 at
    the first, as the Python reader of a range numbers them."""
    from reconcuts.run._native_run import run_native

    partition = job.partition
    lines = -1  # a compressed file is whole: its lines are its own; ROOT has entries
    if partition.is_root:
        span: tuple[int, int | None] = (partition.start, partition.stop)
    elif is_gzip_name(Path(partition.path)):
        span = (0, None)
    else:
        begin, end, lines = partition.line_range()
        span = (begin, end)
    config = job.config
    histograms = CutHistograms(config.settings) if job.histograms else None
    part = (None if job.part_path is None
            else begin_output(job.part_path, job.cut_names, durable=False,
                              compression=job.compression))
    problems = RunSummary()
    stopped_at = None
    totals = RunTotals(CutFlow(config.settings.good_particle, thresholds=config.settings))
    try:
        totals = run_native(config, [partition.path],
                            output=None if part is None else part.output,
                            histograms=histograms,
                            on_problem=problems.record, ranges=[span])
    except StrictStop as stop:
        stopped_at = stop.problem
        if stop.totals is not None:
            totals = stop.totals
    except BaseException:
        if part is not None:
            part.discard()
        raise
    if part is not None:
        if stopped_at is None:
            part.complete()
        else:
            part.discard()
    totals.inputs.clear()  # the client lists the run's inputs, once each
    return PartitionResult(partition.index, totals, problems, histograms, stopped_at,
                           lines=lines)
