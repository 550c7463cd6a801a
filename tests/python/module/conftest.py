"""Fixtures for the tests of the extension module _MapCppReconCuts.

The module and ROOT are imported once per session. A spill is built fresh for every
test as a Python dict; the other input forms (JSON text, a "JsonCpp" capsule, a ROOT
proxy of VORN::Data) are made from it by the fixtures below.
"""

import ctypes
import ctypes.util
import json
import os
import subprocess
import sys
import warnings

import pytest


def _full_datacards():
    """The shipped default datacards with a TOF window and a shorter summary list."""
    from reconcuts import default_datacards_path

    document = json.loads(default_datacards_path().read_text())
    document["recon_cuts"]["TOF_cuts"] = {"dt_min": 27.0, "dt_max": 32.5}
    document["recon_cuts"]["Misc_cuts"]["good_particle"] = [
        "TOF0", "TOF1", "TOFDT", "Single_track", "Track_p_value", "TKU_hits", "TKU_mom_cut",
    ]
    return document


#: Datacards with every section; event 0 of the realistic spill passes all of it.
FULL_DATACARDS = _full_datacards()

#: The error-map key under which the mapper records its errors.
ERROR_SOURCE = "MapCppReconCuts"


def tof_point(time, station, slab_x, slab_y):
    return {"time": time, "station": station, "slab_x": slab_x, "slab_y": slab_y}


def vector(x, y, z):
    return {"x": x, "y": y, "z": z}


def with_member(path, value):
    """A change of a spill: sets the member at `path` to `value`."""

    def change(spill):
        target = spill
        for key in path[:-1]:
            target = target[key]
        target[path[-1]] = value
        return spill

    return change


def nested_lists(depth):
    """A list nested `depth` deep: [[...[]...]]."""
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value


def make_spill():
    """A physics spill of three events: a clean single-muon candidate, an event with two
    TOF0 space points and a track in the downstream tracker, and an event with
    time-of-flight data only; an upstream module has recorded an error in it."""
    muon_track = {
        "tracker": 0,
        "p_value": 0.41,
        "charge": 1,
        "points": [
            {"tracker": 0, "station": station, "plane": plane,
             "position": vector(1.5, -2.0, 100.0 * station + plane),
             "momentum": vector(8.0, -6.0, 139.0)}
            for station in range(1, 6) for plane in range(3)
        ],
    }
    downstream_track = {
        "tracker": 1,
        "p_value": 0.003,
        "charge": -1,
        "points": [{"tracker": 1, "station": 5, "plane": 2,
                    "position": vector(0.0, 0.0, 5000.0),
                    "momentum": vector(1.0, 2.0, 70.0)}],
    }
    return {
        "run_number": 10712,
        "spill_number": 33,
        "daq_event_type": "physics_event",
        "daq_data": {"trigger_count": 3},
        "recon_events": [
            {
                "event_number": 0,
                "tof_event": {
                    "tof0": [tof_point(1021.25, 0, 4, 5)],
                    "tof1": [tof_point(1049.75, 1, 3, 3)],
                    "tof2": [tof_point(1086.5, 2, 5, 4)],
                },
                "scifi_event": {
                    "tracks": [muon_track],
                    "pr_tracks": [{"tracker": 0,
                                   "space_points": [vector(1.0, 2.0, 350.0 * i)
                                                    for i in range(5)]}],
                },
            },
            {
                "event_number": 1,
                "tof_event": {
                    "tof0": [tof_point(2000.0, 0, 1, 1), tof_point(2003.0, 0, 2, 1)],
                    "tof1": [tof_point(2031.0, 1, 1, 2)],
                    "tof2": [],
                },
                "scifi_event": {
                    "tracks": [downstream_track],
                    "pr_tracks": [{"tracker": 1,
                                   "space_points": [vector(0.0, 0.0, 1.0)] * 4}],
                },
            },
            {
                "event_number": 2,
                "tof_event": {"tof0": [tof_point(3000.0, 0, 6, 6)],
                              "tof1": [tof_point(3030.0, 1, 4, 4)], "tof2": []},
            },
        ],
        "errors": {"MapCppTOFReco": ["Détecteur TOF2 : seuil dépassé ✓"]},
    }


@pytest.fixture(scope="session")
def module():
    import _MapCppReconCuts

    return _MapCppReconCuts


@pytest.fixture(scope="session")
def ROOT(module):
    # The event-model dictionary is loaded with the extension module, so ROOT.VORN
    # only resolves after the module has been imported.
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", "\\s*This distribution of ROOT is in alpha",
                                UserWarning)
        import ROOT as root

    assert root.VORN.Data
    return root


