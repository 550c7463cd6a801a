"""The cut thresholds that a datacards document gives the selection module."""

from __future__ import annotations

import json
import math
import struct
from dataclasses import dataclass, fields
from typing import Any, Mapping

from reconcuts.constants import DEFAULT_GOOD_PARTICLE

_FLOAT_MAX = 3.4028234663852886e38

#: Tracker thresholds and their values when the "Tracker_cuts" section is absent.
TRACKER_DEFAULTS: dict[str, float] = {
    "min_p_value": 0.02,
    "TKU_min_mom": 130.0,
    "TKU_max_mom": 150.0,
    "TKD_min_mom": 50.0,
    "TKD_max_mom": 100.0,
    "min_mom_loss": 5.0,
    "max_mom_loss": 43.4,
    "mom_correction": 0.0,
    "min_mass": 99.0,
    "max_mass": 110.0,
}


def _as_float32(value: Any, where: str) -> float:
    """A JSON value converted as the module converts it: to the nearest float32."""
    if value is None:
        return 0.0
    if isinstance(value, bool):
        return 1.0 if value else 0.0
    if not isinstance(value, (int, float)):
        raise ValueError(f"datacards: {where} should be a number, found {type(value).__name__}")
    if not math.isfinite(value) or abs(value) > _FLOAT_MAX * (1 + 2**-25):
        return math.copysign(math.inf, value) if not math.isnan(value) else math.nan
    return struct.unpack("f", struct.pack("f", value))[0]


def _shortest_decimal(value: float) -> float:
    """The number with the fewest significant digits that converts to the same float32
    as `value` (itself a float32 widened to double)."""
    if not math.isfinite(value):
        return value
    for digits in range(1, 10):
        candidate = float(f"{value:.{digits}g}")
        if _as_float32(candidate, "") == value:
            return candidate
    return value


def _as_cut_name(value: Any, where: str) -> str:
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return ""
    if isinstance(value, int):
        return str(value)
    raise ValueError(f"datacards: {where} should be a cut name, found {type(value).__name__}")


@dataclass(frozen=True)
class CutSettings:
    """Thresholds of every cut, read from datacards by the rules the module follows.

    A missing section gives that cut set's defaults; a key missing from a present
    section reads as 0, as it does in the module. Values are float32, as stored there.
    """

    dt_min: float = -_FLOAT_MAX  #: lowest passing TOF1 - TOF0 time difference [ns]
    dt_max: float = _FLOAT_MAX  #: highest passing time difference [ns]
    min_p_value: float = _as_float32(TRACKER_DEFAULTS["min_p_value"], "")
    TKU_min_mom: float = TRACKER_DEFAULTS["TKU_min_mom"]  #: [MeV/c]
    TKU_max_mom: float = TRACKER_DEFAULTS["TKU_max_mom"]  #: [MeV/c]
    TKD_min_mom: float = TRACKER_DEFAULTS["TKD_min_mom"]  #: [MeV/c]
    TKD_max_mom: float = TRACKER_DEFAULTS["TKD_max_mom"]  #: [MeV/c]
    min_mom_loss: float = TRACKER_DEFAULTS["min_mom_loss"]  #: [MeV/c]
    max_mom_loss: float = _as_float32(TRACKER_DEFAULTS["max_mom_loss"], "")  #: [MeV/c]
    mom_correction: float = TRACKER_DEFAULTS["mom_correction"]  #: [MeV/c]
    min_mass: float = TRACKER_DEFAULTS["min_mass"]  #: [MeV/c^2]
    max_mass: float = TRACKER_DEFAULTS["max_mass"]  #: [MeV/c^2]
    #: Names of the results that "good_particle" requires, in the order it tests them.
    good_particle: tuple[str, ...] = DEFAULT_GOOD_PARTICLE

    @classmethod
    def from_datacards(cls, document: Any) -> CutSettings:
        """Settings of a parsed datacards document; ValueError when the module would
        refuse it (no "recon_cuts" object, a "Misc_cuts" without a "good_particle" list)."""
        if not isinstance(document, Mapping):
            raise ValueError("datacards: the document should be a JSON object")
        recon_cuts = document.get("recon_cuts")
        if not isinstance(recon_cuts, Mapping):
            raise ValueError('datacards: "recon_cuts" should be an object')
        values: dict[str, Any] = {}

        # A section that is not an object is treated by the module like a missing one.
        tof = recon_cuts.get("TOF_cuts")
        if isinstance(tof, Mapping):
            for key in ("dt_min", "dt_max"):
                values[key] = _as_float32(tof.get(key), f"TOF_cuts.{key}")

        tracker = recon_cuts.get("Tracker_cuts")
        if isinstance(tracker, Mapping):
            for key in TRACKER_DEFAULTS:
                values[key] = _as_float32(tracker.get(key), f"Tracker_cuts.{key}")

        misc = recon_cuts.get("Misc_cuts")
        if isinstance(misc, Mapping):
            names = misc.get("good_particle")
            if not isinstance(names, list):
                raise ValueError('datacards: "Misc_cuts" needs a "good_particle" array')
            values["good_particle"] = tuple(
                _as_cut_name(name, f"Misc_cuts.good_particle[{i}]") for i, name in enumerate(names)
            )
        return cls(**values)

    @classmethod
    def from_text(cls, text: str) -> CutSettings:
        """Settings of datacards text; ValueError for text that is not JSON."""
        try:
            document = json.loads(text)
        except json.JSONDecodeError as error:
            raise ValueError(f"datacards: not valid JSON: {error}") from None
        return cls.from_datacards(document)

    def as_datacards(self) -> dict[str, Any]:
        """The thresholds as the module holds them, as a datacards document that gives
        the same thresholds: every section spelt out, each number the shortest
        decimal that converts to the module's float32 value (infinities and NaN as
        Python's json writes them)."""
        tracker = {key: _shortest_decimal(getattr(self, key)) for key in TRACKER_DEFAULTS}
        return {"recon_cuts": {
            "TOF_cuts": {"dt_min": _shortest_decimal(self.dt_min),
                         "dt_max": _shortest_decimal(self.dt_max)},
            "Tracker_cuts": tracker,
            "Misc_cuts": {"good_particle": list(self.good_particle)},
        }}

    def as_dict(self) -> dict[str, Any]:
        """Every threshold by its datacards key, and the "good_particle" list."""
        out = {f.name: getattr(self, f.name) for f in fields(self)}
        out["good_particle"] = list(self.good_particle)
        return out
