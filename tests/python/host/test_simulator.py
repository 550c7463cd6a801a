"""The spill simulator.

Behaviours covered:
- the same seed gives the same file byte for byte; another seed another file; the
  first spills of a long simulation equal a short one;
- TOF0 to TOF1 flight times follow beta = 25.48 ns / dt with the configured time
  resolution; the tracker measures the momentum left after the simulated loss with
  its resolution; the muon loss averages the configured value;
- the beam holds muons, pions and electrons in the configured shares;
- detector inefficiencies and spills that are not physics spills occur;
- configurations outside their ranges are refused: also run numbers beyond the
  format's int, non-finite numbers, and spills larger than it makes in memory; at the
  edges of those ranges every value it writes is finite;
- a stop request is honoured between the events of a spill.
"""

from __future__ import annotations

import math

import numpy as np
import pytest

from reconcuts._constants import LIGHT_FLIGHT_TIME, PDG_MASSES, PHYSICS_EVENT
from reconcuts.sim._write import write_spill_documents
from reconcuts.sim.simulation_config import MAX_EVENTS_PER_SPILL, MAX_MAGNITUDE, SimulationConfig
from reconcuts.sim.spill_simulator import SpillSimulator
from reconcuts.run._stop_request import StopRequest

MEDIUM = SimulationConfig(spills=25, events_per_spill=120, seed=3)


@pytest.fixture(scope="module")
def medium():
    """(document, truth) of every event of the medium simulation's spills."""
    return list(SpillSimulator(MEDIUM))


def _write(tmp_path, config, name):
    path = tmp_path / name
    write_spill_documents(path, (spill.document for spill in SpillSimulator(config)))
    return path.read_bytes()


@pytest.mark.parametrize("name", ["spills.jsonl", "spills.jsonl.gz"])
def test_same_seed_gives_the_same_bytes(tmp_path, name):
    config = SimulationConfig(spills=4, events_per_spill=30, seed=9)
    first = _write(tmp_path, config, name)
    second = _write(tmp_path, config, "again-" + name)
    assert first == second
    other = _write(tmp_path, SimulationConfig(spills=4, events_per_spill=30, seed=10), "other-" + name)
    assert other != first


def test_first_spills_of_a_long_simulation_equal_a_short_one():
    short = [s.document for s in SpillSimulator(SimulationConfig(spills=3, events_per_spill=20, seed=4))]
    long = [s.document for s in SpillSimulator(SimulationConfig(spills=8, events_per_spill=20, seed=4))]
    assert long[:3] == short


def _single_point_events(medium, particle):
    for spill in medium:
        if spill.document["daq_event_type"] != PHYSICS_EVENT:
            continue
        for event, truth in zip(spill.document["recon_events"], spill.truth):
            tof = event.get("tof_event")
            if truth.particle == particle and tof and len(tof["tof0"]) == len(tof["tof1"]) == 1:
                yield event, truth


def test_flight_times_follow_beta_with_the_time_resolution(medium):
    residuals = []
    for event, truth in _single_point_events(medium, "mu+"):
        beta = truth.momentum / math.hypot(truth.momentum, PDG_MASSES["mu+"])
        dt = event["tof_event"]["tof1"][0]["time"] - event["tof_event"]["tof0"][0]["time"]
        residuals.append(dt - LIGHT_FLIGHT_TIME / beta)
    residuals = np.array(residuals)
    expected_sigma = math.sqrt(2.0) * MEDIUM.tof_resolution
    assert len(residuals) > 1500
    assert abs(residuals.mean()) < 4 * expected_sigma / math.sqrt(len(residuals))
    assert residuals.std() == pytest.approx(expected_sigma, rel=0.1)


def test_tracker_measures_the_momentum_left_after_the_loss(medium):
    residuals, losses = [], []
    for event, truth in _single_point_events(medium, "mu+"):
        losses.append(truth.mom_loss)
        tracks = event.get("scifi_event", {}).get("tracks", [])
        points = [p for t in tracks if t["tracker"] == 0 for p in t["points"]
                  if p["station"] == 5 and p["plane"] == 2]
        if len(tracks) == 1 and points:
            momentum = math.sqrt(sum(v * v for v in points[0]["momentum"].values()))
            residuals.append(momentum - (truth.momentum - truth.mom_loss))
    residuals = np.array(residuals)
    # Two planes of fibre (0.02 MeV/c each) lie between the measurement and the point.
    assert residuals.mean() == pytest.approx(-0.04, abs=0.15)
    assert residuals.std() == pytest.approx(MEDIUM.tracker_resolution, rel=0.1)
    assert np.mean(losses) == pytest.approx(MEDIUM.mom_loss, rel=0.02)