@pytest.fixture(scope="session")
def data_layouts(ROOT):
    """C++ classes, declared through ROOT's interpreter, holding a VORN::Data in other
    places than at their start: as the second base after a class with data of its own
    (SecondBase), as a virtual base (VirtualBase), and twice over (TwoPaths)."""
    assert ROOT.gInterpreter.Declare("""
    namespace layouts {
    struct Padding {
      double values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      virtual ~Padding() = default;
    };
    struct SecondBase : Padding, VORN::Data {
      explicit SecondBase(const VORN::Data& data) : VORN::Data(data) {}
    };
    struct VirtualBase : virtual VORN::Data {
      explicit VirtualBase(const VORN::Data& data) : VORN::Data(data) {}
    };
    struct LeftData : VORN::Data {};
    struct RightData : VORN::Data {};
    struct TwoPaths : LeftData, RightData {};
    }
    """)
    return ROOT.layouts


@pytest.fixture(scope="session")
def mapper_type(module, ROOT):
    return module.MapCppReconCuts


@pytest.fixture
def datacards():
    """The full datacards as a dict, free to change."""
    return json.loads(json.dumps(FULL_DATACARDS))


@pytest.fixture
def full_datacards(datacards):
    return json.dumps(datacards)


@pytest.fixture
def mapper(mapper_type, full_datacards):
    """A mapper born with every datacards section."""
    mapper = mapper_type()
    mapper.birth(full_datacards)
    return mapper


@pytest.fixture
def spill():
    return make_spill()


@pytest.fixture
def spill_text(spill):
    return json.dumps(spill)


@pytest.fixture
def spill_proxy(ROOT, spill_text):
    return ROOT.VORN.DataFromJsonText(spill_text)


@pytest.fixture(scope="session")
def jsoncpp(ROOT):
    """ROOT's interpreter with JsonCpp's declarations, for making Json::Value trees."""
    library = ctypes.util.find_library("jsoncpp")
    if library is None:
        pytest.skip("JsonCpp's shared library is not installed")
    ctypes.CDLL(library, mode=ctypes.RTLD_GLOBAL)
    ROOT.gInterpreter.AddIncludePath("/usr/include/jsoncpp")
    if not ROOT.gInterpreter.Declare('#include "json/json.h"'):
        pytest.skip("JsonCpp's headers are not available to ROOT's interpreter")
    return ROOT.Json


@pytest.fixture
def make_capsule(ROOT, jsoncpp):
    """make_capsule(text, name=b"JsonCpp"): a capsule pointing at a Json::Value parsed
    from `text`. The trees and names stay alive until the test ends."""
    capsule_new = ctypes.pythonapi.PyCapsule_New
    capsule_new.restype = ctypes.py_object
    capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    kept = []

    def make(text, name=b"JsonCpp"):
        tree = jsoncpp.Value()
        assert jsoncpp.Reader().parse(text, tree)
        kept.append((tree, name))
        return capsule_new(ctypes.c_void_p(ROOT.addressof(tree)), name, None)

    yield make
    kept.clear()


@pytest.fixture(scope="session")
def as_doc(ROOT):
    """as_doc(proxy): the spill document of a VORN::Data proxy, as a Python dict."""

    def as_doc(proxy):
        return json.loads(str(ROOT.VORN.DataToJsonText(proxy)))

    return as_doc


@pytest.fixture(scope="session")
def recorded_errors():
    """recorded_errors(proxy): the texts recorded under "MapCppReconCuts" in the spill."""

    def recorded_errors(proxy):
        errors = proxy.GetSpill().GetErrors()
        if not errors.count(ERROR_SOURCE):
            return []
        return [str(text) for text in errors[ERROR_SOURCE]]

    return recorded_errors


@pytest.fixture(scope="session")
def empty_spill_doc(ROOT, as_doc):
    """The document of a Data holding a new, empty Spill."""
    data = ROOT.VORN.Data()
    spill = ROOT.VORN.Spill()
    ROOT.SetOwnership(spill, False)  # the Data deletes it
    data.SetSpill(spill)
    return as_doc(data)


@pytest.fixture(scope="session")
def run_python():
    """run_python(code, env=None): runs `code` in a fresh interpreter of this venv and
    returns the finished process, with stdout and stderr as text."""

    def run(code, env=None):
        full_env = dict(os.environ)
        full_env.update(env or {})
        return subprocess.run([sys.executable, "-W", "ignore", "-c", code],
                              capture_output=True, text=True, env=full_env, timeout=120)

    return run
