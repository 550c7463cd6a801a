"""A Dask client for a run: on an existing scheduler, or on a local cluster of worker
processes started for the run."""

from __future__ import annotations

import asyncio
import importlib.util
import json
import logging
from contextlib import contextmanager
from pathlib import Path
from typing import Any, Iterator

from reconcuts.run._stop_request import StopRequest
from reconcuts.io._path_checks import UsageError

log = logging.getLogger(__name__)

#: Scheduler settings of a local cluster. A task whose worker dies is failed at once
#: rather than resubmitted by the scheduler, so that the run's own single retry is the
#: only one; and a worker holds one partition at a time, so that a dying worker takes
#: only the partition it was running with it.
LOCAL_SCHEDULER_CONFIG = {
    "distributed.scheduler.allowed-failures": 0,
    "distributed.scheduler.worker-saturation": 1.0,
}

#: Seconds between looks at a stop request while connecting.
_POLL_INTERVAL = 0.05
#: Seconds that closing a client whose scheduler is gone may take.
_CLOSE_TIMEOUT = 2


def _log_level(verbosity: int) -> int:
    # The run reports failed partitions itself; Dask's own messages about dying
    # workers would only repeat them.
    if verbosity == 0:
        return logging.CRITICAL
    return logging.WARNING if verbosity == 1 else logging.INFO


def _quiet_dask(level: int) -> None:
    # Dask configures some of its loggers with levels of their own, which the level of
    # "distributed" would not reach.
    logging.getLogger("distributed").setLevel(level)
    for name in list(logging.root.manager.loggerDict):
        if name.startswith("distributed."):
            logging.getLogger(name).setLevel(level)


def connect_timeout() -> float:
    """Seconds to wait for a scheduler to answer: Dask's own connect timeout
    (``distributed.comm.timeouts.connect``, 30 s unless configured)."""
    import dask
    from dask.utils import parse_timedelta

    return float(parse_timedelta(dask.config.get("distributed.comm.timeouts.connect"), "s"))


def local_cluster(workers: int, log_level: int = logging.WARNING, dashboard: bool = False) -> Any:
    """A ``distributed.LocalCluster`` of `workers` worker processes of one thread each,
    with the scheduler and its HTTP server on 127.0.0.1 only, and the scheduler
    settings of :data:`LOCAL_SCHEDULER_CONFIG`; with `dashboard` (and bokeh installed)
    it serves the dashboard on a free port of 127.0.0.1."""
    import dask
    from distributed import LocalCluster

    dashboard = dashboard and importlib.util.find_spec("bokeh") is not None
    with dask.config.set(LOCAL_SCHEDULER_CONFIG):
        return LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address="127.0.0.1:0" if dashboard else None, silence_logs=log_level,
            scheduler_kwargs={"dashboard": dashboard, "dashboard_address": "127.0.0.1:0"})


def scheduler_address(scheduler: str | None, scheduler_file: Path | None = None,
                      use_config: bool = True) -> str | None:
    """The address of the scheduler that the run uses: `scheduler`, else the one in
    `scheduler_file` (as ``dask scheduler --scheduler-file`` writes it), else, with
    `use_config`, Dask's ``scheduler-address`` setting (``DASK_SCHEDULER_ADDRESS``
    or a Dask configuration file); None for a local cluster. UsageError when the
    file or the address is no good."""
    if scheduler is None and scheduler_file is not None:
        try:
            scheduler = json.loads(Path(scheduler_file).read_text(encoding="utf-8"))["address"]
        except (OSError, ValueError, KeyError, TypeError) as error:
            raise UsageError(f"scheduler file {scheduler_file}: no scheduler address in it "
                             f"({type(error).__name__}: {error})") from None
        if not isinstance(scheduler, str):
            raise UsageError(f"scheduler file {scheduler_file}: no scheduler address in it")
    if scheduler is None and use_config:
        import dask

        scheduler = dask.config.get("scheduler-address", None) or None
        if scheduler is not None:
            log.info("using the Dask scheduler at %s of the Dask configuration", scheduler)
    if scheduler is not None:
        check_address(scheduler)
    return scheduler


