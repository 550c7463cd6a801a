"""One spill made by the simulator, with the truth of its events."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

from reconcuts.particle_truth import ParticleTruth


@dataclass
class SimulatedSpill:
    """A spill document and the true particle of each of its events."""

    document: dict[str, Any]  #: the spill in the spill document format
    truth: list[ParticleTruth] = field(default_factory=list)
