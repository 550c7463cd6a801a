"""What the simulator knows about one event."""

from __future__ import annotations

from dataclasses import dataclass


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
