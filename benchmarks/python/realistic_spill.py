"""Realistic spills for the Python benchmarks, as the dicts of the spill document.

An event holds what the detector writes for a beam muon: one space point at TOF0 and
one at TOF1, one fitted track with a point on every plane of both trackers (5
stations of 3 planes, 30 points with position and momentum), and one
pattern-recognition track of 5 hits in each tracker. A few events in a hundred
differ (a second TOF0 point, no TOF1 point, a second track, a single
pattern-recognition track) so that every cut both passes and fails somewhere in a
spill. The numbers come from a seeded generator: the same arguments give the same
spill.
"""

import json
import math
import random

#: The datacards of every Python benchmark: the thresholds of the C++ benchmarks, and
#: the summary cut's default list spelt out.
DATACARDS = {
    "recon_cuts": {
        "TOF_cuts": {"dt_min": 27.0, "dt_max": 35.0},
        "Tracker_cuts": {
            "min_p_value": 0.02, "TKU_min_mom": 130.0, "TKU_max_mom": 150.0,
            "TKD_min_mom": 50.0, "TKD_max_mom": 100.0, "min_mom_loss": 5.0,
            "max_mom_loss": 43.4, "mom_correction": 0.0, "min_mass": 99.0,
            "max_mass": 110.0,
        },
        "Misc_cuts": {
            "good_particle": ["TOF0", "TOF1", "TOFDT", "Single_track", "TKU_hits",
                              "TKU_mom_cut", "Mom_loss_cut", "Mass_cut", "Track_p_value"],
        },
    }
}

DATACARDS_TEXT = json.dumps(DATACARDS)


def _vector(x, y, z):
    return {"x": x, "y": y, "z": z}


def _tof_point(time, station, slab_x, slab_y):
    return {"time": time, "station": station, "slab_x": slab_x, "slab_y": slab_y}


def _track(rng, p_upstream, p_downstream):
    points = []
    for tracker, p in ((0, p_upstream), (1, p_downstream)):
        for station in range(1, 6):
            for plane in range(3):
                px = rng.gauss(0.0, 2.0)
                py = rng.gauss(0.0, 2.0)
                pz = math.sqrt(p * p - px * px - py * py)
                position = _vector(rng.gauss(0.0, 20.0), rng.gauss(0.0, 20.0),
                                   350.0 * station + 0.65 * plane + rng.gauss(0.0, 0.1))
                points.append({"tracker": tracker, "station": station, "plane": plane,
                               "position": position, "momentum": _vector(px, py, pz)})
    return {"tracker": 0, "p_value": rng.random(), "charge": 1, "points": points}


def _pr_track(rng, tracker, hits):
    return {"tracker": tracker,
            "space_points": [_vector(rng.gauss(0.0, 20.0), rng.gauss(0.0, 20.0),
                                     350.0 * station) for station in range(1, hits + 1)]}


def make_event(rng, event_number):
    """One event of the spill document."""
    t0 = 1000.0 + rng.random()
    tof0 = [_tof_point(t0, 0, rng.randrange(10), rng.randrange(10))]
    tof1 = [_tof_point(t0 + rng.uniform(26.0, 36.0), 1, rng.randrange(7), rng.randrange(7))]
    odd = rng.random()
    if odd < 0.03:
        tof0.append(_tof_point(t0 + 2.5, 0, rng.randrange(10), rng.randrange(10)))
    elif odd < 0.06:
        tof1 = []

    p_upstream = rng.uniform(120.0, 160.0)
    p_downstream = p_upstream - rng.uniform(35.0, 85.0)
    tracks = [_track(rng, p_upstream, p_downstream)]
    pr_tracks = [_pr_track(rng, 0, 5), _pr_track(rng, 1, 5)]
    odd = rng.random()
    if odd < 0.03:
        tracks.append(_track(rng, p_upstream, p_downstream))
    elif odd < 0.10:
        pr_tracks = [_pr_track(rng, rng.randrange(2), rng.choice((4, 5, 5, 5)))]

    return {
        "event_number": event_number,
        "tof_event": {"tof0": tof0, "tof1": tof1, "tof2": []},
        "scifi_event": {"tracks": tracks, "pr_tracks": pr_tracks},
    }


def make_spill(events, seed=20240611, spill_number=1):
    """A physics spill of `events` events, as a dict of the spill document."""
    rng = random.Random(seed)
    return {
        "run_number": 10712,
        "spill_number": spill_number,
        "daq_event_type": "physics_event",
        "daq_data": {"trigger_count": events},
        "recon_events": [make_event(rng, number) for number in range(events)],
    }
