#!/usr/bin/env python3
"""The selection as a physicist would write it without our tool: the JSON-lines file
read into columns by ``awkward.from_json`` with a schema, then the TOF window, the
tracker momentum windows, the momentum-loss window and the mass window in NumPy.

    .venv/bin/python benchmarks/python/columnar_peer.py spills.jsonl [--datacards FILE]

Prints one line of JSON: the seconds of reading and selecting (the interpreter's start
and the imports not counted), the events of physics spills (those a cut flow counts),
and for each cut it implements the events judged and passed, counted as the module
counts them (a missing TOF or tracker event is not judged by that detector's cuts).
The arithmetic is in float64, like the module's, so the counts are the module's.
"""

from __future__ import annotations

import argparse
import json
import sys
import time
from pathlib import Path

import awkward as ak
import numpy as np

LIGHT_FLIGHT_TIME = 25.48  # ns from TOF0 to TOF1 at the speed of light
MUON_MASS = 105.6583715  # MeV/c^2
FLOAT_MAX = 3.4028234663852886e38  # the TOF window without a TOF_cuts section
TRACKER_DEFAULTS = {
    "TKU_min_mom": 130.0, "TKU_max_mom": 150.0, "TKD_min_mom": 50.0, "TKD_max_mom": 100.0,
    "min_mom_loss": 5.0, "max_mom_loss": 43.4, "mom_correction": 0.0,
    "min_mass": 99.0, "max_mass": 110.0,
}
#: The cuts this selection implements, by the module's names.
CUTS = ("TOF0", "TOF1", "TOFDT", "TKU_mom_cut", "TKD_mom_cut", "Mom_loss_cut", "Mass_cut")

_VECTOR = {"type": "object", "properties": {axis: {"type": "number"} for axis in "xyz"}}
_TOF_POINTS = {"type": "array", "items": {"type": "object",
                                          "properties": {"time": {"type": "number"}}}}
_TRACK_POINT = {"type": "object", "properties": {
    "tracker": {"type": "integer"}, "station": {"type": "integer"},
    "plane": {"type": "integer"}, "momentum": _VECTOR}}
#: Only what the cuts read; awkward skips everything else of the documents.
SCHEMA = {"type": "object", "properties": {
    "daq_event_type": {"type": "string"},
    "daq_data": {"type": ["object", "null"],
                 "properties": {"trigger_count": {"type": "integer"}}},
    "recon_events": {"type": "array", "items": {"type": ["object", "null"], "properties": {
        "tof_event": {"type": ["object", "null"],
                      "properties": {"tof0": _TOF_POINTS, "tof1": _TOF_POINTS}},
        "scifi_event": {"type": ["object", "null"], "properties": {
            "tracks": {"type": "array", "items": {"type": "object", "properties": {
                "points": {"type": "array", "items": _TRACK_POINT}}}}}},
    }}},
}}


def thresholds(datacards: dict) -> dict[str, float]:
    """The windows of the datacards' "recon_cuts", with the module's defaults for a
    missing Tracker_cuts section and an open TOF window for a missing TOF_cuts one."""
    recon_cuts = datacards.get("recon_cuts", {})
    tof = recon_cuts.get("TOF_cuts")
    out = ({"dt_min": -FLOAT_MAX, "dt_max": FLOAT_MAX} if tof is None
           else {"dt_min": tof.get("dt_min", 0.0), "dt_max": tof.get("dt_max", 0.0)})
    tracker = recon_cuts.get("Tracker_cuts")
    out.update(TRACKER_DEFAULTS if tracker is None
               else {key: tracker.get(key, 0.0) for key in TRACKER_DEFAULTS})
    return {key: float(value) for key, value in out.items()}