def check_address(address: str) -> None:
    """UsageError unless `address` is a Dask address with a scheme that this Dask
    speaks, such as tcp://host:8786 or tls://host:8786."""
    from distributed.comm.addressing import parse_address
    from distributed.comm.registry import get_backend

    try:
        scheme, location = parse_address(address, strict=True)
        get_backend(scheme)
    except ValueError as error:
        raise UsageError(f"{address} is no Dask scheduler address "
                         f"(such as tcp://host:8786): {error}") from None
    if not location:
        raise UsageError(f"{address} is no Dask scheduler address (such as tcp://host:8786)")


async def _identify(address: str, timeout: float) -> Any:
    from distributed import Security
    from distributed.comm import connect

    security = Security()
    comm = await connect(address, timeout=timeout, **security.get_connection_args("client"))
    try:
        await comm.write({"op": "identity", "reply": True})
        return await comm.read()
    finally:
        comm.abort()


async def _probe(address: str, timeout: float, stop: StopRequest | None) -> Any:
    loop = asyncio.get_running_loop()
    deadline = loop.time() + timeout
    task = asyncio.ensure_future(_identify(address, timeout))
    try:
        while not task.done():
            if stop is not None and stop.requested:
                raise KeyboardInterrupt
            if loop.time() > deadline:
                raise TimeoutError(f"no answer in {timeout:g} s")
            await asyncio.wait({task}, timeout=_POLL_INTERVAL)
        return task.result()
    finally:
        if not task.done():
            task.cancel()
            await asyncio.gather(task, return_exceptions=True)


def probe_scheduler(address: str, timeout: float, stop: StopRequest | None = None) -> None:
    """Makes sure that a Dask scheduler answers at `address` within `timeout` seconds,
    connection and handshake included, with Dask's security settings; UsageError when
    none does, KeyboardInterrupt when `stop` is requested meanwhile."""
    try:
        reply = asyncio.run(_probe(address, timeout, stop))
    except KeyboardInterrupt:
        raise
    except Exception as error:  # OSError, TimeoutError, or garbage from a server of another kind
        raise UsageError(f"cannot connect to the Dask scheduler at {address}: "
                         f"{type(error).__name__}: {error}") from None
    kind = reply.get("type") if isinstance(reply, dict) else None
    if kind != "Scheduler":
        raise UsageError(f"cannot connect to the Dask scheduler at {address}: what answers "
                         f"there is no Dask scheduler ({kind or 'no identity'})")


def close_client(client: Any) -> None:
    """Closes a client, quickly when its scheduler is gone."""
    if client.status == "running":
        client.close()
    else:
        client.close(timeout=_CLOSE_TIMEOUT)


def _show_dashboard(client: Any) -> None:
    try:
        services = client.scheduler_info(n_workers=0).get("services", {})
    except Exception:  # an older scheduler without the argument, or none at all
        return
    if "dashboard" in services:
        log.info("Dask dashboard: %s", client.dashboard_link)


@contextmanager
def dask_client(scheduler: str | None, workers: int, verbosity: int = 0,
                stop: StopRequest | None = None) -> Iterator[Any]:
    """A ``distributed.Client`` of the scheduler at address `scheduler`, or, without
    one, of a local cluster of `workers` worker processes of one thread each, listening
    on 127.0.0.1 only, which is closed afterwards. UsageError when the scheduler cannot
    be reached within Dask's connect timeout or is no Dask scheduler; KeyboardInterrupt
    when `stop` is requested while connecting."""
    from distributed import Client

    level = _log_level(verbosity)
    _quiet_dask(level)
    if scheduler is not None:
        check_address(scheduler)
        timeout = connect_timeout()
        probe_scheduler(scheduler, timeout, stop)
        try:
            client = Client(scheduler, timeout=timeout, set_as_default=False)
        except (OSError, TimeoutError, ValueError) as error:
            raise UsageError(
                f"cannot connect to the Dask scheduler at {scheduler}: {error}") from None
        log.info("connected to %s (%d workers)", scheduler,
                 len(client.scheduler_info(n_workers=-1).get("workers", {})))
        _show_dashboard(client)
        try:
            yield client
        finally:
            close_client(client)
        return
    cluster = local_cluster(workers, level, dashboard=verbosity > 0)
    try:
        client = Client(cluster, set_as_default=False)
        log.info("started a local cluster of %d workers at %s", workers, cluster.scheduler_address)
        _show_dashboard(client)
        try:
            yield client
        finally:
            close_client(client)
    finally:
        cluster.close()
