"""Physical constants and the fixed names that the selection module uses."""

from __future__ import annotations

#: Muon mass in MeV/c^2 as the tracker cuts use it: a momentum divided by it is the
#: beta*gamma of a muon of that momentum.
MUON_MASS = 105.6583715

#: Flight time in ns from TOF0 to TOF1 of a particle moving at the speed of light;
#: beta = LIGHT_FLIGHT_TIME / (t(TOF1) - t(TOF0)).
LIGHT_FLIGHT_TIME = 25.48

#: Speed of light in mm/ns.
SPEED_OF_LIGHT = 299.792458

#: Particle masses in MeV/c^2 (Particle Data Group values).
PDG_MASSES: dict[str, float] = {
    "mu+": 105.6583755,
    "pi+": 139.57039,
    "e+": 0.51099895,
}

#: The DAQ event type of a spill of beam data; other spills are left unjudged.
PHYSICS_EVENT = "physics_event"

#: The class name under which the module records the errors of a spill.
MODULE_ERROR_SOURCE = "MapCppReconCuts"

#: Names of the results that the module appends to each judged event, in its order.
MODULE_CUT_NAMES: tuple[str, ...] = (
    "TOF0",
    "TOF1",
    "TOFDT",
    "Single_track",
    "Track_p_value",
    "TKU_hits",
    "TKD_hits",
    "TKU_mom_cut",
    "TKD_mom_cut",
    "Mom_loss_cut",
    "Mass_cut",
    "good_particle",
)

#: The name of the summary result, which the module appends last to every event it judges.
SUMMARY_CUT = "good_particle"

#: The summary cut's list when the datacards give no "Misc_cuts" section.
DEFAULT_GOOD_PARTICLE: tuple[str, ...] = (
    "TOF0",
    "TOF1",
    "TOFDT",
    "Single_track",
    "TKU_hits",
    "TKU_mom_cut",
    "Mom_loss_cut",
    "Mass_cut",
    "Track_p_value",
)

#: The most events one simulated spill may hold: a spill is made, and written, whole in
#: memory, which takes about 20 kB per event as Python objects (some 200 MB at this
#: size, and about as much again as ROOT objects for a ROOT file).
MAX_EVENTS_PER_SPILL = 10_000
