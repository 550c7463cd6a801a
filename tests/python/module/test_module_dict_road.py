"""process(dict) reads a dict of plain objects straight into the spill, without
json.dumps; every other dict still goes through the text that json.dumps writes.

Behaviours covered:
- over the project's spills (the tests' spill, the bundled sample, the command's
  fixtures), a dict and the text json.dumps makes of it give byte for byte the same
  processed spill;
- for hostile dicts (wrong types for every kind of member, numbers beyond int, 64 bits
  and double, NaN and infinities, subclasses of dict, list, str, int and float, tuples,
  keys that are not str, lone surrogates, zero bytes, cycles, shared parts, nesting
  near and beyond the parser's limit, objects json cannot write) the spill, or the
  error recorded in it, is exactly what the road through json.dumps gives, and the
  dict handed in is unchanged and keeps its reference count;
- the road through json.dumps is taken whenever the walk cannot know what json.dumps
  would write: a json.dumps that is not Python's own, or too little room to recurse.
"""

import collections
import enum
import gzip
import json
import sys
from pathlib import Path

import pytest
from conftest import nested_lists, with_member

REAL_DUMPS = json.dumps
FIXTURE_INPUTS = Path(__file__).resolve().parents[1] / "host" / "fixtures" / "run" / "inputs"


def dumps_called_from_here(obj):
    """json.dumps itself, reached through a function of this file: the module cannot
    tell what it writes without calling it, so it takes the road through the text."""
    return REAL_DUMPS(obj)


@pytest.fixture
def through_dumps(monkeypatch):
    """through_dumps(call): runs `call` with json.dumps replaced by the same function
    called from here, forcing the road through json.dumps and its text."""

    def run(call):
        with monkeypatch.context() as patch:
            patch.setattr(json, "dumps", dumps_called_from_here)
            return call()

    return run


@pytest.fixture
def text_of(ROOT):
    """text_of(proxy): the spill document of a result, as the JSON text it writes."""
    return lambda proxy: str(ROOT.VORN.DataToJsonText(proxy))


def jsonl_documents(path):
    """The JSON documents of a JSON-lines file, up to where a cut-short file ends;
    lines that are not JSON left out."""
    opener = gzip.open if path.suffix == ".gz" else open
    documents = []
    with opener(path, "rt", encoding="utf-8", errors="surrogateescape") as lines:
        try:
            for line in lines:
                try:
                    documents.append(json.loads(line))
                except ValueError:
                    continue
        except EOFError:
            pass
    return documents


def project_spills():
    """(id, spill dict) for every spill of the project's JSON-lines fixtures."""
    from reconcuts import sample_path

    from conftest import make_spill

    spills = [("tests' spill", make_spill())]
    sources = [sample_path()] + sorted(FIXTURE_INPUTS.glob("*.jsonl*"))
    for source in sources:
        for number, spill in enumerate(jsonl_documents(source)):
            if isinstance(spill, dict):
                spills.append((f"{source.name} line {number + 1}", spill))
    return spills


def test_project_spills_give_the_spill_of_their_dumps_text(mapper, text_of, through_dumps):
    spills = project_spills()
    assert len(spills) > 40
    for name, spill in spills:
        text = REAL_DUMPS(spill)
        from_dict = text_of(mapper.process(spill))
        assert from_dict == text_of(mapper.process(text)), name
        assert from_dict == through_dumps(lambda: text_of(mapper.process(spill))), name
        assert REAL_DUMPS(spill) == text, f"{name}: the dict was changed"


class Station(enum.IntEnum):
    TOF1 = 1


class Text(str):
    pass


class Real(float):
    pass


def with_cycle(spill):
    loop = []
    loop.append(loop)
    spill["daq_data"]["loop"] = loop
    return spill


def events_holding_the_spill(spill):
    spill["recon_events"] = [spill]
    return spill


def shared_points(spill):
    point = spill["recon_events"][0]["tof_event"]["tof0"][0]
    spill["recon_events"][0]["tof_event"]["tof1"] = [point, point]
    return spill


TOF0_TIME = ["recon_events", 0, "tof_event", "tof0", 0, "time"]
TOF0_STATION = ["recon_events", 0, "tof_event", "tof0", 0, "station"]
TRACK = ["recon_events", 0, "scifi_event", "tracks", 0]
EVENT_NUMBER = ["recon_events", 1, "event_number"]

