"""Runs the partitions of a run on a Dask cluster, tries failed ones again, and adds
up what they found."""

from __future__ import annotations

import dataclasses
import logging
import os
import time
import uuid
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Iterator, Sequence

from reconcuts._constants import MAX_THREADS
from reconcuts.dask._client import dask_client
from reconcuts.dask.cluster_lost import ClusterLost
from reconcuts.dask._output_parts import OutputParts
from reconcuts.dask._partitions import (DEFAULT_SPILLS_PER_PARTITION, Partition, plan_partitions,
                                        split_tail)
from reconcuts.dask._tasks import (
    MapperPlugin, PartitionError, PartitionJob, PartitionResult, run_partition)
from reconcuts.io._path_checks import UnwritableOutput, UsageError
from reconcuts.run._progress import ProgressBar, ProgressCounts
from reconcuts.run._stop_request import StopRequest
from reconcuts.run.pipeline import Pipeline
from reconcuts.run.summary import INPUT, Problem

log = logging.getLogger(__name__)

#: Attempts at each partition: the first and one retry.
ATTEMPTS = 2
#: Seconds between looks at the partitions in flight, for the progress bar and stop requests.
POLL_INTERVAL = 0.05


@dataclass(frozen=True)
class PartitionFailure:
    """Which partition, how often it was tried, and the last error."""

    partition: Partition
    attempts: int
    error: str

    def __str__(self) -> str:
        return (f"partition {self.partition.index} ({self.partition.describe()}) failed "
                f"{self.attempts} times: {self.error}")


def _describe_error(error: BaseException | None) -> tuple[str, str | None]:
    """What went wrong with a partition, and the worker it went wrong on if known."""
    from distributed import KilledWorker

    if isinstance(error, KilledWorker):
        address = error.last_worker.address
        return f"the worker running it died ({address})", address
    if isinstance(error, PartitionError):
        return error.message, error.worker
    if error is None:
        return "cancelled by the scheduler", None
    return f"{type(error).__name__}: {error}", None


def unseen_files(inputs: Sequence[str], directory: str | None) -> list[str]:
    """What a worker cannot see of a run's files: inputs it cannot read, and the
    directory of the output's parts when it cannot write there."""
    missing = []
    for path in inputs:
        if not os.path.isfile(path):
            missing.append(f"cannot see the input {path}")
        elif not os.access(path, os.R_OK):
            missing.append(f"cannot read the input {path}")
    if directory is not None and not (os.path.isdir(directory)
                                      and os.access(directory, os.W_OK | os.X_OK)):
        missing.append(f"cannot write in {directory}")
    return missing


