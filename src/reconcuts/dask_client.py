"""A Dask client for a run: on an existing scheduler, or on a local cluster of worker
processes started for the run."""

from __future__ import annotations

import logging
from contextlib import contextmanager
from typing import Any, Iterator

from reconcuts.usage_error import UsageError

log = logging.getLogger(__name__)

#: Scheduler settings of a local cluster. A task whose worker dies is failed at once
#: rather than resubmitted by the scheduler, so that the run's own single retry is the
#: only one; and a worker holds one partition at a time, so that a dying worker takes
#: only the partition it was running with it.
LOCAL_SCHEDULER_CONFIG = {
    "distributed.scheduler.allowed-failures": 0,
    "distributed.scheduler.worker-saturation": 1.0,
}

#: Seconds to wait for a scheduler to answer.
CONNECT_TIMEOUT = 20


def _log_level(verbosity: int) -> int:
    # The run reports failed partitions itself; Dask's own messages about dying
    # workers would only repeat them.
    if verbosity == 0:
        return logging.CRITICAL
    return logging.WARNING if verbosity == 1 else logging.INFO


def local_cluster(workers: int, log_level: int = logging.WARNING) -> Any:
    """A ``distributed.LocalCluster`` of `workers` worker processes of one thread each,
    with the scheduler and its HTTP server (without dashboard) on 127.0.0.1 only, and
    the scheduler settings of :data:`LOCAL_SCHEDULER_CONFIG`."""
    import dask
    from distributed import LocalCluster

    with dask.config.set(LOCAL_SCHEDULER_CONFIG):
        return LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address=None, silence_logs=log_level,
            scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"})


@contextmanager
def dask_client(scheduler: str | None, workers: int, verbosity: int = 0) -> Iterator[Any]:
    """A ``distributed.Client`` of the scheduler at address `scheduler`, or, without
    one, of a local cluster of `workers` worker processes of one thread each, listening
    on 127.0.0.1 only, which is closed afterwards. UsageError when the scheduler cannot
    be reached."""
    from distributed import Client

    level = _log_level(verbosity)
    logging.getLogger("distributed").setLevel(level)
    if scheduler is not None:
        try:
            client = Client(scheduler, timeout=CONNECT_TIMEOUT, set_as_default=False)
        except (OSError, TimeoutError, ValueError) as error:
            raise UsageError(
                f"cannot connect to the Dask scheduler at {scheduler}: {error}") from None
        log.info("connected to %s (%d workers)", scheduler,
                 len(client.scheduler_info(n_workers=-1).get("workers", {})))
        try:
            yield client
        finally:
            client.close()
        return
    cluster = local_cluster(workers, level)
    try:
        client = Client(cluster, set_as_default=False)
        log.info("started a local cluster of %d workers at %s", workers, cluster.scheduler_address)
        try:
            yield client
        finally:
            client.close()
    finally:
        cluster.close()
