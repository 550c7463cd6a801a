#!/usr/bin/env python3
"""Memory soak of MapCppReconCuts.process: many calls per input form, resident memory
before and after.

For each form of a spill (dict, str, bytes, "JsonCpp" capsule, VORN::Data proxy, and
two refused inputs) the script warms up, reads the resident set from /proc/self/statm,
runs --calls process() calls, drops every result, and reads it again. It exits with 1
when any form grew the resident set by more than --limit percent.

    .venv/bin/python benchmarks/python/memory_soak.py --calls 100000
"""

import argparse
import gc
import json
import os
import sys
import time
import warnings

from _capsule import JsonCpp

PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")


def resident_mb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE_SIZE / 2**20


def make_spill():
    """A physics spill of two events with time-of-flight and SciFi data."""

    def vector(x, y, z):
        return {"x": x, "y": y, "z": z}

    track = {
        "tracker": 0, "p_value": 0.41, "charge": 1,
        "points": [{"tracker": 0, "station": station, "plane": plane,
                    "position": vector(1.5, -2.0, 100.0 * station + plane),
                    "momentum": vector(8.0, -6.0, 139.0)}
                   for station in range(1, 6) for plane in range(3)],
    }
    muon = {
        "event_number": 0,
        "tof_event": {"tof0": [{"time": 1021.25, "station": 0, "slab_x": 4, "slab_y": 5}],
                      "tof1": [{"time": 1049.75, "station": 1, "slab_x": 3, "slab_y": 3}],
                      "tof2": []},
        "scifi_event": {"tracks": [track],
                        "pr_tracks": [{"tracker": 0, "space_points": [
                            vector(1.0, 2.0, 350.0 * i) for i in range(5)]}]},
    }
    stray = {"event_number": 1,
             "tof_event": {"tof0": [], "tof1": [{"time": 7.5, "station": 1}], "tof2": []}}
    return {"run_number": 10712, "spill_number": 33, "daq_event_type": "physics_event",
            "daq_data": {"trigger_count": 2}, "recon_events": [muon, stray]}


DATACARDS = {"recon_cuts": {"TOF_cuts": {"dt_min": 27.0, "dt_max": 32.5},
                            "Misc_cuts": {"good_particle": ["TOF0", "TOF1", "TOFDT"]}}}


def input_forms(ROOT):
    spill = make_spill()
    text = json.dumps(spill)
    forms = {
        "dict": spill,
        "str": text,
        "bytes": text.encode(),
        "VORN::Data proxy": ROOT.VORN.DataFromJsonText(text),
        "refused int": 5,
        "unserialisable dict": dict(spill, owner=object()),
    }
    try:
        forms["JsonCpp capsule"], forms["_keep"] = JsonCpp(ROOT).capsule(text)
    except RuntimeError as error:
        print(f"JsonCpp capsule: skipped ({error})")
    return forms


def soak(mapper, given, calls):
    """(resident MB after warm-up, resident MB at the end, seconds)"""
    for _ in range(max(calls // 20, 1000)):
        mapper.process(given)
    gc.collect()
    before = resident_mb()
    start = time.perf_counter()
    for _ in range(calls):
        mapper.process(given)
    seconds = time.perf_counter() - start
    gc.collect()
    return before, resident_mb(), seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=100000,
                        help="process() calls per input form (default: %(default)s)")
    parser.add_argument("--limit", type=float, default=5.0,
                        help="allowed growth of the resident set, in percent "
                             "(default: %(default)s)")
    args = parser.parse_args()

    import _MapCppReconCuts
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        import ROOT

    mapper = _MapCppReconCuts.MapCppReconCuts()
    mapper.birth(json.dumps(DATACARDS))
    forms = input_forms(ROOT)
    keep = forms.pop("_keep", None)

    failed = []
    print(f"{'form':<22} {'after warm-up MB':>17} {'at end MB':>10} {'growth':>8} "
          f"{'us/call':>8}")
    for name, given in forms.items():
        before, after, seconds = soak(mapper, given, args.calls)
        growth = 100.0 * (after - before) / before
        print(f"{name:<22} {before:>17.1f} {after:>10.1f} {growth:>7.2f}% "
              f"{1e6 * seconds / args.calls:>8.1f}", flush=True)
        if growth > args.limit:
            failed.append(name)
    del keep

    if failed:
        print(f"resident set grew by more than {args.limit}% for: {', '.join(failed)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