class DaskRun:
    """Sends each partition to a worker, where the run's one born module per worker
    process processes it and writes its part of the output; adds the exact counts of
    the partitions to the client's `pipeline` in input order, and merges the parts.

    JSON-lines partitions are processed by the native run, in the worker with
    `threads_per_worker` threads; ROOT partitions by the worker's module.
    The partitions are handed to the scheduler at once, which queues them and gives
    each to a free worker, so that a worker that dies takes only what it was running.
    A partition that fails (its worker dies, its input cannot be read, its part cannot
    be written) is tried once more, on another worker than the one that failed it
    when the cluster has one; if that fails too it is recorded in the summary's
    failed partitions and the others go on. A strict run stops at the first partition
    that meets a problem. A lost scheduler ends the run with ClusterLost and nothing
    written. Problems are reported with the inputs as the user named them and the
    lines of the whole file, as the single-process run reports them.
    :meth:`start` gives the workers their module and :meth:`close` takes it back.
    """

    def __init__(
        self,
        client: Any,
        pipeline: Pipeline,
        *,
        parts: OutputParts | None = None,
        cut_names: Sequence[str] = (),
        strict: bool = False,
        stop: StopRequest | None = None,
        progress: ProgressBar | None = None,
        on_problem: Callable[[Problem], None] | None = None,
        on_message: Callable[[str], None] | None = None,
        module_log_level: int | None = None,
        threads_per_worker: int = 1,
    ) -> None:
        """A run on the cluster of `client` that adds to `pipeline` (whose datacards
        the workers use; it is never born here). With `parts`, the partitions write
        the output's parts there. `on_problem` hears of every problem the partitions
        report, in input order; `on_message` of retries and failed partitions.
        `threads_per_worker` is the threads of each partition's native run. The
        workers' modules log at `module_log_level` (0 debug to 5 silent; default: the
        level of this process, see :func:`reconcuts.set_log_level`)."""
        if not 1 <= threads_per_worker <= MAX_THREADS:
            raise ValueError(f"threads per worker must be between 1 and {MAX_THREADS}, "
                             f"not {threads_per_worker}")
        self._client = client
        self._pipeline = pipeline
        self._parts = parts
        self._cut_names = tuple(cut_names)
        self._strict = strict
        self._stop = stop
        self._progress = progress
        self._on_problem = on_problem
        self._on_message = on_message or (lambda text: log.warning("%s", text))
        if module_log_level is None:
            from reconcuts._native import effective_level

            module_log_level = effective_level()
        self._module_log_level = module_log_level
        # What every partition runs with: the pipeline's datacards and switches, with
        # this run's strictness, threads and the module's log level.
        self._config = dataclasses.replace(pipeline.config, strict=strict,
                                           threads=threads_per_worker,
                                           module_log_level=module_log_level)
        self._address = str(getattr(client, "scheduler", None) and client.scheduler.address)
        self._token = uuid.uuid4().hex[:12]
        self._plugin_name = f"reconcuts-mapper-{self._token}"
        self._spills = 0  # spills read by the partitions done so far
        self._events = 0  # and their events with cut results
        self.failures: list[PartitionFailure] = []  #: partitions that failed every attempt
        self._by_index: dict[int, Partition] = {}
        self._attempts: dict[int, int] = {}
        self._index_of: dict[Any, int] = {}  # futures in flight, to their partition
        self._pending: Any = None  # those futures, as they complete
        self._results: dict[int, PartitionResult] = {}
        self._ended: set[int] = set()  # partitions done or given up
        self._lines: dict[int, int] = {}  # lines of the JSON-lines ranges done

    def check_workers(self, partitions: Sequence[Partition]) -> None:
        """ValueError, naming each worker and what it misses, unless every worker now
        in the cluster reads every input and can write the output's parts."""
        inputs = list(dict.fromkeys(partition.path for partition in partitions))
        directory = None if self._parts is None else str(self._parts.directory)
        seen = self._client.run(unseen_files, inputs, directory)
        blind = [f"worker {worker} {', '.join(missing)}"
                 for worker, missing in sorted(seen.items()) if missing]
        if blind:
            raise ValueError("the workers must see the inputs and the output's directory "
                             "under the same paths: " + "; ".join(blind))

    def start(self) -> None:
        """Checks on every worker, present and future, that the module takes the run's
        datacards; ValueError, naming the worker, when it refuses them or cannot be
        born there."""
        plugin = MapperPlugin(self._pipeline.datacards, self._module_log_level)
        self._client.register_plugin(plugin, name=self._plugin_name)

    def close(self) -> None:
        """Takes the run's plugin back from the workers."""
        if self._client.status != "running":
            return
        try:
            self._client.unregister_worker_plugin(self._plugin_name)
        except Exception as error:  # a closing cluster may no longer answer
            log.debug("could not remove the worker plugin %s: %s", self._plugin_name, error)

    def run(self, partitions: Sequence[Partition]) -> Problem | None:
        """Processes every partition (once per DaskRun) and, with parts, writes the
        output from those that succeeded (JSON-lines parts as they come in, in input
        order). Returns the problem that stopped a strict run (nothing is written
        then), else None. OSError when the output cannot be written; KeyboardInterrupt
        on a stop request. The last partitions are cut in halves first, as many as
        the cluster has task slots, so that the workers finish together."""
        partitions = split_tail(partitions, self._slots())
        results, stopped_at = self._run(partitions)
        if stopped_at is not None:
            return stopped_at
        for partition in partitions:
            if partition.index in results:
                result = results[partition.index]
                result.summary.problems = [self._locate(partition, problem)
                                           for problem in result.summary.problems]
                self._pipeline.add(result.totals, result.summary, result.histograms)
        self._pipeline.summary.failed_partitions.extend(map(str, self.failures))
        self._pipeline.warn_of_kept_cuts()
        self._pipeline.warn_of_unheld_members(
            None if self._parts is None else self._parts.output)
        if self._parts is not None:
            done = [partition for partition in partitions if partition.index in results]
            self._parts.merge(done, self._pipeline.metadata(), self._pipeline.histograms)
        return None

    def _slots(self) -> int:
        """The partitions that the cluster's workers run at once: their threads; 1 when
        the scheduler does not answer, whose loss the run itself then reports."""
        try:
            return sum(self._client.nthreads().values())
        except Exception as error:
            log.debug("could not count the workers' threads: %s", error)
            return 1

    def _job(self, partition: Partition) -> PartitionJob:
        return PartitionJob(
            partition=partition,
            plugin_name=self._plugin_name,
            config=self._config,
            part_path=None if self._parts is None else self._parts.path_for(partition),
            cut_names=self._cut_names,
            histograms=self._pipeline.histograms is not None,
            compression=None if self._parts is None else self._parts.compression,
        )

    def _run(self, partitions: Sequence[Partition],
             ) -> tuple[dict[int, PartitionResult], Problem | None]:
        from distributed import as_completed

        self._by_index = {partition.index: partition for partition in partitions}
        self._attempts = {partition.index: 0 for partition in partitions}
        self._pending = as_completed(loop=self._client.loop)
        order = [partition.index for partition in partitions]
        reported = 0  # partitions, in input order, whose problems were passed on
        try:
            keys = []
            for partition in partitions:
                self._attempts[partition.index] = 1
                keys.append(self._key(partition.index))
            futures = self._client.map(run_partition, [self._job(p) for p in partitions],
                                       key=keys, pure=False, retries=0)
            for partition, future in zip(partitions, futures):
                self._index_of[future] = partition.index
                self._pending.add(future)
            self._show(len(partitions))  # the rate counts from here, past the set-up
            while not self._pending.is_empty():
                self._check_connected()
                batch = self._pending.next_batch(block=False)
                if not batch:
                    if self._stop is not None:
                        self._stop.check()
                    self._show(len(partitions))
                    time.sleep(POLL_INTERVAL)
                    continue
                for future in batch:
                    stopped_at = self._settle(future)
                    if stopped_at is not None:
                        return self._results, stopped_at
                while reported < len(order) and order[reported] in self._ended:
                    index = order[reported]
                    self._report_problems(self._results.get(index))
                    if self._parts is not None and index in self._results:
                        self._parts.part_done(self._by_index[index])
                    reported += 1
                self._show(len(partitions))
        finally:
            if self._client.status == "running":
                for future in self._index_of:
                    future.cancel()
            if self._progress is not None:
                self._progress.clear()
        return self._results, None

    def _key(self, index: int) -> str:
        return f"reconcuts-partition-{index}-{self._attempts[index]}-{self._token}"

    def _check_connected(self) -> None:
        if self._client.status != "running":
            raise ClusterLost(f"lost the Dask scheduler at {self._address} "
                              f"(the client is {self._client.status})")

    def _retry(self, partition: Partition, failed_on: str | None) -> None:
        """Submits a partition again, to any worker but `failed_on` when there is one."""
        self._attempts[partition.index] += 1
        workers = None
        if failed_on is not None:
            present = self._client.scheduler_info(n_workers=-1).get("workers", {})
            others = [address for address in present if address != failed_on]
            workers = others or None
        future = self._client.submit(run_partition, self._job(partition),
                                     key=self._key(partition.index), pure=False, retries=0,
                                     workers=workers, allow_other_workers=False)
        self._index_of[future] = partition.index
        self._pending.add(future)

    def _settle(self, future: Any) -> Problem | None:
        """Takes in a partition's result, or tries it again, or records its failure;
        returns the problem, located in the whole input, that stops a strict run."""
        index = self._index_of.pop(future)
        partition = self._by_index[index]
        try:
            if future.status == "finished":
                result: PartitionResult = future.result()
                if result.stopped_at is not None:
                    stopped_at = self._locate(partition, result.stopped_at)
                    # Told as every other problem is, before the stop is, as the
                    # single-process run tells it.
                    if self._on_problem is not None:
                        self._on_problem(stopped_at)
                    return stopped_at
                log.debug("partition %d (%s): %d spills on %s in %.2f s", index,
                          partition.describe(), result.totals.spills_read, result.worker,
                          result.seconds)
                self._results[index] = result
                self._ended.add(index)
                if result.lines >= 0:
                    self._lines[index] = result.lines
                self._spills += result.totals.spills_read
                self._events += result.totals.events
                return None
            self._check_connected()
            error, worker = _describe_error(
                future.exception() if future.status == "error" else None)
        finally:
            if self._client.status == "running":
                future.release()
        if self._attempts[index] < ATTEMPTS:
            self._on_message(f"partition {index} ({partition.describe()}) failed: {error}; "
                             "trying it again")
            self._retry(partition, worker)
            return None
        failure = PartitionFailure(partition, self._attempts[index], error)
        self.failures.append(failure)
        self._on_message(str(failure))
        self._ended.add(index)
        return Problem(INPUT, partition.describe(), error) if self._strict else None

    def _line_offset(self, partition: Partition) -> int:
        """The lines of the partition's file before the partition: the sum of the lines
        of the earlier ranges of the file when they all reported theirs, else counted."""
        if partition.is_root or partition.start == 0:
            return 0
        offset = 0
        index = partition.index - 1
        while index >= 0 and self._by_index[index].path == partition.path:
            if index not in self._lines:
                return partition.first_line() - 1
            offset += self._lines[index]
            if self._by_index[index].start == 0:
                return offset
            index -= 1
        return offset

    def _locate(self, partition: Partition, problem: Problem) -> Problem:
        """The problem with the location the single-process run gives it."""
        if problem.location != partition.path and not problem.location.startswith(
                f"{partition.path}:"):
            return problem
        return Problem(problem.kind, partition.locate(problem.location,
                                                      self._line_offset(partition)),
                       problem.message)

    def _report_problems(self, result: PartitionResult | None) -> None:
        if result is None or self._on_problem is None:
            return
        partition = self._by_index[result.index]
        for problem in result.summary.problems:
            self._on_problem(self._locate(partition, problem))

    def _show(self, total: int) -> None:
        if self._progress is None:
            return
        done = len(self._ended)
        self._progress(ProgressCounts(done, total, self._spills, self._events,
                                      done / total if total else 1.0, unit="partition"))