#: (id, change(spill) -> the dict to process)
HOSTILE = [
    ("unchanged", lambda spill: spill),
    ("True for an int", with_member(["run_number"], True)),
    ("text for an int", with_member(["run_number"], "7")),
    ("whole float for an int", with_member(EVENT_NUMBER, 3.0)),
    ("negative zero for an int", with_member(EVENT_NUMBER, -0.0)),
    ("fraction for an int", with_member(EVENT_NUMBER, 3.5)),
    ("whole float beyond int", with_member(EVENT_NUMBER, -1e10)),
    ("int beyond int", with_member(["spill_number"], 2**31)),
    ("int beyond 63 bits", with_member(["spill_number"], 2**63)),
    ("int beyond 64 bits", with_member(["spill_number"], 2**64 + 1)),
    ("int of 100 digits for a time", with_member(TOF0_TIME, 10**100)),
    ("int for a time", with_member(TOF0_TIME, 1021)),
    ("NaN for a time", with_member(TOF0_TIME, float("nan"))),
    ("infinity for a p-value", with_member(TRACK + ["p_value"], float("inf"))),
    ("-infinity no record has", with_member(["daq_data", "note"], float("-inf"))),
    ("int beyond 64 bits no record has", with_member(["daq_data", "note"], -(2**70))),
    ("None for a required int", with_member(["run_number"], None)),
    ("None for the optional parts",
     lambda spill: with_member(["daq_data"], None)(with_member(["recon_events", 0, "tof_event"], None)(spill))),
    ("None for an event", with_member(["recon_events", 1], None)),
    ("tuple for a list", with_member(["recon_events", 0, "tof_event", "tof1"],
                            ({"time": 1049.75, "station": 1},))),
    ("OrderedDict for a record", with_member(["daq_data"], collections.OrderedDict(trigger_count=3))),
    ("str subclass for the event type", with_member(["daq_event_type"], Text("physics_event"))),
    ("IntEnum for a station", with_member(TOF0_STATION, Station.TOF1)),
    ("float subclass for a time", with_member(TOF0_TIME, Real(1021.25))),
    ("int key no record has", with_member(["daq_data"], {"trigger_count": 2, 5: "five"})),
    ("str subclass key", with_member(["daq_data"], {Text("trigger_count"): 2})),
    ("lone surrogate in the event type", with_member(["daq_event_type"], "physics\udc00")),
    ("lone surrogate in an error", with_member(["errors"], {"M": ["\ud800"]})),
    ("lone surrogate no record has", with_member(["daq_data", "note"], "\udfff")),
    ("lone surrogate in a key", with_member(["daq_data", "\udc80"], 1)),
    ("zero byte and text outside ASCII",
     with_member(["errors"], {"Überwachung": ["a\0b", "τ 𝜏 ±5 ns"], "M": []})),
    ("errors as a list", with_member(["errors"], ["lost"])),
    ("error list holding a number", with_member(["errors"], {"M": [5]})),
    ("bytes no record has", with_member(["daq_data", "note"], b"bytes")),
    ("object no record has", with_member(["daq_data", "owner"], object())),
    ("set for an error list", with_member(["errors"], {"M": {"a set"}})),
    ("cycle no record has", with_cycle),
    ("events holding the spill", events_holding_the_spill),
    ("the same point twice", shared_points),
    ("nesting the parser takes", with_member(["daq_data", "deep"], nested_lists(200))),
    ("nesting near the parser's limit", with_member(["daq_data", "deep"], nested_lists(250))),
    ("nesting beyond the parser's limit", with_member(["daq_data", "deep"], nested_lists(300))),
    ("members no record has at every level",
     lambda spill: with_member(["x"], {"y": [1, 2.5, None, True, "z"]})(
         with_member(["recon_events", 0, "x"], [])(with_member(TRACK + ["points", 0, "momentum", "w"], 4.0)(spill)))),
    ("an empty dict", lambda spill: {}),
]


@pytest.mark.parametrize("change", [case[1] for case in HOSTILE],
                         ids=[case[0] for case in HOSTILE])
def test_hostile_dict_gives_what_the_road_through_dumps_gives(
        change, spill, mapper, text_of, through_dumps):
    given = change(spill)
    count = sys.getrefcount(given)

    straight = text_of(mapper.process(given))

    assert sys.exc_info() == (None, None, None)
    assert sys.getrefcount(given) == count
    assert straight == through_dumps(lambda: text_of(mapper.process(given)))


DUMPS_FAILED = "PyDictStringConverter::_convert: Failed to extract string from dumps output"


def test_where_json_dumps_has_no_room_to_recurse_process_records_its_failure(
        spill, mapper, recorded_errors):
    def at_depth(depth, call):
        return at_depth(depth - 1, call) if depth > 0 else call()

    def dumps_fails():
        try:
            REAL_DUMPS(spill)
        except RecursionError:
            return True
        return False

    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(150)
    checked = 0
    try:
        for depth in range(100, 150):
            try:
                fails = at_depth(depth, dumps_fails)
                errors = at_depth(depth, lambda: recorded_errors(mapper.process(spill)))
            except Exception:  # no room left for the test itself, or for the proxy
                break
            if fails:
                assert errors == [DUMPS_FAILED], depth
                checked += 1
    finally:
        sys.setrecursionlimit(limit)
    assert checked > 0
    assert recorded_errors(mapper.process(spill)) == []
