"""Fixtures of the host tests: ROOT and the extension when present, small simulated files."""

from __future__ import annotations

import json
import os
from pathlib import Path

import pytest

from reconcuts.json_lines_writer import JsonLinesWriter
from reconcuts.simulation_config import SimulationConfig
from reconcuts.spill_simulator import SpillSimulator

#: The small simulation most tests share: a few physics spills, one that is not.
SMALL = SimulationConfig(spills=6, events_per_spill=40, seed=11, non_physics_fraction=0.2)


@pytest.fixture(autouse=True)
def keep_module_log_level(monkeypatch):
    """Pins VORN_VERBOSE_LEVEL for tests that call the CLI in this process.

    The CLI quietens the module's logger through this variable when it is unset, and
    the logger reads it once per process; left to the CLI, every later test in the
    process (those of the module among them) would see the CLI's level.
    """
    monkeypatch.setenv("VORN_VERBOSE_LEVEL", os.environ.get("VORN_VERBOSE_LEVEL", "1"))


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
    writer = JsonLinesWriter(path)
    for document in small_spills:
        writer.write_document(document)
    writer.close()
    return path


@pytest.fixture(scope="session")
def small_root(tmp_path_factory, small_spills, root) -> Path:
    """The shared small simulation as a .root file of VORN::Data."""
    from reconcuts.root_spill_writer import RootSpillWriter

    path = tmp_path_factory.mktemp("small") / "small.root"
    writer = RootSpillWriter(path)
    for document in small_spills:
        writer.write_document(document)
    writer.close()
    return path


@pytest.fixture
def datacards_file(tmp_path):
    """Writes a datacards document to a file and returns its path."""

    def write(document: dict, name: str = "datacards.json") -> Path:
        path = tmp_path / name
        path.write_text(json.dumps(document))
        return path

    return write
