"""Inputs that process() cannot turn into a spill, and spills that cannot be read.

Behaviours covered:
- objects of a type that the unwrapper does not accept (numbers, None, lists, tuples,
  bytearray, a capsule under another name, a str that is not valid UTF-8, a plain
  object that merely has a Class_Name attribute), proxies of the five header, footer
  and image records, a null VORN::Data proxy, and proxies of ROOT classes outside the
  event-model table (among them proxies whose Class_Name raises or gives no string)
  each come back as a proxy of an empty spill carrying exactly one recorded error,
  with its exact text;
- no Python exception reaches the caller for any of them, and none is left pending;
- dicts, texts and trees that do not hold a readable spill (an unserialisable value,
  nesting too deep for json or for the parser, wrong member types, a missing member,
  an integer beyond the range of int, a string that is not valid UTF-8, text that is
  no JSON object) come back the same way, with the converter's or the parser's
  message, which names the path of a wrong member;
- a VORN::Data proxy holding a string that is not valid UTF-8 comes back the same way,
  naming the string;
- a json module that cannot be imported, has no callable dumps, or whose dumps gives
  no text (bytes, empty text) is reported with the converter's exact message, and what
  dumps gave back is released;
- the mapper keeps working after any of these.
"""

import json
import sys

import pytest
from conftest import nested_lists, with_member

LAZY_UNWRAP = "PyObjectWrapper::lazy_unwrap: Could not parse PyObject as a valid data type"
DISALLOWED = "DisallowedConverter::convert: Attempt to make disallowed conversion between types"
NOTHING_UNWRAPPED = "PyObjectWrapper::unwrap_pyobject: Failed to do the lazy conversion"
DUMPS_FAILED = "PyDictStringConverter::_convert: Failed to extract string from dumps output"


class WithClassName:
    """Looks like a ROOT proxy to duck typing, but is none."""

    def Class_Name(self):
        return "VORN::Data"


def raising_data(ROOT):
    class RaisingData(ROOT.VORN.Data):
        def Class_Name(self):
            raise RuntimeError("Class_Name refused")

    return RaisingData()


def non_string_named(ROOT):
    class NonStringNamed(ROOT.TNamed):
        def Class_Name(self):
            return 5

    return NonStringNamed("name", "title")


#: (id, builder(ROOT, make_capsule, text), recorded message)
REFUSED = [
    ("int", lambda ROOT, cap, text: 5, LAZY_UNWRAP),
    ("float", lambda ROOT, cap, text: 2.5, LAZY_UNWRAP),
    ("None", lambda ROOT, cap, text: None, LAZY_UNWRAP),
    ("list", lambda ROOT, cap, text: [json.loads(text)], LAZY_UNWRAP),
    ("tuple", lambda ROOT, cap, text: (text,), LAZY_UNWRAP),
    ("bytearray", lambda ROOT, cap, text: bytearray(text.encode()), LAZY_UNWRAP),
    ("capsule under another name", lambda ROOT, cap, text: cap(text, b"JsonCppTree"),
     LAZY_UNWRAP),
    ("str with a lone surrogate", lambda ROOT, cap, text: text[:-1] + "\ud800}", LAZY_UNWRAP),
    ("object with a Class_Name attribute", lambda ROOT, cap, text: WithClassName(),
     LAZY_UNWRAP),
    ("VORN::JobHeaderData", lambda ROOT, cap, text: ROOT.VORN.JobHeaderData(), DISALLOWED),
    ("VORN::JobFooterData", lambda ROOT, cap, text: ROOT.VORN.JobFooterData(), DISALLOWED),
    ("VORN::RunHeaderData", lambda ROOT, cap, text: ROOT.VORN.RunHeaderData(), DISALLOWED),
    ("VORN::RunFooterData", lambda ROOT, cap, text: ROOT.VORN.RunFooterData(), DISALLOWED),
    ("VORN::ImageData", lambda ROOT, cap, text: ROOT.VORN.ImageData(), DISALLOWED),
    ("null VORN::Data proxy", lambda ROOT, cap, text: ROOT.bind_object(0, ROOT.VORN.Data),
     NOTHING_UNWRAPPED),
    ("TNamed", lambda ROOT, cap, text: ROOT.TNamed("spill", text), NOTHING_UNWRAPPED),
    ("std::vector<int>", lambda ROOT, cap, text: ROOT.std.vector[int]([1, 2]),
     NOTHING_UNWRAPPED),
    ("VORN::Spill", lambda ROOT, cap, text: ROOT.VORN.Spill(), NOTHING_UNWRAPPED),
    ("Data proxy whose Class_Name raises", lambda ROOT, cap, text: raising_data(ROOT),
     NOTHING_UNWRAPPED),
    ("proxy whose Class_Name is no string", lambda ROOT, cap, text: non_string_named(ROOT),
     NOTHING_UNWRAPPED),
]


