"""Physics check of the selection on simulated spills whose truth is known.

Behaviours covered:
- with ``mom_correction`` set to the simulated mean momentum loss of the muons, the
  events passing "good_particle" are at least 95 % muons and their reconstructed
  mass peaks within 1 % of the muon mass;
- with the shipped defaults (``mom_correction`` 0) the muon mass comes out low by the
  share of momentum lost between TOF1 and tracker 0, which on the simulator's default
  beamline leaves it inside the mass window: "good_particle" passes at least half of
  the muons at a purity of at least 95 %, and "TKD_mom_cut" passes muons that left a
  track behind the absorber;
- the bundled sample, under the shipped datacards, selects the same way.
"""

from __future__ import annotations

import json

import numpy as np
import pytest

from reconcuts.cli import EXIT_OK, main
from reconcuts._constants import MUON_MASS
from reconcuts.io.data_files import default_datacards_path
from reconcuts.flow.results import peak_position, read_cut_table
from reconcuts.sim._write import write_spill_documents
from reconcuts.sim.simulation_config import SimulationConfig
from reconcuts.sim.spill_simulator import SpillSimulator

CONFIG = SimulationConfig(spills=30, events_per_spill=100, seed=2025)


@pytest.fixture(scope="module")
def simulated(tmp_path_factory):
    """The simulated file, the truth of each physics event by (spill, event)."""
    directory = tmp_path_factory.mktemp("physics")
    path = directory / "simulated.jsonl.gz"
    spills = list(SpillSimulator(CONFIG))
    write_spill_documents(path, (spill.document for spill in spills))
    truth = {(particle.spill_number, particle.event_number): particle
             for spill in spills for particle in spill.truth if particle.physics_spill}
    return directory, path, truth


def _selected(directory, path, mom_correction):
    datacards = json.loads(default_datacards_path().read_text())
    datacards["recon_cuts"]["Tracker_cuts"]["mom_correction"] = mom_correction
    cards = directory / f"datacards-{mom_correction:.3f}.json"
    cards.write_text(json.dumps(datacards))
    output = directory / f"selected-{mom_correction:.3f}.root"
    assert main(["run", "--quiet", str(path), "--datacards", str(cards), "-o", str(output)]) == EXIT_OK
    return read_cut_table(output)


def _particles(table, truth):
    return np.array([truth[s, e].particle for s, e in zip(table.spill_number, table.event_number)])


def test_tuned_selection_is_pure_and_peaks_at_the_muon_mass(simulated, mapper_type):
    directory, path, truth = simulated
    muon_losses = [p.mom_loss for p in truth.values() if p.particle == "mu+"]
    mean_loss = float(np.mean(muon_losses))
    table = _selected(directory, path, mean_loss)
    particles = _particles(table, truth)
    good = table["good_particle"].passed
    purity = np.mean(particles[good] == "mu+")
    efficiency = good[particles == "mu+"].mean()
    peak = peak_position(table["Mass_cut"].values[good])
    print(f"\nmom_correction {mean_loss:.2f} MeV/c: {good.sum()} good particles of {len(table)} events, "
          f"purity {100 * purity:.2f} %, muon efficiency {100 * efficiency:.1f} %, "
          f"mass peak {peak:.2f} MeV/c^2 ({100 * (peak / MUON_MASS - 1):+.2f} %)")
    assert good.sum() > 500
    assert purity >= 0.95
    assert abs(peak / MUON_MASS - 1) < 0.01


def test_default_mom_correction_leaves_the_muon_mass_low_but_in_the_window(simulated, mapper_type):
    directory, path, truth = simulated
    table = _selected(directory, path, 0.0)
    particles = _particles(table, truth)
    others = table.passing([name for name in ("TOF0", "TOF1", "TOFDT", "Single_track", "TKU_hits",
                                              "TKU_mom_cut", "Mom_loss_cut", "Track_p_value")])
    muons = others & (particles == "mu+")
    peak = peak_position(table["Mass_cut"].values[muons])
    momenta = np.array([truth[s, e].momentum for s, e in zip(table.spill_number[muons],
                                                               table.event_number[muons])])
    losses = np.array([truth[s, e].mom_loss for s, e in zip(table.spill_number[muons],
                                                              table.event_number[muons])])
    expected = MUON_MASS * np.mean(1 - losses / momenta)
    print(f"\nmom_correction 0: muon mass peak {peak:.2f} MeV/c^2, expected {expected:.2f}; "
          f"{table['Mass_cut'].passed[muons].mean() * 100:.1f} % of muons pass Mass_cut")
    assert peak == pytest.approx(expected, rel=0.01)
    assert peak < MUON_MASS - 3.0
    assert 99.0 < peak < 110.0
    assert table["Mass_cut"].passed[muons].mean() > 0.8


def _assert_defaults_select_muons(table, particles):
    good = table["good_particle"].passed
    muons = particles == "mu+"
    print(f"\ndefaults: {good.sum()} good particles of {len(table)} events, muon efficiency "
          f"{100 * good[muons].mean():.1f} %, purity {100 * np.mean(muons[good]):.2f} %, "
          f"TKD_mom_cut passes {100 * table['TKD_mom_cut'].passed[muons].mean():.1f} % of muons")
    assert good[muons].mean() >= 0.5
    assert good.mean() >= 0.4
    assert np.mean(muons[good]) >= 0.95
    assert table["TKD_mom_cut"].passed[muons].mean() > 0.05


def test_shipped_datacards_select_most_muons(simulated, mapper_type):
    directory, path, truth = simulated
    table = _selected(directory, path, 0.0)
    _assert_defaults_select_muons(table, _particles(table, truth))


def test_bundled_sample_selects_most_muons(tmp_path, mapper_type):
    from reconcuts.io.data_files import SAMPLE_ARGUMENTS, sample_path

    options = dict(zip(SAMPLE_ARGUMENTS[::2], SAMPLE_ARGUMENTS[1::2]))
    config = SimulationConfig(spills=int(options["--spills"]),
                              events_per_spill=int(options["--events-per-spill"]),
                              seed=int(options["--seed"]))
    truth = {(p.spill_number, p.event_number): p
             for spill in SpillSimulator(config) for p in spill.truth if p.physics_spill}
    output = tmp_path / "sample.root"
    assert main(["run", "--quiet", "-o", str(output)]) == EXIT_OK
    table = read_cut_table(output)
    assert len(table) == len(truth)
    _assert_defaults_select_muons(table, _particles(table, truth))
