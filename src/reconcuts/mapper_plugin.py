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

    Partitions that the native run processes birth their own modules and need none
    of this: for a run of only those (`python_module` false), setting up checks the
    datacards with a native birth, without ROOT, and a Python module is born only
    if a partition asks for it.
    """

    def __init__(self, datacards: str, module_log_level: str | None = None,
                 python_module: bool = True) -> None:
        """A plugin for the datacards text; `module_log_level`, when given, is the
        module's log level (``VORN_VERBOSE_LEVEL``) for workers that do not set one;
        `python_module` says whether to birth the Python module at setup."""
        self.datacards = datacards
        self.module_log_level = module_log_level
        self.python_module = python_module
        self.mapper: Any = None  #: the born module, on the worker
        self.lock: threading.Lock | None = None  #: held while a partition uses the module
        self.address = ""  #: the worker's address

    async def setup(self, worker: Any) -> None:
        """Births the module off the event loop; ValueError, naming the worker and sent
        back to the client, when it refuses the datacards or cannot be made."""
        self.lock = threading.Lock()
        self.address = worker.address
        await asyncio.to_thread(self.born if self.python_module else self._check_natively)

    def _check_natively(self) -> None:
        """Births the native run's module once with no input, so that a refusal of the
        datacards is reported at setup as a Python birth's is."""
        if self.module_log_level is not None:
            os.environ.setdefault("VORN_VERBOSE_LEVEL", self.module_log_level)
        try:
            from reconcuts.pipeline import Pipeline

            Pipeline(self.datacards).run([])
        except Exception as error:
            raise ValueError(f"worker {self.address} cannot birth MapCppReconCuts: "
                             f"{type(error).__name__}: {error}") from None
        log.info("MapCppReconCuts born natively on worker %s", self.address)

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
