"""The event selection of MapCppReconCuts written in plain Python over spill dicts, the
way a user of the spill document would write it: the baseline that tells what the
native module buys.

`select(spill, recon_cuts)` gives every event of a physics spill the list "cuts" of
result records, {"name", "description", "passed", "value"}, in the module's order.
Arithmetic is in Python floats throughout.
"""

import math

LIGHT_FLIGHT_TIME = 25.48  # ns from TOF0 to TOF1 at the speed of light
MUON_MASS = 105.6583715  # MeV/c^2
FLOAT_MAX = 3.4028234663852886e38  # the TOF window without a TOF_cuts section

TRACKER_DEFAULTS = {
    "min_p_value": 0.02, "TKU_min_mom": 130.0, "TKU_max_mom": 150.0, "TKD_min_mom": 50.0,
    "TKD_max_mom": 100.0, "min_mom_loss": 5.0, "max_mom_loss": 43.4, "mom_correction": 0.0,
    "min_mass": 99.0, "max_mass": 110.0,
}
GOOD_PARTICLE_DEFAULT = ["TOF0", "TOF1", "TOFDT", "Single_track", "TKU_hits", "TKU_mom_cut",
                         "Mom_loss_cut", "Mass_cut", "Track_p_value"]


def _record(name, description, passed, value):
    return {"name": name, "description": description, "passed": passed, "value": value}


def _tof_cuts(tof, dt_min, dt_max):
    tof0, tof1 = tof.get("tof0") or [], tof.get("tof1") or []
    dt_passed, dt = False, 0.0
    if len(tof0) == 1 and len(tof1) == 1:
        dt = tof1[0]["time"] - tof0[0]["time"]
        dt_passed = dt_min <= dt <= dt_max
    return [
        _record("TOF0", "TOF0SpacePoints==1", len(tof0) == 1, float(len(tof0))),
        _record("TOF1", "TOF1SpacePoints==1", len(tof1) == 1, float(len(tof1))),
        _record("TOFDT", f"TOFDT>={dt_min:g} && TOFDT <={dt_max:g}", dt_passed, dt),
    ]


def _reference_momenta(tracks, windows):
    """Per tracker: (last momentum at station 5 plane 2, in its window anywhere, value)."""
    last, passed, in_window = [0.0, 0.0], [False, False], [0.0, 0.0]
    for track in tracks:
        for point in track.get("points") or []:
            tracker = point["tracker"]
            if point["station"] != 5 or point["plane"] != 2 or tracker not in (0, 1):
                continue
            m = point["momentum"]
            last[tracker] = math.sqrt(m["x"] ** 2 + m["y"] ** 2 + m["z"] ** 2)
            low, high = windows[tracker]
            if low <= last[tracker] <= high:
                passed[tracker], in_window[tracker] = True, last[tracker]
    values = [in_window[t] if in_window[t] > 0 else last[t] for t in (0, 1)]
    return last, passed, values


def _tracker_cuts(event, scifi, c):
    tracks = scifi.get("tracks") or []
    single = len(tracks) == 1
    p_value = tracks[0]["p_value"] if single else 0.0

    hits = [-1.0, -1.0]
    pr_tracks = scifi.get("pr_tracks") or []
    if len(pr_tracks) == 1 and pr_tracks[0]["tracker"] in (0, 1):
        hits[pr_tracks[0]["tracker"]] = float(len(pr_tracks[0].get("space_points") or []))

    windows = ((c["TKU_min_mom"], c["TKU_max_mom"]), (c["TKD_min_mom"], c["TKD_max_mom"]))
    last, mom_passed, mom_values = _reference_momenta(tracks, windows)

    low_bg = high_bg = beta_gamma = mass = 0.0
    mom_loss_passed = mass_passed = False
    tof = event.get("tof_event")
    if tof and len(tof.get("tof0") or []) == 1 and len(tof.get("tof1") or []) == 1:
        dt = tof["tof1"][0]["time"] - tof["tof0"][0]["time"]
        beta = LIGHT_FLIGHT_TIME / dt if dt != 0 else -1.0
        if 0.0 <= beta <= 1.0:
            low_bg = (last[0] + c["min_mom_loss"]) / MUON_MASS
            high_bg = (last[0] + c["max_mom_loss"]) / MUON_MASS
            beta_gamma = beta / math.sqrt(1.0 - beta * beta) if beta < 1.0 else math.inf
            mass = (last[0] + c["mom_correction"]) / beta_gamma
            mom_loss_passed = low_bg <= beta_gamma <= high_bg
            mass_passed = c["min_mass"] <= mass <= c["max_mass"]

    hits_text = "pr_tracks==1&&pr_track_hits==5&&tracker=={}"
    return [
        _record("Single_track", "tracks==1", single, float(len(tracks))),
        _record("Track_p_value", f"track_p_value>{c['min_p_value']:g}",
                single and p_value > c["min_p_value"], p_value),
        _record("TKU_hits", hits_text.format(0), hits[0] == 5, hits[0]),
        _record("TKD_hits", hits_text.format(1), hits[1] == 5, hits[1]),
        _record("TKU_mom_cut", f"TKU_mom>={c['TKU_min_mom']:g}&&TKU_mom<={c['TKU_max_mom']:g}",
                mom_passed[0], mom_values[0]),
        _record("TKD_mom_cut", f"TKD_mom>={c['TKD_min_mom']:g}&&TKD_mom<={c['TKD_max_mom']:g}",
                mom_passed[1], mom_values[1]),
        _record("Mom_loss_cut", f"beta_gamma_tof>={low_bg:g}&&beta_gamma_tof<={high_bg:g}",
                mom_loss_passed, beta_gamma),
        _record("Mass_cut", f"mass>={c['min_mass']:g}&&mass<={c['max_mass']:g}", mass_passed,
                mass),
    ]


def _good_particle(cuts, names):
    first = {}
    for cut in cuts:
        first.setdefault(cut["name"], cut)
    passed = all(name in first and first[name]["passed"] for name in names)
    return _record("good_particle", "good_particle==true", passed, 1.0 if passed else 0.0)


def select(spill, recon_cuts):
    """Attaches the cut results to every event of `spill` (a dict of the spill
    document) when it is a physics spill with DAQ data; `recon_cuts` is the datacards'
    object of that name."""
    if not spill.get("daq_data") or spill.get("daq_event_type") != "physics_event":
        return
    tof_section = recon_cuts.get("TOF_cuts")
    if tof_section is None:
        dt_min, dt_max = -FLOAT_MAX, FLOAT_MAX
    else:
        dt_min, dt_max = tof_section.get("dt_min", 0.0), tof_section.get("dt_max", 0.0)
    tracker_section = recon_cuts.get("Tracker_cuts")
    thresholds = (dict(TRACKER_DEFAULTS) if tracker_section is None
                  else {key: tracker_section.get(key, 0.0) for key in TRACKER_DEFAULTS})
    misc_section = recon_cuts.get("Misc_cuts")
    good_particle = (GOOD_PARTICLE_DEFAULT if misc_section is None
                     else misc_section["good_particle"])

    for event in spill.get("recon_events") or []:
        if event is None:
            continue
        cuts = event.setdefault("cuts", [])
        if event.get("tof_event") is not None:
            cuts.extend(_tof_cuts(event["tof_event"], dt_min, dt_max))
        if event.get("scifi_event") is not None:
            cuts.extend(_tracker_cuts(event, event["scifi_event"], thresholds))
        cuts.append(_good_particle(cuts, good_particle))
