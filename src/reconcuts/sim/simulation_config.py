"""Parameters of the spill simulator."""

from __future__ import annotations

import math
from dataclasses import dataclass, fields

from reconcuts._constants import MAX_EVENTS_PER_SPILL

#: The range of an int in the spill format (run, spill and event numbers).
INT_RANGE = (-(2**31), 2**31 - 1)


#: The largest magnitude of a momentum, spread, loss or resolution: far beyond any
#: beam, and small enough that no simulated time or momentum overflows to infinity.
MAX_MAGNITUDE = 1e9


@dataclass(frozen=True)
class SimulationConfig:
    """What the simulator makes: how many spills, the beam and the detector response.

    The defaults describe the beamline that the module's default thresholds select:
    muons of 147 MeV/c between TOF0 and TOF1 (a flight time of about 31.4 ns) lose
    about 7 MeV/c before tracker 0, which they reach at about 140 MeV/c, inside the
    window of 130-150 MeV/c, and reconstruct at about 100.5 MeV/c^2 without a
    momentum correction, inside 99-110 MeV/c^2; an absorber leaves them at 50-100
    MeV/c in tracker 1. Momenta are in MeV/c, times in ns, probabilities per event
    unless said otherwise.
    """

    spills: int  #: number of spills
    events_per_spill: int  #: reconstructed events in each spill that holds events
    seed: int  #: the same seed gives the same spills, byte for byte
    run_number: int = 1000
    momentum: float = 147.0  #: central momentum between TOF0 and TOF1 [MeV/c]
    momentum_spread: float = 3.0  #: RMS of the beam momentum [MeV/c]
    mom_loss: float = 7.0  #: mean momentum loss of a muon at `momentum` from TOF1 to tracker 0 [MeV/c]
    mom_loss_shape: float = 100.0  #: gamma shape of the loss; its RMS is mom_loss / sqrt(shape)
    absorber_loss: float = 65.0  #: mean momentum lost in the absorber between tracker 0 and tracker 1 [MeV/c]
    tof_resolution: float = 0.05  #: time resolution of one TOF station [ns]
    tracker_resolution: float = 1.0  #: RMS of the tracker's |p| measurement [MeV/c]
    pion_fraction: float = 0.12  #: pions in the beam
    electron_fraction: float = 0.08  #: electrons (positrons) in the beam
    non_physics_fraction: float = 0.1  #: spills that are start or end of burst or calibration
    no_tof_event: float = 0.01  #: events without TOF data
    no_scifi_event: float = 0.01  #: events without SciFi data
    empty_scifi_event: float = 0.01  #: SciFi data without any track
    tof_no_point: float = 0.02  #: per TOF station: no space point
    tof_two_points: float = 0.02  #: per TOF station: a second space point
    station_miss: float = 0.03  #: a tracker-0 station without a space point (4 hits)
    fit_failure: float = 0.01  #: a pattern-recognition track without a fitted track
    ghost_track: float = 0.01  #: a second, spurious track in tracker 0
    bad_fit: float = 0.03  #: a track whose fit is poor (p-value near 0)
    downstream_track: float = 0.15  #: a track in tracker 1 as well

    def __post_init__(self) -> None:
        if self.spills < 0 or self.events_per_spill < 0:
            raise ValueError("spills and events per spill must not be negative")
        low, high = INT_RANGE
        if not low <= self.run_number <= high:
            raise ValueError(f"run number {self.run_number} is beyond the range of the spill "
                             f"format's int, [{low}, {high}]")
        if self.spills > high:
            raise ValueError(f"{self.spills} spills: spill numbers go up to {high}")
        if self.events_per_spill > MAX_EVENTS_PER_SPILL:
            raise ValueError(f"{self.events_per_spill} events per spill: at most "
                             f"{MAX_EVENTS_PER_SPILL}, since a spill is made whole in memory; "
                             "write more spills instead")
        for field in fields(self):
            value = getattr(self, field.name)
            if isinstance(value, float) and not math.isfinite(value):
                raise ValueError(f"{field.name} must be a finite number, not {value}")
            if isinstance(value, float) and abs(value) > MAX_MAGNITUDE:
                raise ValueError(f"{field.name} {value:g} is beyond {MAX_MAGNITUDE:g}")
        if self.momentum <= 0 or self.momentum_spread < 0 or self.mom_loss <= 0:
            raise ValueError("momentum and momentum loss must be positive")
        if self.absorber_loss < 0:
            raise ValueError("absorber_loss must not be negative")
        if self.mom_loss_shape < 1:
            raise ValueError("mom_loss_shape must be at least 1")
        if self.tof_resolution < 0 or self.tracker_resolution < 0:
            raise ValueError("resolutions must not be negative")
        probabilities = {
            name: getattr(self, name)
            for name in (
                "pion_fraction", "electron_fraction", "non_physics_fraction", "no_tof_event",
                "no_scifi_event", "empty_scifi_event", "tof_no_point", "tof_two_points",
                "station_miss", "fit_failure", "ghost_track", "bad_fit", "downstream_track",
            )
        }
        for name, value in probabilities.items():
            if not 0.0 <= value <= 1.0:
                raise ValueError(f"{name} must lie in [0, 1], got {value}")
        if self.pion_fraction + self.electron_fraction > 1.0:
            raise ValueError("pion and electron fractions add up to more than 1")
        if self.tof_no_point + self.tof_two_points > 1.0:
            raise ValueError("tof_no_point and tof_two_points add up to more than 1")