def planned(pipeline: Pipeline, inputs: Sequence[Path | str],
            spills_per_partition: int | None = None) -> list[Partition]:
    """The partitions of `inputs` (of `spills_per_partition` spills, by default
    DEFAULT_SPILLS_PER_PARTITION), with the inputs listed in the pipeline's summary;
    OSError or ValueError when a file cannot be read."""
    partitions = plan_partitions(inputs, spills_per_partition or DEFAULT_SPILLS_PER_PARTITION)
    pipeline.summary.inputs.extend(str(path) for path in inputs)
    return partitions


@contextmanager
def removed_afterwards(parts: OutputParts | None) -> Iterator[OutputParts | None]:
    """`parts`, removed with every part in them (and an output begun from them) once
    the run is over, however it ends."""
    try:
        yield parts
    finally:
        if parts is not None:
            parts.discard()


@contextmanager
def closed_afterwards(run: DaskRun) -> Iterator[DaskRun]:
    """`run`, whose plugin is taken back from the workers once it is over."""
    try:
        yield run
    finally:
        run.close()


def _output_parts(output: Path, cut_names: Sequence[str],
                  compression: str | int | None = None) -> OutputParts:
    """The parts of `output`; UnwritableOutput, saying that the output cannot be
    created, when its format refuses the run's cut names or its directory the parts."""
    from reconcuts.io._output_lock import OutputInUse
    from reconcuts.run._local import open_output

    open_output(output, cut_names, compression).discard()  # refuses what the parts could not hold
    try:
        return OutputParts(output, cut_names, compression)
    except OutputInUse:
        raise
    except (OSError, ValueError) as error:
        raise UnwritableOutput(f"cannot create {output}: {error}") from None


