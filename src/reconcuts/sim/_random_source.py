"""A random number source whose sequences stay the same across Python versions."""

from __future__ import annotations

import math
import random
from typing import Sequence


class RandomSource:
    """Uniform, normal and gamma variates built only on ``random.Random.random``.

    Python guarantees that ``random()`` gives the same sequence for the same seed in
    every version, but not the other methods of ``random.Random``; building the
    distributions here keeps simulated files identical wherever they are made.
    """

    def __init__(self, seed: str) -> None:
        """A source seeded from the text ``seed``."""
        self._rng = random.Random(seed)

    def uniform(self, low: float = 0.0, high: float = 1.0) -> float:
        """A number drawn uniformly from [low, high)."""
        return low + (high - low) * self._rng.random()

    def chance(self, probability: float) -> bool:
        """True with the given probability."""
        return self._rng.random() < probability

    def normal(self, mean: float = 0.0, sigma: float = 1.0) -> float:
        """A normal variate (Box-Muller; one draw per call keeps the stream simple)."""
        u1 = 1.0 - self._rng.random()  # in (0, 1], so the logarithm is finite
        u2 = self._rng.random()
        return mean + sigma * math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * u2)

    def gamma(self, shape: float, scale: float) -> float:
        """A gamma variate with mean shape*scale (Marsaglia and Tsang; shape >= 1)."""
        d = shape - 1.0 / 3.0
        c = 1.0 / math.sqrt(9.0 * d)
        while True:
            x = self.normal()
            v = (1.0 + c * x) ** 3
            if v <= 0.0:
                continue
            u = 1.0 - self._rng.random()
            if math.log(u) < 0.5 * x * x + d - d * v + d * math.log(v):
                return d * v * scale

    def pick(self, weights: Sequence[float]) -> int:
        """An index drawn with probability proportional to its weight."""
        target = self._rng.random() * sum(weights)
        for index, weight in enumerate(weights):
            target -= weight
            if target < 0.0:
                return index
        return len(weights) - 1
