"""Fixtures of the host tests: ROOT and the extension when present, small simulated files."""

from __future__ import annotations

import json
import os
from pathlib import Path

import pytest

from reconcuts.sim._write import write_spill_documents
from reconcuts.sim.simulation_config import SimulationConfig
from reconcuts.sim.spill_simulator import SpillSimulator

#: The small simulation most tests share: a few physics spills, one that is not.
SMALL = SimulationConfig(spills=6, events_per_spill=40, seed=11, non_physics_fraction=0.2)


#: The module's log level of the host tests, taken before any test (or a fixture that
#: runs the CLI, which sets the variable for its process) can change the variable.
_PINNED_LOG_LEVEL = os.environ.get("VORN_VERBOSE_LEVEL", "1")


def _reset_module_logger() -> None:
    from reconcuts._native import loaded_root

    root = loaded_root()
    if root is not None:
        root.VORN.Squeak.reset()  # the threshold of VORN_VERBOSE_LEVEL, as at start-up


@pytest.fixture(autouse=True)
def keep_module_log_level(monkeypatch):
    """Pins the module's log level for every test, at VORN_VERBOSE_LEVEL or 1.

    The CLI quietens the module's logger through this variable when it is unset, and
    the package sets the logger to errors only when it loads the library (in a
    session fixture, before this one runs); left so, every later test in the process
    (those of the module among them) would see that level. So the logger is reset to
    the pinned variable before and after each test.
    """
    from reconcuts import _native

    pinned = _PINNED_LOG_LEVEL
    monkeypatch.setenv("VORN_VERBOSE_LEVEL", pinned)
    _reset_module_logger()
    yield
    # The test may have changed the variable or chosen a level through the package.
    _native.set_log_level(None)
    monkeypatch.setenv("VORN_VERBOSE_LEVEL", pinned)
    _reset_module_logger()


@pytest.fixture(scope="session")
def root():
    """ROOT with the VORN dictionary; skips when the library cannot be loaded."""
    from reconcuts._native import load_vorn

    try:
        return load_vorn()
    except ImportError as error:
        pytest.skip(f"no VORN library: {error}")


@pytest.fixture(scope="session")
def mapper_type(root):
    """The extension's MapCppReconCuts type; skips when the extension is not built."""
    try:
        from reconcuts import MapCppReconCuts
    except ImportError as error:
        pytest.skip(f"no extension: {error}")
    return MapCppReconCuts


@pytest.fixture(scope="session")
def small_spills() -> list[dict]:
    """The spill documents of the shared small simulation."""
    return [spill.document for spill in SpillSimulator(SMALL)]


@pytest.fixture(scope="session")
def small_jsonl(tmp_path_factory, small_spills) -> Path:
    """The shared small simulation as a .jsonl file."""
    path = tmp_path_factory.mktemp("small") / "small.jsonl"
    write_spill_documents(path, small_spills)
    return path


@pytest.fixture(scope="session")
def small_root(tmp_path_factory, small_spills) -> Path:
    """The shared small simulation as a .root file of VORN::Data."""
    path = tmp_path_factory.mktemp("small") / "small.root"
    write_spill_documents(path, small_spills)
    return path


@pytest.fixture
def datacards_file(tmp_path):
    """Writes a datacards document to a file and returns its path."""

    def write(document: dict, name: str = "datacards.json") -> Path:
        path = tmp_path / name
        path.write_text(json.dumps(document))
        return path

    return write
