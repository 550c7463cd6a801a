"""The task that a Dask worker runs for one partition."""

from __future__ import annotations

import time

from reconcuts.cut_histograms import CutHistograms
from reconcuts.formats import open_writer
from reconcuts.mapper_plugin import MapperPlugin
from reconcuts.partition_job import PartitionJob
from reconcuts.partition_result import PartitionResult
from reconcuts.pipeline import Pipeline
from reconcuts.strict_stop import StrictStop


def run_partition(job: PartitionJob) -> PartitionResult:
    """Processes the spills of one partition with the worker's module and writes them
    to the part file; returns the counts. Raises when the input cannot be read or the
    part cannot be written, so that the client can try the partition again."""
    from distributed import get_worker

    worker = get_worker()
    plugin = worker.plugins.get(job.plugin_name)
    if not isinstance(plugin, MapperPlugin) or plugin.mapper is None or plugin.lock is None:
        raise RuntimeError(f"worker {worker.address} has no MapCppReconCuts for this run "
                           f"(plugin {job.plugin_name!r} is not set up)")
    started = time.perf_counter()
    with plugin.lock:
        result = _process(job, plugin)
    result.worker = worker.address
    result.seconds = time.perf_counter() - started
    return result


def _process(job: PartitionJob, plugin: MapperPlugin) -> PartitionResult:
    pipeline = Pipeline(plugin.datacards, strict=job.strict,
                        keep_earlier_cuts=job.keep_earlier_cuts)
    if job.histograms:
        pipeline.histograms = CutHistograms(pipeline.settings)
    reader = job.partition.open_reader()
    writer = None
    stopped_at = None
    try:
        pipeline.birth(plugin.mapper)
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
                           pipeline.histograms, stopped_at)
