"""Reading cut thresholds from datacards as the module reads them.

Behaviours covered:
- the shipped default datacards spell out every key and equal the module's defaults
  for absent sections;
- a key missing from a present section reads as 0, a section that is not an object
  counts as absent, values are stored as float32;
- documents the module refuses are refused with a message naming the problem, a
  missing "recon_cuts" as missing;
- entries of the "good_particle" list that no cut of the module writes, sections and
  keys the module does not know, are found as unknown, with the closest known name;
  a section that leaves keys out is found, but not as unknown;
- the first threshold that differs between two settings is named in datacards order.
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


def _findings(recon_cuts: dict) -> list[tuple[str, bool]]:
    from reconcuts.flow.cut_settings import datacards_findings

    return [(finding.message, finding.unknown)
            for finding in datacards_findings(json.dumps({"recon_cuts": recon_cuts}))]


@pytest.mark.parametrize(
    ("recon_cuts", "expected"),
    [
        ({"Misc_cuts": {"good_particle": ["TOF0", "TOF1", "Mas_cut", "Track_p_value"]}},
         [("Misc_cuts.good_particle[2] is 'Mas_cut', which is no cut the module writes (did you "
           "mean Mass_cut?): good_particle fails every event at it", True)]),
        ({"Misc_cuts": {"good_particle": ["tof0"]}}, [("(did you mean TOF0?)", True)]),
        ({"Misc_cuts": {"good_particle": ["TOFDT", "good_particle"]}},
         [("Misc_cuts.good_particle[1] is good_particle itself", True)]),
        ({"Misc_cuts": {"good_particle": ["Zzz"]}},
         [("'Zzz', which is no cut the module writes (the module writes TOF0, TOF1, TOFDT, ", True)]),
        ({"TOF_cut": {"dt_min": 29}}, [("unknown section recon_cuts.TOF_cut (did you mean TOF_cuts?)",
                                        True)]),
        ({"TOF_cuts": {"dt_min": 29, "dt_max": 31, "dt_mx": 3}},
         [("unknown key TOF_cuts.dt_mx (did you mean dt_max?): it is ignored", True)]),
        ({"TOF_cuts": {"dt_min": 29}}, [("TOF_cuts leaves out dt_max: it reads as 0", False)]),
        ({"Misc_cuts": {"good_particle": ["TKD_hits", "TKD_mom_cut"]}}, []),
    ],
    ids=["misspelt-cut", "other-case", "summary-itself", "nothing-close", "misspelt-section",
         "unknown-key", "left-out-key", "cuts-outside-the-defaults"],
)
def test_datacards_findings_name_what_the_module_does_not_know(recon_cuts, expected):
    found = _findings(recon_cuts)
    assert len(found) == len(expected), found
    for (message, unknown), (part, expected_unknown) in zip(found, expected):
        assert part in message and unknown == expected_unknown, message


def test_every_cut_the_module_writes_may_be_listed():
    from reconcuts._constants import MODULE_CUT_NAMES, SUMMARY_CUT

    listed = [name for name in MODULE_CUT_NAMES if name != SUMMARY_CUT]
    assert len(listed) == len(MODULE_CUT_NAMES) - 1
    assert _findings({"Misc_cuts": {"good_particle": listed}}) == []


def test_first_difference_names_the_first_threshold_in_datacards_order():
    defaults = CutSettings()
    changed = CutSettings.from_datacards({"recon_cuts": {
        "TOF_cuts": {"dt_min": 29, "dt_max": 31.5}, "Tracker_cuts": dict(TRACKER_DEFAULTS, max_mass=115)}})
    assert defaults.first_difference(defaults) is None
    assert defaults.first_difference(changed) == ("TOF_cuts.dt_min", "-3.4028235e+38", "29")
    assert CutSettings.from_datacards({"recon_cuts": {"TOF_cuts": {"dt_min": 29, "dt_max": 31.5}}}
                                      ).first_difference(changed) == (
        "Tracker_cuts.max_mass", "110", "115")
    other_list = CutSettings(good_particle=("TOF0",))
    assert defaults.first_difference(other_list)[0] == "Misc_cuts.good_particle"
