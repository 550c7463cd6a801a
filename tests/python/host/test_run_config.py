"""What a run is configured with (RunConfig) and the counts it gives back (RunTotals).

Behaviours covered:
- a config is frozen, pickles (it travels to Dask workers) and refuses counts out of
  range and text that is no datacards;
- the totals of native runs over the two halves of the inputs add up, with ``+``
  and ``+=``, to those of one run over all of them; ``+`` leaves its operands alone;
  totals counted under other thresholds refuse to add;
- a Pipeline reads its datacards and switches from its config.
"""

from __future__ import annotations

import dataclasses
import gzip
import json
import pickle

import pytest

from reconcuts.io.data_files import default_datacards_path, sample_path
from reconcuts.run.config import COUNTS, RunConfig, RunTotals


@pytest.fixture(scope="module")
def datacards() -> str:
    return default_datacards_path().read_text(encoding="utf-8")


@pytest.fixture(scope="module")
def halves(tmp_path_factory):
    """The bundled sample's lines in two files, and all of them in a third."""
    lines = gzip.decompress(sample_path().read_bytes()).splitlines(keepends=True)
    folder = tmp_path_factory.mktemp("halves")
    paths = []
    for name, part in (("first", lines[:17]), ("second", lines[17:]), ("whole", lines)):
        path = folder / f"{name}.jsonl"
        path.write_bytes(b"".join(part))
        paths.append(path)
    return paths


def _run(config: RunConfig, inputs) -> RunTotals:
    from reconcuts.run._native_run import run_native

    return run_native(config, inputs)


def test_a_config_is_frozen_and_pickles(datacards):
    config = RunConfig(datacards, strict=True, threads=2, module_log_level=3)
    with pytest.raises(dataclasses.FrozenInstanceError):
        config.threads = 4  # type: ignore[misc]
    copied = pickle.loads(pickle.dumps(config))
    assert copied == config
    assert copied.settings == config.settings and copied.good_particle == config.good_particle
    assert dataclasses.replace(config, threads=3).settings == config.settings


@pytest.mark.parametrize(("changes", "message"), [
    ({"threads": 0}, "threads must be between 1 and"),
    ({"max_line_size": 0}, "the longest line must be at least 1 byte"),
    ({"module_log_level": 6}, "log level must be 0 to 5"),
    ({"datacards": "{"}, "datacards: not valid JSON"),
])
def test_a_config_refuses_what_no_run_takes(datacards, changes, message):
    with pytest.raises(ValueError, match=message):
        RunConfig(**{"datacards": datacards, **changes})


def test_totals_of_the_halves_add_up_to_those_of_the_whole(datacards, halves):
    config = RunConfig(datacards)
    first, second, whole = (_run(config, [path]) for path in halves)
    assert first.spills_read and second.spills_read
    before = dataclasses.asdict(first)
    total = first + second
    assert dataclasses.asdict(first) == before
    expected = _run(config, [halves[0], halves[1]])
    for summed in (total, _added_in_place(first, second)):
        assert {name: getattr(summed, name) for name in COUNTS} == \
            {name: getattr(whole, name) for name in COUNTS} == \
            {name: getattr(expected, name) for name in COUNTS}
        assert summed.flow == whole.flow
        assert summed.inputs == [str(halves[0]), str(halves[1])]


def _added_in_place(first: RunTotals, second: RunTotals) -> RunTotals:
    summed = pickle.loads(pickle.dumps(first))
    summed += second
    return summed


def test_totals_of_other_thresholds_refuse_to_add(datacards, halves):
    document = json.loads(datacards)
    document["recon_cuts"]["TOF_cuts"]["dt_max"] = 40.0
    other = RunConfig(json.dumps(document))
    with pytest.raises(ValueError, match="dt_max"):
        _run(RunConfig(datacards), [halves[0]]) + _run(other, [halves[1]])


def test_a_pipeline_reads_its_settings_from_its_config(datacards):
    from reconcuts.run.pipeline import Pipeline

    pipeline = Pipeline(datacards, strict=True, keep_earlier_cuts=True, threads=2,
                        max_line_size=100)
    assert pipeline.config == RunConfig(datacards, strict=True, keep_earlier_cuts=True,
                                        threads=2, max_line_size=100)
    assert (pipeline.datacards, pipeline.settings, pipeline.keep_earlier_cuts,
            pipeline.threads, pipeline.max_line_size) == (
        datacards, pipeline.config.settings, True, 2, 100)
    made = Pipeline.from_config(pipeline.config)
    assert made.config is pipeline.config and made.summary.spills_read == 0
    assert made.output_cut_names() == pipeline.config.output_cut_names()