def test_beam_holds_the_configured_shares_of_particles(medium):
    particles = [truth.particle for spill in medium for truth in spill.truth]
    n = len(particles)
    for particle, share in [("pi+", MEDIUM.pion_fraction), ("e+", MEDIUM.electron_fraction),
                            ("mu+", 1 - MEDIUM.pion_fraction - MEDIUM.electron_fraction)]:
        sigma = math.sqrt(share * (1 - share) / n)
        assert abs(particles.count(particle) / n - share) < 4 * sigma, particle


def test_inefficiencies_and_other_spill_types_occur(medium):
    types = {spill.document["daq_event_type"] for spill in medium}
    assert PHYSICS_EVENT in types and len(types) > 1
    seen = set()
    for spill in medium:
        document = spill.document
        if document["daq_event_type"] in ("start_of_burst", "end_of_burst"):
            assert document["recon_events"] == []
        for event in document["recon_events"]:
            tof = event.get("tof_event")
            scifi = event.get("scifi_event")
            if tof is None:
                seen.add("no TOF data")
            else:
                seen.update(f"{len(tof[s])} points in {s}" for s in ("tof0", "tof1") if len(tof[s]) != 1)
            if scifi is None:
                seen.add("no SciFi data")
            else:
                hits = [len(t["space_points"]) for t in scifi["pr_tracks"]]
                seen.update({1: set(), 0: {"no track"}}.get(len(hits), {"several tracks"}))
                if 4 in hits:
                    seen.add("4 hits")
                if len(scifi["tracks"]) < len(scifi["pr_tracks"]):
                    seen.add("failed fit")
    assert seen >= {"no TOF data", "no SciFi data", "0 points in tof0", "2 points in tof0",
                    "0 points in tof1", "2 points in tof1", "no track", "several tracks",
                    "4 hits", "failed fit"}


@pytest.mark.parametrize(
    "change",
    [dict(spills=-1), dict(momentum=0.0), dict(pion_fraction=1.5),
     dict(pion_fraction=0.6, electron_fraction=0.6), dict(mom_loss_shape=0.5),
     dict(run_number=2**31), dict(run_number=-(2**31) - 1), dict(spills=2**31),
     dict(momentum=math.nan), dict(momentum=math.inf), dict(momentum_spread=math.inf),
     dict(mom_loss=math.nan), dict(tof_resolution=math.inf), dict(momentum_spread=1e308),
     dict(events_per_spill=MAX_EVENTS_PER_SPILL + 1),
     dict(absorber_loss=-1.0)],
)
def test_configurations_outside_their_ranges_are_refused(change):
    values = dict(spills=1, events_per_spill=1, seed=1) | change
    with pytest.raises(ValueError):
        SimulationConfig(**values)


def test_configurations_at_the_edges_of_their_ranges_give_finite_spills():
    import json

    config = SimulationConfig(spills=2, events_per_spill=50, seed=5, run_number=2**31 - 1,
                              momentum=MAX_MAGNITUDE, momentum_spread=MAX_MAGNITUDE,
                              mom_loss=MAX_MAGNITUDE, tof_resolution=MAX_MAGNITUDE)
    for spill in SpillSimulator(config):
        # Python's json writes NaN and Infinity for what is not finite.
        text = json.dumps(spill.document)
        assert "NaN" not in text and "Infinity" not in text
    assert SimulationConfig(spills=1, events_per_spill=MAX_EVENTS_PER_SPILL, seed=1,
                            run_number=-(2**31)).events_per_spill == MAX_EVENTS_PER_SPILL


class _StopAfter(StopRequest):
    """A stop request made after a number of looks at it."""

    def __init__(self, looks: int) -> None:
        super().__init__()
        self.looks = 0
        self._stop_after = looks

    def check(self) -> None:
        self.looks += 1
        self.requested = self.looks > self._stop_after
        super().check()


def test_stop_request_is_honoured_within_a_spill():
    config = SimulationConfig(spills=1, events_per_spill=1000, seed=1, non_physics_fraction=0.0)
    stop = _StopAfter(3)
    with pytest.raises(KeyboardInterrupt):
        SpillSimulator(config, stop).spill(0)
    # Looked at every STOP_CHECK_EVENTS events: stopped at event 300 of 1000.
    assert stop.looks == 4
    assert len(SpillSimulator(config, _StopAfter(10)).spill(0).truth) == 1000
