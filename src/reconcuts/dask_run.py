"""Runs the partitions of a run on a Dask cluster and adds up what they found."""

from __future__ import annotations

import logging
import time
import uuid
from typing import Any, Callable, Sequence

from reconcuts.mapper_plugin import MapperPlugin
from reconcuts.output_parts import OutputParts
from reconcuts.partition import Partition
from reconcuts.partition_failure import PartitionFailure
from reconcuts.partition_job import PartitionJob
from reconcuts.partition_result import PartitionResult
from reconcuts.partition_task import run_partition
from reconcuts.pipeline import Pipeline
from reconcuts.problem import INPUT, Problem
from reconcuts.progress_bar import ProgressBar, ProgressCounts
from reconcuts.stop_request import StopRequest

log = logging.getLogger(__name__)

#: Attempts at each partition: the first and one retry.
ATTEMPTS = 2
#: Seconds between looks at the partitions in flight, for the progress bar and stop requests.
POLL_INTERVAL = 0.05


def _describe_error(error: BaseException | None) -> str:
    from distributed import KilledWorker

    if isinstance(error, KilledWorker):
        return f"the worker running it died ({error.last_worker.address})"
    if error is None:
        return "cancelled by the scheduler"
    return f"{type(error).__name__}: {error}"


class DaskRun:
    """Sends each partition to a worker, where the run's one born module per worker
    process processes it and writes its part of the output; adds the exact counts of
    the partitions to the client's `pipeline` in input order, and merges the parts.

    A partition that fails (its worker dies, its input cannot be read, its part cannot
    be written) is tried once more; if that fails too it is recorded in the summary's
    failed partitions and the others go on. A strict run stops at the first partition
    that meets a problem. :meth:`start` gives the workers their module and
    :meth:`close` takes it back.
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
        module_log_level: str | None = None,
    ) -> None:
        """A run on the cluster of `client` that adds to `pipeline` (whose datacards
        the workers use; it is never born here). With `parts`, the partitions write
        the output's parts there. `on_problem` hears of every problem the partitions
        report, in input order; `on_message` of retries and failed partitions."""
        self._client = client
        self._pipeline = pipeline
        self._parts = parts
        self._cut_names = tuple(cut_names)
        self._strict = strict
        self._stop = stop
        self._progress = progress
        self._on_problem = on_problem
        self._on_message = on_message or (lambda text: log.warning("%s", text))
        self._module_log_level = module_log_level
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

    def start(self) -> None:
        """Gives every worker, present and future, its born module for this run;
        ValueError when the module refuses the datacards."""
        plugin = MapperPlugin(self._pipeline.datacards, self._module_log_level)
        self._client.register_plugin(plugin, name=self._plugin_name)

    def close(self) -> None:
        """Takes the module back from the workers, letting it die there."""
        try:
            self._client.unregister_worker_plugin(self._plugin_name)
        except Exception as error:  # a closing cluster may no longer answer
            log.debug("could not remove the worker plugin %s: %s", self._plugin_name, error)

    def run(self, partitions: Sequence[Partition]) -> Problem | None:
        """Processes every partition (once per DaskRun) and, with parts, writes the
        output from those that succeeded. Returns the problem that stopped a strict run (nothing is written
        then), else None. OSError when the output cannot be written; KeyboardInterrupt
        on a stop request."""
        results, stopped_at = self._run(partitions)
        if stopped_at is not None:
            return stopped_at
        for partition in partitions:
            if partition.index in results:
                result = results[partition.index]
                self._pipeline.add(result.flow, result.summary, result.histograms)
        self._pipeline.summary.failed_partitions.extend(map(str, self.failures))
        self._pipeline.warn_of_kept_cuts()
        if self._parts is not None:
            done = [partition for partition in partitions if partition.index in results]
            self._parts.merge(done, self._pipeline.metadata(), self._pipeline.histograms)
        return None

    def _job(self, partition: Partition) -> PartitionJob:
        return PartitionJob(
            partition=partition,
            plugin_name=self._plugin_name,
            part_path=None if self._parts is None else self._parts.path_for(partition),
            cut_names=self._cut_names,
            histograms=self._pipeline.histograms is not None,
            strict=self._strict,
            keep_earlier_cuts=self._pipeline.keep_earlier_cuts,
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
            for partition in partitions:
                self._submit(partition)
            self._show(len(partitions))  # the rate counts from here, past the set-up
            while not self._pending.is_empty():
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
                    self._report_problems(self._results.get(order[reported]))
                    reported += 1
                self._show(len(partitions))
        finally:
            for future in self._index_of:
                future.cancel()
            if self._progress is not None:
                self._progress.clear()
        return self._results, None

    def _submit(self, partition: Partition) -> None:
        self._attempts[partition.index] += 1
        attempt = self._attempts[partition.index]
        key = f"reconcuts-partition-{partition.index}-{attempt}-{self._token}"
        future = self._client.submit(run_partition, self._job(partition), key=key, pure=False,
                                     retries=0)
        self._index_of[future] = partition.index
        self._pending.add(future)

    def _settle(self, future: Any) -> Problem | None:
        """Takes in a partition's result, or tries it again, or records its failure;
        returns the problem that stops a strict run."""
        index = self._index_of.pop(future)
        partition = self._by_index[index]
        try:
            if future.status == "finished":
                result: PartitionResult = future.result()
                if result.stopped_at is not None:
                    return result.stopped_at
                log.debug("partition %d (%s): %d spills on %s in %.2f s", index,
                          partition.describe(), result.summary.spills_read, result.worker,
                          result.seconds)
                self._results[index] = result
                self._ended.add(index)
                self._spills += result.summary.spills_read
                self._events += result.summary.events
                return None
            error = _describe_error(future.exception() if future.status == "error" else None)
        finally:
            future.release()
        if self._attempts[index] < ATTEMPTS:
            self._on_message(f"partition {index} ({partition.describe()}) failed: {error}; "
                             "trying it again")
            self._submit(partition)
            return None
        failure = PartitionFailure(partition, self._attempts[index], error)
        self.failures.append(failure)
        self._on_message(str(failure))
        self._ended.add(index)
        return Problem(INPUT, partition.describe(), error) if self._strict else None

    def _report_problems(self, result: PartitionResult | None) -> None:
        if result is None or self._on_problem is None:
            return
        for problem in result.summary.problems:
            self._on_problem(problem)

    def _show(self, total: int) -> None:
        if self._progress is None:
            return
        done = len(self._ended)
        self._progress(ProgressCounts(done, total, self._spills, self._events,
                                      done / total if total else 1.0, unit="partition"))
