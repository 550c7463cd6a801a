"""A deterministic generator of beam spills in the spill document format, with the
truth of the particle of every event."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Iterator

from reconcuts._constants import LIGHT_FLIGHT_TIME, PDG_MASSES, PHYSICS_EVENT, SPEED_OF_LIGHT
from reconcuts.sim._random_source import RandomSource
from reconcuts.sim.simulation_config import SimulationConfig
from reconcuts.run._stop_request import StopRequest

@dataclass
class SimulatedSpill:
    """A spill document and the true particle of each of its events."""

    document: dict[str, Any]  #: the spill in the spill document format
    truth: list[ParticleTruth] = field(default_factory=list)


@dataclass(frozen=True)
class ParticleTruth:
    """The simulated particle of one reconstructed event."""

    run_number: int
    spill_number: int
    event_number: int
    particle: str  #: "mu+", "pi+" or "e+"
    physics_spill: bool  #: whether the spill is a physics spill
    momentum: float  #: true momentum between TOF0 and TOF1 [MeV/c]
    mom_loss: float  #: true momentum lost from TOF1 to tracker 0, station 5 [MeV/c]

    CSV_FIELDS = ("run_number", "spill_number", "event_number", "particle", "physics_spill",
                  "momentum", "mom_loss")


# Beamline geometry [mm]. The TOF0 to TOF1 path is the distance that light covers in
# LIGHT_FLIGHT_TIME, so that beta = LIGHT_FLIGHT_TIME / dt holds for the simulated times.
_TOF01_PATH = LIGHT_FLIGHT_TIME * SPEED_OF_LIGHT
_TOF12_PATH = 20_000.0
_TOF_SLABS = {0: (10, 40.0), 1: (7, 60.0), 2: (10, 60.0)}  # station: (slabs, slab width)
_BEAM_SPOT = 30.0  # RMS of x and y at the detectors
_BEAM_DIVERGENCE = 0.05  # RMS of dx/dz and dy/dz
# Station positions along the beam; a particle crosses tracker 0 from station 5 to
# station 1 and tracker 1 from station 1 to station 5.
_TRACKER_Z = {
    0: {5: 12_000.0, 4: 12_200.0, 3: 12_450.0, 2: 12_750.0, 1: 13_100.0},
    1: {1: 15_900.0, 2: 16_250.0, 3: 16_550.0, 4: 16_800.0, 5: 17_000.0},
}
_PLANE_PITCH = 0.65  # distance between the three planes of a station
_FIBRE_LOSS = 0.02  # momentum lost crossing one plane [MeV/c]
_ABSORBER_LOSS_SHAPE = 20.0  # gamma shape of the absorber's loss
_TRIGGER_DELAY = 20.0  # TOF0 time of an event relative to its trigger [ns]
_NON_PHYSICS_TYPES = ("start_of_burst", "calibration_event", "end_of_burst")


def _beta(momentum: float, mass: float) -> float:
    return momentum / math.hypot(momentum, mass)


class SpillSimulator:
    """Spills of a beam of muons with pion and electron admixture.

    The beam momentum between TOF0 and TOF1 is normal around a central value. Flight
    times from TOF0 to TOF1 follow from each particle's velocity, smeared by the time
    resolution of each station. Between TOF1 and tracker 0 the particle loses momentum
    (gamma-distributed, scaling as 1/beta^3 as ionisation loss does); the tracker
    measures what is left with its resolution. Some particles also leave a track in
    tracker 1, behind an absorber that takes a further gamma-distributed share of
    their momentum. Detector inefficiencies, spurious tracks and spills that are not
    physics spills appear at the configured rates.

    Each spill draws from its own random stream, seeded by the seed and the spill's
    index, so the first spills of a long simulation equal those of a short one.
    """

    #: Events made between two looks at the stop request.
    STOP_CHECK_EVENTS = 100

    def __init__(self, config: SimulationConfig, stop: StopRequest | None = None) -> None:
        """A simulator of the spills that `config` describes. A `stop` request is
        honoured between events, by raising KeyboardInterrupt, so that a large spill
        does not hold up a stop."""
        self.config = config
        self._stop = stop
        self._reference_beta = _beta(config.momentum, PDG_MASSES["mu+"])

    def __iter__(self) -> Iterator[SimulatedSpill]:
        for index in range(self.config.spills):
            yield self.spill(index)

    def spill(self, index: int) -> SimulatedSpill:
        """The spill of the given index (0 is the first), always the same."""
        config = self.config
        rng = RandomSource(f"reconcuts.simulate/{config.seed}/{index}")
        spill_number = index + 1
        physics = not rng.chance(config.non_physics_fraction)
        event_type = PHYSICS_EVENT if physics else _NON_PHYSICS_TYPES[index % 3]
        holds_events = physics or event_type == "calibration_event"
        events: list[dict[str, Any]] = []
        truth: list[ParticleTruth] = []
        if holds_events:
            for number in range(config.events_per_spill):
                if self._stop is not None and number % self.STOP_CHECK_EVENTS == 0:
                    self._stop.check()
                event, particle = self._event(rng, spill_number, number, physics)
                events.append(event)
                truth.append(particle)
        document = {
            "format_version": 1,
            "run_number": config.run_number,
            "spill_number": spill_number,
            "daq_event_type": event_type,
            "daq_data": {"trigger_count": len(events)},
            "recon_events": events,
        }
        return SimulatedSpill(document, truth)

    def _event(
        self, rng: RandomSource, spill_number: int, number: int, physics: bool
    ) -> tuple[dict[str, Any], ParticleTruth]:
        config = self.config
        muon_fraction = 1.0 - config.pion_fraction - config.electron_fraction
        particle = ("mu+", "pi+", "e+")[
            rng.pick((muon_fraction, config.pion_fraction, config.electron_fraction))
        ]
        mass = PDG_MASSES[particle]
        momentum = max(rng.normal(config.momentum, config.momentum_spread), 10.0)
        beta = _beta(momentum, mass)
        mean_loss = config.mom_loss * (self._reference_beta / beta) ** 3
        mom_loss = rng.gamma(config.mom_loss_shape, mean_loss / config.mom_loss_shape)
        tracker_momentum = momentum - mom_loss

        event: dict[str, Any] = {"event_number": number}
        x, y = rng.normal(0.0, _BEAM_SPOT), rng.normal(0.0, _BEAM_SPOT)
        if not rng.chance(config.no_tof_event):
            event["tof_event"] = self._tof_event(rng, beta, x, y)
        if not rng.chance(config.no_scifi_event) and tracker_momentum > 0.0:
            event["scifi_event"] = self._scifi_event(rng, particle, tracker_momentum, x, y)
        truth = ParticleTruth(
            run_number=config.run_number,
            spill_number=spill_number,
            event_number=number,
            particle=particle,
            physics_spill=physics,
            momentum=momentum,
            mom_loss=mom_loss,
        )
        return event, truth

    def _tof_event(self, rng: RandomSource, beta: float, x: float, y: float) -> dict[str, Any]:
        sigma = self.config.tof_resolution
        t0 = _TRIGGER_DELAY + rng.uniform(0.0, 5.0)
        t1 = t0 + _TOF01_PATH / (beta * SPEED_OF_LIGHT)
        t2 = t1 + _TOF12_PATH / (beta * SPEED_OF_LIGHT)
        return {
            "tof0": self._space_points(rng, 0, t0, x, y, sigma),
            "tof1": self._space_points(rng, 1, t1, x, y, sigma),
            "tof2": self._space_points(rng, 2, t2, x, y, sigma),
        }

    def _space_points(
        self, rng: RandomSource, station: int, time: float, x: float, y: float, sigma: float
    ) -> list[dict[str, Any]]:
        config = self.config
        slabs, width = _TOF_SLABS[station]

        def slab(position: float) -> int:
            return min(max(int(math.floor(position / width + slabs / 2)), 0), slabs - 1)

        def point(t: float, slab_x: int, slab_y: int) -> dict[str, Any]:
            return {"time": round(t, 4), "station": station, "slab_x": slab_x, "slab_y": slab_y}

        outcome = rng.pick(
            (config.tof_no_point, config.tof_two_points,
             1.0 - config.tof_no_point - config.tof_two_points)
        )
        if outcome == 0:
            return []
        points = [point(time + rng.normal(0.0, sigma), slab(x), slab(y))]
        if outcome == 1:
            # A second hit: a neighbouring slab lit by a delta ray or an accidental.
            points.append(point(time + rng.uniform(-5.0, 5.0), (slab(x) + 1) % slabs, slab(y)))
        return points

    def _scifi_event(
        self, rng: RandomSource, particle: str, momentum: float, x: float, y: float
    ) -> dict[str, Any]:
        config = self.config
        tracks: list[dict[str, Any]] = []
        pr_tracks: list[dict[str, Any]] = []
        if rng.chance(config.empty_scifi_event):
            return {"tracks": tracks, "pr_tracks": pr_tracks}

        stations = [5, 4, 3, 2, 1]
        if rng.chance(config.station_miss):
            stations.pop(rng.pick([1.0] * len(stations)))
        measured = momentum + rng.normal(0.0, config.tracker_resolution)
        self._add_track(rng, particle, 0, stations, measured, x, y, tracks, pr_tracks)
        if rng.chance(config.fit_failure):
            tracks.clear()
        if rng.chance(config.ghost_track):
            ghost = rng.uniform(0.3, 1.5) * momentum
            self._add_track(rng, particle, 0, [5, 4, 3, 2, 1], ghost,
                            rng.normal(0.0, _BEAM_SPOT), rng.normal(0.0, _BEAM_SPOT),
                            tracks, pr_tracks)
        if rng.chance(config.downstream_track):
            downstream = momentum - rng.gamma(
                _ABSORBER_LOSS_SHAPE, config.absorber_loss / _ABSORBER_LOSS_SHAPE)
            if downstream > 0.0:
                downstream += rng.normal(0.0, config.tracker_resolution)
                self._add_track(rng, particle, 1, [1, 2, 3, 4, 5], downstream, x, y,
                                tracks, pr_tracks)
        return {"tracks": tracks, "pr_tracks": pr_tracks}

    def _add_track(
        self,
        rng: RandomSource,
        particle: str,
        tracker: int,
        stations: list[int],
        momentum: float,
        x: float,
        y: float,
        tracks: list[dict[str, Any]],
        pr_tracks: list[dict[str, Any]],
    ) -> None:
        """Appends a fitted track and its pattern-recognition track, crossing the given
        stations with the given momentum at the first plane it meets."""
        slope_x = rng.normal(0.0, _BEAM_DIVERGENCE)
        slope_y = rng.normal(0.0, _BEAM_DIVERGENCE)
        norm = math.sqrt(1.0 + slope_x * slope_x + slope_y * slope_y)
        z_first = _TRACKER_Z[tracker][stations[0]]
        points: list[dict[str, Any]] = []
        space_points: list[dict[str, float]] = []
        p = momentum
        for station in stations:
            z_station = _TRACKER_Z[tracker][station]
            for plane in (0, 1, 2):
                z = z_station + plane * _PLANE_PITCH
                position = {
                    "x": round(x + slope_x * (z - z_first), 2),
                    "y": round(y + slope_y * (z - z_first), 2),
                    "z": round(z, 2),
                }
                points.append({
                    "tracker": tracker,
                    "station": station,
                    "plane": plane,
                    "position": position,
                    "momentum": {
                        "x": round(p * slope_x / norm, 3),
                        "y": round(p * slope_y / norm, 3),
                        "z": round(p / norm, 3),
                    },
                })
                p -= _FIBRE_LOSS
            space_points.append({
                "x": points[-2]["position"]["x"],
                "y": points[-2]["position"]["y"],
                "z": points[-2]["position"]["z"],
            })
        u = rng.uniform()
        if particle == "e+":
            p_value = u**4  # multiple scattering that the muon hypothesis does not describe
        elif rng.chance(self.config.bad_fit):
            p_value = u**8
        else:
            p_value = u
        tracks.append({"tracker": tracker, "p_value": round(p_value, 6), "charge": 1,
                       "points": points})
        pr_tracks.append({"tracker": tracker, "space_points": space_points})
