"""The task that a Dask worker runs for one partition."""

from __future__ import annotations

import time

from reconcuts.cut_histograms import CutHistograms
from reconcuts.formats import open_writer
from reconcuts.mapper_plugin import MapperPlugin
from reconcuts.partition_error import PartitionError
from reconcuts.partition_job import PartitionJob
from reconcuts.partition_result import PartitionResult
from reconcuts.pipeline import Pipeline
from reconcuts.strict_stop import StrictStop


def run_partition(job: PartitionJob) -> PartitionResult:
    """Processes the spills of one partition with the worker's module and writes them
    to the part file; returns the counts. Raises PartitionError, naming the worker,
    when the module cannot be born there, the input cannot be read or the part cannot
    be written, so that the client can try the partition again elsewhere."""
    from distributed import get_worker

    worker = get_worker()
    plugin = worker.plugins.get(job.plugin_name)
    started = time.perf_counter()
    try:
        if not isinstance(plugin, MapperPlugin) or plugin.lock is None:
            raise RuntimeError(f"worker {worker.address} has no MapCppReconCuts for this run "
                               f"(plugin {job.plugin_name!r} is not set up)")
        mapper = plugin.born()
        with plugin.lock:
            result = _process(job, plugin, mapper)
    except Exception as error:
        raise PartitionError(worker.address, f"{type(error).__name__}: {error}") from None
    result.worker = worker.address
    result.seconds = time.perf_counter() - started
    return result


def _process(job: PartitionJob, plugin: MapperPlugin, mapper: object) -> PartitionResult:
    pipeline = Pipeline(plugin.datacards, strict=job.strict,
                        keep_earlier_cuts=job.keep_earlier_cuts)
    if job.histograms:
        pipeline.histograms = CutHistograms(pipeline.settings)
    reader = job.partition.open_reader()
    writer = None
    stopped_at = None
    try:
        pipeline.birth(mapper)
        if job.part_path is not None:
            writer = open_writer(job.part_path, job.cut_names)
            pipeline.writer = writer
        try:
            for item in reader:
                pipeline.process(item)
        except StrictStop as stop:
            stopped_at = stop.problem
        if writer is not None:
            if stopped_at is None:
                writer.close()
            else:
                writer.abort()
            writer = None
    finally:
        if writer is not None:
            writer.abort()
        reader.close()
        pipeline.death()
    return PartitionResult(job.partition.index, pipeline.flow, pipeline.summary,
                           pipeline.histograms, stopped_at, lines=getattr(reader, "lines", -1))
