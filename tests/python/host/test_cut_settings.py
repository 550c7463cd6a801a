"""Reading cut thresholds from datacards as the module reads them.

Behaviours covered:
- the shipped default datacards spell out every key and equal the module's defaults
  for absent sections;
- a key missing from a present section reads as 0, a section that is not an object
  counts as absent, values are stored as float32;
- documents the module refuses are refused with a message naming the problem.
"""

from __future__ import annotations

import json

import numpy as np
import pytest

from reconcuts._constants import DEFAULT_GOOD_PARTICLE
from reconcuts.flow.cut_settings import TRACKER_DEFAULTS, CutSettings
from reconcuts.io.data_files import default_datacards_path


def test_shipped_datacards_spell_out_every_default():
    document = json.loads(default_datacards_path().read_text())
    sections = document["recon_cuts"]
    assert set(sections["TOF_cuts"]) == {"dt_min", "dt_max"}
    assert set(sections["Tracker_cuts"]) == set(TRACKER_DEFAULTS)
    assert tuple(sections["Misc_cuts"]["good_particle"]) == DEFAULT_GOOD_PARTICLE
    assert CutSettings.from_datacards(document) == CutSettings.from_text('{"recon_cuts": {}}')


def test_defaults_are_those_of_the_module():
    settings = CutSettings.from_text('{"recon_cuts": {}}')
    largest = float(np.finfo(np.float32).max)
    assert (settings.dt_min, settings.dt_max) == (-largest, largest)
    assert settings.min_p_value == float(np.float32(0.02))
    assert settings.max_mom_loss == float(np.float32(43.4))
    assert (settings.TKU_min_mom, settings.TKU_max_mom, settings.min_mass, settings.max_mass) == (
        130.0, 150.0, 99.0, 110.0)
    assert settings.mom_correction == 0.0
    assert settings.good_particle == DEFAULT_GOOD_PARTICLE


@pytest.mark.parametrize(
    ("recon_cuts", "expected"),
    [
        ({"Tracker_cuts": {"min_mass": 99}},
         {"min_mass": 99.0, "max_mass": 0.0, "TKU_min_mom": 0.0, "mom_correction": 0.0}),
        ({"TOF_cuts": {"dt_max": 32.5}}, {"dt_min": 0.0, "dt_max": 32.5}),
        ({"TOF_cuts": 5, "Tracker_cuts": [1]}, {"dt_min": -float(np.finfo(np.float32).max),
                                                  "TKU_min_mom": 130.0}),
        ({"Tracker_cuts": {"mom_correction": 20.1}}, {"mom_correction": float(np.float32(20.1))}),
        ({"Misc_cuts": {"good_particle": []}}, {"good_particle": ()}),
        ({"Misc_cuts": {"good_particle": ["TKD_hits", "TOF0"]}},
         {"good_particle": ("TKD_hits", "TOF0")}),
    ],
    ids=["missing-key-reads-0", "tof-bound-missing", "non-object-section-is-absent",
         "float32", "empty-list", "own-list"],
)
def test_sections_are_read_as_the_module_reads_them(recon_cuts, expected):
    settings = CutSettings.from_datacards({"recon_cuts": recon_cuts})
    assert {key: getattr(settings, key) for key in expected} == expected


@pytest.mark.parametrize(
    ("text", "message"),
    [
        ("{not json", "not valid JSON"),
        ("[]", "should be a JSON object"),
        ('{"other": {}}', '"recon_cuts" is missing: the module needs that object'),
        ('{"recon_cut": {}}', r'"recon_cuts" is missing.*\(found recon_cut: did you mean recon_cuts\?\)'),
        ('{"recon_cuts": []}', '"recon_cuts" should be an object'),
        ('{"recon_cuts": {"Misc_cuts": {}}}', '"good_particle" array'),
        ('{"recon_cuts": {"Tracker_cuts": {"min_mass": "99"}}}', "Tracker_cuts.min_mass should be a number"),
    ],
)
def test_refused_documents_name_the_problem(text, message):
    with pytest.raises(ValueError, match=message):
        CutSettings.from_text(text)
