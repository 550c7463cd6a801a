"""The results of one cut over many events, as NumPy arrays."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np


@dataclass(frozen=True)
class CutColumn:
    """One cut's values and verdicts, one entry per event of a :class:`CutTable`."""

    name: str
    values: np.ndarray  #: float32, the tested value; 0 where the event was not judged
    passed: np.ndarray  #: bool, the verdict; False where the event was not judged
    judged: np.ndarray  #: bool, whether the event holds a result of this cut
