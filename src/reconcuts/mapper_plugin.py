"""Gives every Dask worker process one born ``MapCppReconCuts`` for a run."""

from __future__ import annotations

import asyncio
import logging
import os
import threading
from typing import Any

from distributed import WorkerPlugin

log = logging.getLogger(__name__)


class MapperPlugin(WorkerPlugin):
    """Births one ``MapCppReconCuts`` from the datacards when attached to a worker,
    and lets it die when the worker closes or the plugin is removed.

    Only the datacards text travels to the worker: the module and ROOT are made
    there. Birth (seconds: ROOT starts and the module compiles its readers) runs in a
    thread of its own, so that the worker's event loop goes on answering the
    scheduler's heartbeats meanwhile. The partitions a worker runs share its module
    one at a time, so a worker with several threads stays correct (it just gains
    nothing from them).
    """

    def __init__(self, datacards: str, module_log_level: str | None = None) -> None:
        """A plugin for the datacards text; `module_log_level`, when given, is the
        module's log level (``VORN_VERBOSE_LEVEL``) for workers that do not set one."""
        self.datacards = datacards
        self.module_log_level = module_log_level
        self.mapper: Any = None  #: the born module, on the worker
        self.lock: threading.Lock | None = None  #: held while a partition uses the module
        self.address = ""  #: the worker's address

    async def setup(self, worker: Any) -> None:
        """Births the module off the event loop; ValueError, naming the worker and sent
        back to the client, when it refuses the datacards or cannot be made."""
        self.lock = threading.Lock()
        self.address = worker.address
        await asyncio.to_thread(self.born)

    def born(self) -> Any:
        """The worker's born module, birthing it first if need be (a partition may reach
        a worker that joined the cluster before its setup finished)."""
        assert self.lock is not None
        with self.lock:
            if self.mapper is None:
                self.mapper = self._birth()
            return self.mapper

    def _birth(self) -> Any:
        if self.module_log_level is not None:
            os.environ.setdefault("VORN_VERBOSE_LEVEL", self.module_log_level)
        try:
            from reconcuts import MapCppReconCuts
            from reconcuts.spill_cut_reader import SpillCutReader

            mapper = MapCppReconCuts()
            mapper.birth(self.datacards)
            SpillCutReader()  # compiles the reader of cut results now, not in the first partition
        except Exception as error:
            raise ValueError(f"worker {self.address} cannot birth MapCppReconCuts: "
                             f"{type(error).__name__}: {error}") from None
        log.info("MapCppReconCuts born on worker %s", self.address)
        return mapper

    def teardown(self, worker: Any) -> None:
        """Lets the module die once no partition is using it."""
        if self.mapper is None or self.lock is None:
            return
        with self.lock:
            self.mapper.death()
            self.mapper = None