@pytest.mark.parametrize("build, message", [case[1:] for case in REFUSED],
                         ids=[case[0] for case in REFUSED])
def test_refused_input_gives_an_empty_spill_with_the_error(
        build, message, ROOT, make_capsule, mapper, spill_text, as_doc, recorded_errors,
        empty_spill_doc):
    given = build(ROOT, make_capsule, spill_text)

    result = mapper.process(given)

    assert sys.exc_info() == (None, None, None)
    assert type(result) is ROOT.VORN.Data
    assert recorded_errors(result) == [message]
    doc = as_doc(result)
    assert doc.pop("errors") == {"MapCppReconCuts": [message]}
    assert doc == empty_spill_doc


def test_keyword_argument_is_refused_like_a_positional_one(mapper, recorded_errors):
    assert recorded_errors(mapper.process(data=5)) == [LAZY_UNWRAP]


#: (id, change(spill) -> input, expected start of the recorded message)
UNREADABLE = [
    ("unserialisable value", with_member(["daq_data", "owner"], object()), DUMPS_FAILED),
    ("nesting too deep for json.dumps",
     with_member(["daq_data", "deep"], nested_lists(sys.getrecursionlimit() + 100)),
     DUMPS_FAILED),
    ("nesting too deep for the parser", with_member(["daq_data", "deep"], nested_lists(300)),
     "JsonWrapper::StringToJson: Failed to parse JSON: Line 1, Column "),
    ("run_number as text", with_member(["run_number"], "10712"),
     "JsonCppSpillConverter::_convert: Bad spill document at run_number: "
     "expected integer, found string"),
    ("time as text", with_member(["recon_events", 0, "tof_event", "tof0", 0, "time"], "1.0"),
     "JsonCppSpillConverter::_convert: Bad spill document at "
     "recon_events[0].tof_event.tof0[0].time: expected number, found string"),
    ("momentum without z",
     with_member(["recon_events", 1, "scifi_event", "tracks", 0, "points", 0, "momentum"],
                 {"x": 1.0, "y": 2.0}),
     "JsonCppSpillConverter::_convert: Bad spill document at "
     "recon_events[1].scifi_event.tracks[0].points[0].momentum.z: "
     "required member is missing"),
    ("events as an object", with_member(["recon_events"], {"0": {}}),
     "JsonCppSpillConverter::_convert: Bad spill document at recon_events: "
     "expected array, found object"),
    ("error list as text", with_member(["errors"], {"MapCppReconCuts": "lost"}),
     "JsonCppSpillConverter::_convert: Bad spill document at errors.MapCppReconCuts: "
     "expected array, found string"),
    ("text that is no JSON", lambda spill: json.dumps(spill)[:-1],
     "JsonWrapper::StringToJson: Failed to parse JSON: Line 1, Column "),
    ("bytes that are no JSON", lambda spill: b"{'run_number': 1}",
     "JsonWrapper::StringToJson: Failed to parse JSON: Line 1, Column 2"),
    ("text of an array", lambda spill: json.dumps([spill]),
     "JsonCppSpillConverter::_convert: Bad spill document: expected a JSON object, "
     "found array"),
    ("bytes with a Latin-1 DAQ event type",
     lambda spill: json.dumps(spill).encode().replace(b"physics_event", b"physics_\xe9vent"),
     "JsonCppSpillConverter::_convert: Bad spill document at daq_event_type: "
     "not valid UTF-8"),
    ("bytes with a Latin-1 byte in an error",
     lambda spill: json.dumps(spill).encode().replace(b"\\u00e9", b"\xe9"),
     "JsonCppSpillConverter::_convert: Bad spill document at errors.MapCppTOFReco[0]: "
     "not valid UTF-8"),
    ("text escaping a lone surrogate",
     lambda spill: json.dumps(spill).replace("physics_event", "physics\\udc00"),
     "JsonCppSpillConverter::_convert: Bad spill document at daq_event_type: "
     "not valid UTF-8"),
    ("dict with a lone surrogate in an error", with_member(["errors"], {"M": ["\udcff"]}),
     "JsonCppSpillConverter::_convert: Bad spill document at errors.M[0]: not valid UTF-8"),
    ("run_number beyond int", with_member(["run_number"], 2**31),
     "JsonCppSpillConverter::_convert: Bad spill document at run_number: "
     "integer out of range: 2147483648 is not within -2147483648 to 2147483647"),
    ("event_number a whole real beyond int",
     with_member(["recon_events", 2, "event_number"], -1e10),
     "JsonCppSpillConverter::_convert: Bad spill document at recon_events[2].event_number: "
     "integer out of range: -10000000000 is not within -2147483648 to 2147483647"),
]


