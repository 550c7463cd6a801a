"""The task that a Dask worker runs for one partition."""

from __future__ import annotations

import time
from pathlib import Path

from reconcuts.cut_histograms import CutHistograms
from reconcuts.formats import open_writer
from reconcuts.json_lines_reader import is_gzip_name
from reconcuts.mapper_plugin import MapperPlugin
from reconcuts.partition_error import PartitionError
from reconcuts.partition_job import PartitionJob
from reconcuts.partition_result import PartitionResult
from reconcuts.pipeline import Pipeline
from reconcuts.strict_stop import StrictStop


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
        result = _process(job, plugin)
    except Exception as error:
        raise PartitionError(worker.address, f"{type(error).__name__}: {error}") from None
    result.worker = worker.address
    result.seconds = time.perf_counter() - started
    return result


def _process(job: PartitionJob, plugin: MapperPlugin) -> PartitionResult:
    """The partition in one call of the native run, which births its own modules: the
    entries of a ROOT partition, or the lines of its byte range, numbered from 1 at
    the first, as the Python reader of a range numbers them."""
    from reconcuts.native_run import run_native

    partition = job.partition
    lines = -1  # a compressed file is whole: its lines are its own; ROOT has entries
    if partition.is_root:
        span: tuple[int, int | None] = (partition.start, partition.stop)
    elif is_gzip_name(Path(partition.path)):
        span = (0, None)
    else:
        begin, end, lines = partition.line_range()
        span = (begin, end)
    pipeline = Pipeline(plugin.datacards, strict=job.strict,
                        keep_earlier_cuts=job.keep_earlier_cuts, threads=job.threads)
    if job.histograms:
        pipeline.histograms = CutHistograms(pipeline.settings)
    writer = (None if job.part_path is None
              else open_writer(job.part_path, job.cut_names, durable=False))
    pipeline.writer = writer
    stopped_at = None
    try:
        run_native(pipeline, [partition.path], strict=job.strict,
                   keep_earlier_cuts=job.keep_earlier_cuts, threads=job.threads,
                   ranges=[span])
    except StrictStop as stop:
        stopped_at = stop.problem
    except BaseException:
        if writer is not None:
            writer.abort()
        raise
    if writer is not None:
        if stopped_at is None:
            writer.close()
        else:
            writer.abort()
    pipeline.summary.inputs.clear()  # the client lists the run's inputs, once each
    return PartitionResult(partition.index, pipeline.flow, pipeline.summary,
                           pipeline.histograms, stopped_at, lines=lines)