def _started(run: DaskRun, partitions: Sequence[Partition]) -> None:
    """Checks that every worker sees the run's files and gives them the module;
    UsageError when a worker misses files or cannot birth it."""
    try:
        run.check_workers(partitions)
        run.start()
    except ValueError as error:
        raise UsageError(str(error)) from None


def _finished(run: DaskRun, partitions: Sequence[Partition]) -> Problem | None:
    """:meth:`DaskRun.run`; UnwritableOutput when the output could not be written from
    its parts."""
    try:
        return run.run(partitions)
    except OSError as error:
        raise UnwritableOutput(str(error)) from None


def run_on_cluster(pipeline: Pipeline, inputs: Sequence[Path], output: Path | None = None, *,
                   scheduler: str | None = None, workers: int = 1, threads_per_worker: int = 1,
                   spills_per_partition: int | None = None, strict: bool = False,
                   verbosity: int = 0, stop: StopRequest | None = None,
                   progress: ProgressBar | None = None,
                   on_problem: Callable[[Problem], None] | None = None,
                   on_message: Callable[[str], None] | None = None,
                   module_log_level: int | None = None,
                   compression: str | int | None = None) -> Problem | None:
    """Runs the partitions of `inputs` on the Dask scheduler at `scheduler` (or on a
    local cluster of `workers` processes), adds their counts to `pipeline` and, given
    `output`, writes it from their parts (a ROOT output compressed with `compression`), as ``reconcuts run --executor dask`` does.
    Returns the problem that stopped a strict run (nothing is written then), else None.

    UsageError when an input cannot be split, the scheduler cannot be reached, or a
    worker misses files or cannot birth the module; UnwritableOutput when the output
    cannot be created or written; ClusterLost when the scheduler goes away;
    KeyboardInterrupt on a stop request. No part is left behind.
    """
    try:
        partitions = planned(pipeline, inputs, spills_per_partition)
    except (OSError, ValueError) as error:
        raise UsageError(f"input {error}") from None
    names = pipeline.output_cut_names()
    parts = None if output is None else _output_parts(output, names, compression)
    with removed_afterwards(parts):
        if stop is not None:
            stop.check()
        with dask_client(scheduler, workers, verbosity, stop) as client:
            run = DaskRun(client, pipeline, parts=parts, cut_names=names, strict=strict,
                          stop=stop, progress=progress, on_problem=on_problem,
                          on_message=on_message, module_log_level=module_log_level,
                          threads_per_worker=threads_per_worker)
            with closed_afterwards(run):
                _started(run, partitions)
                return _finished(run, partitions)
