"""Physical constants and the fixed names that the selection module uses.

The module's own names and defaults come from the compiled module itself, on first
use, so that a cut added there reaches every table and importing this stays quick:

- ``MODULE_CUT_NAMES``: the names of the results the module appends to each event it
  judges, in its order;
- ``DEFAULT_GOOD_PARTICLE``: the summary cut's list when the datacards give no
  "Misc_cuts" section;
- ``MUON_MASS``: the muon mass in MeV/c^2 as the tracker cuts use it (a momentum
  divided by it is the beta*gamma of a muon of that momentum).
"""

from __future__ import annotations

import functools
from typing import Any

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

#: The name of the summary result, which the module appends last to every event it judges.
SUMMARY_CUT = "good_particle"

#: The most events one simulated spill may hold: a spill is made, and written, whole in
#: memory, which takes about 20 kB per event as Python objects (some 200 MB at this
#: size, and about as much again as ROOT objects for a ROOT file).
MAX_EVENTS_PER_SPILL = 10_000

#: The longest line of a JSON-lines input that a run reads, in bytes (line end not
#: counted); a longer line is a bad record, found without reading it whole. A spill
#: document takes about 3 kB of text per event, so this is a spill of some 85,000
#: events, far beyond any real spill and eight times the largest the simulator makes;
#: the native run takes about 18 kB of memory per event (under 6 times the text) for
#: the spill in hand, some 1.5 GB for a line of this size.
DEFAULT_MAX_LINE_SIZE = 256 << 20

#: The most threads that one native run starts: far beyond the cores of any machine
#: (more threads than cores only add memory, one module each), while a count beyond
#: what the system can start is refused before any work.
MAX_THREADS = 1024


@functools.cache
def module_defaults() -> dict[str, Any]:
    """The compiled module's defaults: "recon_cuts" with each section as the module
    reads it when absent (float32 values widened), "muon_mass", "light_flight_time"."""
    from reconcuts import _engine

    return _engine.module_defaults()


@functools.cache
def _module_cut_names() -> tuple[str, ...]:
    from reconcuts import _engine

    return tuple(_engine.module_cut_names())


def __getattr__(name: str) -> Any:
    if name == "MODULE_CUT_NAMES":
        return _module_cut_names()
    if name == "DEFAULT_GOOD_PARTICLE":
        return tuple(module_defaults()["recon_cuts"]["Misc_cuts"]["good_particle"])
    if name == "MUON_MASS":
        return module_defaults()["muon_mass"]
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
