"""The level of the module's own log messages in the Python API.

Behaviours covered:
- by default the module's warnings (a section missing at birth, a listed result not
  found in an event) stay off standard error, in a fresh interpreter;
- VORN_VERBOSE_LEVEL set before the module loads lets them through;
- set_log_level changes the level at once, on a module already born, takes names and
  numbers, refuses anything else, and None goes back to the environment's level;
- the native run of the Python API logs at that level too, without ROOT loaded.
"""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

#: Births from datacards without any section, then processes an event without TOF data.
_NOISY = """
import json
from reconcuts import MapCppReconCuts
mapper = MapCppReconCuts()
mapper.birth(json.dumps({"recon_cuts": {}}))
mapper.process({"run_number": 1, "spill_number": 1, "daq_event_type": "physics_event",
                "daq_data": {"trigger_count": 1}, "recon_events": [{"event_number": 0}]})
mapper.death()
"""

_WARNINGS = ("MapCppReconCuts::_birth Error finding TOF_cuts",
             "ReconMiscCuts::DoCuts good_particle cut TOF0 not found")


def _stderr_of_fresh_interpreter(level: str | None) -> str:
    env = {key: value for key, value in os.environ.items() if key != "VORN_VERBOSE_LEVEL"}
    if level is not None:
        env["VORN_VERBOSE_LEVEL"] = level
    result = subprocess.run([sys.executable, "-c", _NOISY], capture_output=True, text=True,
                            env=env, check=True)
    return result.stderr


@pytest.mark.parametrize(("level", "shown"), [(None, False), ("3", False), ("2", True), ("5", False)])
def test_module_warnings_are_quiet_unless_the_environment_asks(mapper_type, level, shown):
    stderr = _stderr_of_fresh_interpreter(level)
    for message in _WARNINGS:
        assert (message in stderr) == shown, stderr


@pytest.fixture
def logger_level(mapper_type, root):
    """Restores the logger's level and the package's choice after the test, since both
    are process-wide and later tests expect the level they started with."""
    from reconcuts import _native

    level, chosen = root.VORN.Squeak.getVerboseLevel(), _native._chosen
    yield
    _native._chosen = chosen
    root.VORN.Squeak.setVerboseLevel(level)


def _birth_without_sections(mapper_type) -> None:
    mapper = mapper_type()
    mapper.birth('{"recon_cuts": {}}')
    mapper.death()


@pytest.mark.parametrize("loud", ["warning", 2, "DEBUG", 0])
def test_set_log_level_takes_effect_at_once(mapper_type, logger_level, capfd, monkeypatch, loud):
    import reconcuts
    from reconcuts import _native

    monkeypatch.delenv("VORN_VERBOSE_LEVEL", raising=False)
    reconcuts.set_log_level("error")
    _birth_without_sections(mapper_type)
    assert "Error finding" not in capfd.readouterr().err
    reconcuts.set_log_level(loud)
    _birth_without_sections(mapper_type)
    assert "Error finding TOF_cuts" in capfd.readouterr().err
    reconcuts.set_log_level(None)  # back to the default: errors only
    assert _native.effective_level() == _native.DEFAULT_LEVEL
    _birth_without_sections(mapper_type)
    assert "Error finding" not in capfd.readouterr().err


def test_set_log_level_none_goes_back_to_the_environment(root, logger_level, monkeypatch):
    from reconcuts import _native

    monkeypatch.setenv("VORN_VERBOSE_LEVEL", "4")
    _native.set_log_level("debug")
    assert root.VORN.Squeak.getVerboseLevel() == 0
    _native.set_log_level(None)
    assert root.VORN.Squeak.getVerboseLevel() == _native.effective_level() == 4


@pytest.mark.parametrize("bad", [-1, 6, "loud", 2.0, True])
def test_set_log_level_refuses_what_is_not_a_level(bad):
    from reconcuts import set_log_level

    with pytest.raises(ValueError, match="log level"):
        set_log_level(bad)


@pytest.mark.parametrize(
    ("chosen", "environment", "shown"),
    [("error", "1", False), ("warning", "4", True), (None, "2", True), (None, "3", False)],
    ids=["chosen-quiet", "chosen-loud", "environment-loud", "environment-quiet"],
)
def test_native_run_logs_at_the_level_chosen(small_jsonl, capfd, monkeypatch, chosen,
                                             environment, shown):
    import json

    import reconcuts
    from reconcuts.run.pipeline import Pipeline

    monkeypatch.setenv("VORN_VERBOSE_LEVEL", environment)
    reconcuts.set_log_level(chosen)
    capfd.readouterr()
    pipeline = Pipeline(json.dumps({"recon_cuts": {}}))
    pipeline.run([small_jsonl])
    assert pipeline.flow.events > 0
    err = capfd.readouterr().err
    for message in _WARNINGS:
        assert (message in err) == shown, err
