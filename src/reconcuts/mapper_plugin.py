"""Checks on every Dask worker process that ``MapCppReconCuts`` takes a run's
datacards there."""

from __future__ import annotations

import asyncio
import logging
import os
from typing import Any

from distributed import WorkerPlugin

log = logging.getLogger(__name__)


class MapperPlugin(WorkerPlugin):
    """Births the native run's ``MapCppReconCuts`` once from the datacards when
    attached to a worker, so that a worker that cannot birth it says why at setup,
    before any partition reaches it.

    Only the datacards text travels to the worker. The birth runs in a thread of its
    own, so that the worker's event loop goes on answering the scheduler's heartbeats
    meanwhile. Each partition's native run then births its own modules.
    """

    def __init__(self, datacards: str, module_log_level: str | None = None) -> None:
        """A plugin for the datacards text; `module_log_level`, when given, is the
        module's log level (``VORN_VERBOSE_LEVEL``) for workers that do not set one."""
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
        if self.module_log_level is not None:
            os.environ.setdefault("VORN_VERBOSE_LEVEL", self.module_log_level)
        try:
            from reconcuts.pipeline import Pipeline

            Pipeline(self.datacards).run([])
        except Exception as error:
            raise ValueError(f"worker {self.address} cannot birth MapCppReconCuts: "
                             f"{type(error).__name__}: {error}") from None
        log.info("MapCppReconCuts born natively on worker %s", self.address)
