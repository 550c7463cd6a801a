"""One cut result of one event, as plain Python values."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass(frozen=True)
class CutRecord:
    """A result record: the cut's name, its condition, the verdict, the tested value."""

    name: str
    description: str  #: the condition as text, e.g. "TKU_mom>=130&&TKU_mom<=150"
    passed: bool
    value: float  #: the tested quantity (float32 precision)
