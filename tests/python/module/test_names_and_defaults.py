"""The host's names and defaults are the module's own.

Behaviours covered:
- the names a born module appends, in its order, are the host's ``MODULE_CUT_NAMES``
  (which the flat ``cut_results`` tree and the removal of earlier records use);
- the shipped default datacards and the host's ``CutSettings`` defaults give exactly
  the records that a module born without any section gives;
- the simulator's TOF0 to TOF1 light flight time is the one the tracker cuts divide by.
"""

import json

import numpy as np
import pytest

from conftest import make_spill


def _records(mapper_type, datacards, spill):
    mapper = mapper_type()
    mapper.birth(datacards)
    data = mapper.process(json.dumps(spill))
    return [[(cut.GetCutName(), cut.GetCutDescription(), bool(cut.GetCutPassed()),
              float(cut.GetCutValue())) for cut in event.GetCutsList()]
            for event in data.GetSpill().GetReconEvents()]


def test_a_born_module_appends_the_host_names_in_order(mapper_type):
    from reconcuts import _engine
    from reconcuts._constants import MODULE_CUT_NAMES

    names = [record[0] for record in _records(mapper_type, '{"recon_cuts": {}}', make_spill())[0]]
    assert tuple(names) == MODULE_CUT_NAMES == tuple(_engine.module_cut_names())


def _spills():
    """The realistic spill, and one whose momentum loss and mass are in their default
    windows, so that every default threshold decides some record."""
    plain = make_spill()
    inside = make_spill()
    event = inside["recon_events"][0]
    event["tof_event"]["tof1"][0]["time"] = event["tof_event"]["tof0"][0]["time"] + 31.5
    return [plain, inside]


@pytest.mark.parametrize("spill", _spills(), ids=["realistic", "mass-window"])
def test_shipped_datacards_and_host_defaults_are_the_module_defaults(mapper_type, spill):
    from reconcuts import CutSettings, default_datacards_path

    absent = _records(mapper_type, '{"recon_cuts": {}}', spill)
    shipped = _records(mapper_type, default_datacards_path().read_text(), spill)
    host = _records(mapper_type, json.dumps(CutSettings().as_datacards()), spill)
    assert shipped == absent
    assert host == absent
    assert CutSettings.from_text(default_datacards_path().read_text()) == CutSettings()


def test_the_simulated_flight_time_is_the_one_the_cuts_use():
    from reconcuts._constants import LIGHT_FLIGHT_TIME, module_defaults

    assert np.float32(LIGHT_FLIGHT_TIME) == module_defaults()["light_flight_time"]