def _reference_momentum(points: ak.Array, tracker: int, low: float, high: float):
    """Per event: whether a point of the tracker at station 5, plane 2 lies in the
    window, and the |p| of the last such point (0 when there is none)."""
    at = points[(points.tracker == tracker) & (points.station == 5) & (points.plane == 2)]
    magnitude = np.sqrt(at.momentum.x ** 2 + at.momentum.y ** 2 + at.momentum.z ** 2)
    in_window = ak.any((magnitude >= low) & (magnitude <= high), axis=1)
    last = ak.fill_none(ak.firsts(magnitude[:, ::-1], axis=1), 0.0)
    return ak.to_numpy(in_window), ak.to_numpy(last)


def select(spills: ak.Array, c: dict[str, float]) -> dict:
    """{"events", "judged": {cut: n}, "passed": {cut: n}} over the physics spills."""
    physics = (spills.daq_event_type == "physics_event") & ~ak.is_none(spills.daq_data)
    events = ak.flatten(spills.recon_events[physics])
    events = events[~ak.is_none(events)]

    tof = events.tof_event
    has_tof = ak.to_numpy(~ak.is_none(tof))
    n0 = ak.to_numpy(ak.fill_none(ak.num(tof.tof0), 0))
    n1 = ak.to_numpy(ak.fill_none(ak.num(tof.tof1), 0))
    single = has_tof & (n0 == 1) & (n1 == 1)
    t0 = ak.to_numpy(ak.fill_none(ak.firsts(tof.tof0.time), 0.0))
    t1 = ak.to_numpy(ak.fill_none(ak.firsts(tof.tof1.time), 0.0))
    dt = np.where(single, t1 - t0, 0.0)
    dt_passed = single & (c["dt_min"] <= dt) & (dt <= c["dt_max"])

    scifi = events.scifi_event
    has_scifi = ak.to_numpy(~ak.is_none(scifi))
    points = ak.flatten(ak.fill_none(scifi.tracks, [], axis=0).points, axis=2)
    tku_passed, tku = _reference_momentum(points, 0, c["TKU_min_mom"], c["TKU_max_mom"])
    tkd_passed, _ = _reference_momentum(points, 1, c["TKD_min_mom"], c["TKD_max_mom"])

    with np.errstate(divide="ignore", invalid="ignore"):
        beta = np.where(dt != 0.0, LIGHT_FLIGHT_TIME / np.where(dt != 0.0, dt, 1.0), -1.0)
        physical = single & (beta >= 0.0) & (beta <= 1.0)
        beta_gamma = np.where(beta < 1.0, beta / np.sqrt(1.0 - beta * beta), np.inf)
        mass = (tku + c["mom_correction"]) / beta_gamma
    low_bg = (tku + c["min_mom_loss"]) / MUON_MASS
    high_bg = (tku + c["max_mom_loss"]) / MUON_MASS
    loss_passed = physical & (low_bg <= beta_gamma) & (beta_gamma <= high_bg)
    mass_passed = physical & (c["min_mass"] <= mass) & (mass <= c["max_mass"])

    passed = {"TOF0": has_tof & (n0 == 1), "TOF1": has_tof & (n1 == 1), "TOFDT": dt_passed,
              "TKU_mom_cut": tku_passed, "TKD_mom_cut": tkd_passed,
              "Mom_loss_cut": loss_passed, "Mass_cut": mass_passed}
    judged = {name: has_tof if name.startswith("TOF") else has_scifi for name in CUTS}
    return {"events": int(len(events)),
            "judged": {name: int(judged[name].sum()) for name in CUTS},
            "passed": {name: int((judged[name] & passed[name]).sum()) for name in CUTS}}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input", type=Path, help="a .jsonl file of spill documents")
    parser.add_argument("--datacards", type=Path,
                        help="datacards JSON (default: the package's default datacards)")
    args = parser.parse_args()
    if args.datacards is None:
        from reconcuts.io.data_files import default_datacards_path

        args.datacards = default_datacards_path()
    cuts = thresholds(json.loads(args.datacards.read_text(encoding="utf-8")))
    started = time.perf_counter()
    spills = ak.from_json(args.input, line_delimited=True, schema=SCHEMA)
    result = select(spills, cuts)
    result["seconds"] = time.perf_counter() - started
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