def test_capsule_of_a_tree_that_is_no_spill(mapper, make_capsule, recorded_errors):
    [error] = recorded_errors(mapper.process(make_capsule('{"run_number": 1}')))
    assert error == ("JsonCppSpillConverter::_convert: Bad spill document at "
                     "spill_number: required member is missing")


@pytest.mark.parametrize("change, message", [case[1:] for case in UNREADABLE],
                         ids=[case[0] for case in UNREADABLE])
def test_unreadable_spill_gives_an_empty_spill_with_the_error(
        change, message, mapper, spill, as_doc, recorded_errors, empty_spill_doc):
    result = mapper.process(change(spill))

    assert sys.exc_info() == (None, None, None)
    [error] = recorded_errors(result)
    assert error.startswith(message)
    doc = as_doc(result)
    del doc["errors"]
    assert doc == empty_spill_doc


#: (id, spoil(VORN::Data proxy), path of the string that is not UTF-8)
NOT_UTF8_IN_PROXY = [
    ("DAQ event type", lambda data: data.GetSpill().SetDaqEventType(b"physics_\xe9vent"),
     "daq_event_type"),
    ("recorded error", lambda data: data.GetSpill().AddError(b"MapCppTOFReco", b"seuil \xe9"),
     "errors.MapCppTOFReco[1]"),
]


@pytest.mark.parametrize("spoil, path", [case[1:] for case in NOT_UTF8_IN_PROXY],
                         ids=[case[0] for case in NOT_UTF8_IN_PROXY])
def test_proxy_holding_text_that_is_not_utf8_gives_an_empty_spill_with_the_error(
        spoil, path, mapper, spill_proxy, as_doc, recorded_errors, empty_spill_doc):
    # As read from a ROOT file written by other software: the bytes are the file's.
    spoil(spill_proxy)

    result = mapper.process(spill_proxy)

    assert sys.exc_info() == (None, None, None)
    assert recorded_errors(result) == [
        f"DataDataConverter::_convert: Bad spill at {path}: not valid UTF-8"]
    doc = as_doc(result)
    del doc["errors"]
    assert doc == empty_spill_doc


def test_mapper_keeps_working_after_refusals(mapper, spill, as_doc, recorded_errors):
    good = as_doc(mapper.process(spill))
    for bad in (5, {"x": object()}, b"{", [spill]):
        mapper.process(bad)
    again = mapper.process(spill)
    assert recorded_errors(again) == []
    assert as_doc(again) == good


class DumpsResult:
    """Replacements for json.dumps, each giving one fixed object back."""

    def __init__(self, result):
        self.result = result

    def __call__(self, obj):
        return self.result


#: (id, patch(monkeypatch, valid text) -> the object json.dumps returns or None,
#:  recorded message or None for a readable spill)
JSON_MODULE_CASES = [
    ("json not importable",
     lambda patch, text: patch.setitem(sys.modules, "json", None),
     "PyDictStringConverter::_convert: Failed to import json"),
    ("dumps missing", lambda patch, text: patch.delattr(json, "dumps"),
     "PyDictStringConverter::_convert: Failed to get dumps function"),
    ("dumps not callable", lambda patch, text: patch.setattr(json, "dumps", "dumps"),
     "PyDictStringConverter::_convert: Failed to get dumps function"),
    ("dumps gives bytes", lambda patch, text: DumpsResult(text.encode()), DUMPS_FAILED),
    ("dumps gives empty text", lambda patch, text: DumpsResult(""), DUMPS_FAILED),
    ("dumps gives text up to a zero byte", lambda patch, text: DumpsResult("\0" + text),
     DUMPS_FAILED),
    ("dumps gives a str subclass", lambda patch, text: DumpsResult(type("S", (str,), {})(text)),
     None),
]


@pytest.mark.parametrize("patch, message", [case[1:] for case in JSON_MODULE_CASES],
                         ids=[case[0] for case in JSON_MODULE_CASES])
def test_json_module_failures_are_recorded(patch, message, monkeypatch, mapper, spill,
                                           recorded_errors):
    replacement = patch(monkeypatch, json.dumps(spill))
    if replacement is not None:
        monkeypatch.setattr(json, "dumps", replacement)
        counts = (sys.getrefcount(replacement), sys.getrefcount(replacement.result))

    errors = recorded_errors(mapper.process(spill))

    assert sys.exc_info() == (None, None, None)
    assert errors == ([] if message is None else [message])
    if replacement is not None:
        # The function and the text that it returned are both released.
        assert (sys.getrefcount(replacement), sys.getrefcount(replacement.result)) == counts
