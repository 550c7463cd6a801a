"""process() on every accepted form of a spill, end to end through birth, process and death.

Behaviours covered:
- a dict, a dict subclass, JSON text as str (ASCII or not, and a str subclass) and as
  bytes, a "JsonCpp" capsule, a ROOT proxy of VORN::Data, of a Python subclass of it
  and of a C++ class that has it as its second base, all holding the same spill, give
  the same processed spill;
- each call returns a new VORN::Data proxy that Python owns, never the object handed in;
- the object handed in is left unchanged (dict deep-equal, proxy's document unchanged);
- a born mapper attaches the time-of-flight, tracker and summary results in that order,
  and the datacards decide the outcome;
- text is read up to its first zero byte, for str and bytes alike;
- NaN and Infinity in a dict travel through unharmed;
- an unborn mapper gives each event of a physics spill an empty cut list.

Not covered here: a _process that fails after changing some events must hand back those
changes with the error recorded. No spill makes the mapper's cut sets throw, so that
path cannot be reached from Python; it belongs to the C++ tests of MapBase.
"""

import copy
import json
import math

import pytest

TOF_RESULTS = ["TOF0", "TOF1", "TOFDT"]
TRACKER_RESULTS = [
    "Single_track", "Track_p_value", "TKU_hits", "TKD_hits", "TKU_mom_cut", "TKD_mom_cut",
    "Mom_loss_cut", "Mass_cut",
]


class DictSubclass(dict):
    pass


class StrSubclass(str):
    pass


#: Ways of handing the spill to process(): name -> builder(spill, request).
FORMS = {
    "dict": lambda spill, request: spill,
    "dict subclass": lambda spill, request: DictSubclass(spill),
    "str": lambda spill, request: json.dumps(spill),
    "str subclass": lambda spill, request: StrSubclass(json.dumps(spill)),
    "str, not ASCII": lambda spill, request: json.dumps(spill, ensure_ascii=False),
    "bytes": lambda spill, request: json.dumps(spill).encode(),
    "bytes, UTF-8": lambda spill, request: json.dumps(spill, ensure_ascii=False).encode(),
    "JsonCpp capsule": lambda spill, request: request.getfixturevalue("make_capsule")(
        json.dumps(spill)),
    "VORN::Data proxy": lambda spill, request: request.getfixturevalue("ROOT")
    .VORN.DataFromJsonText(json.dumps(spill)),
    "proxy of a Python subclass of VORN::Data": lambda spill, request: data_subclass(
        request.getfixturevalue("ROOT"))(
            request.getfixturevalue("ROOT").VORN.DataFromJsonText(json.dumps(spill))),
    # The Data part of this object starts after its first base, not at its address.
    "proxy of a C++ class with VORN::Data as its second base":
        lambda spill, request: request.getfixturevalue("data_layouts").SecondBase(
            request.getfixturevalue("ROOT").VORN.DataFromJsonText(json.dumps(spill))),
}


def data_subclass(ROOT):
    class DataSubclass(ROOT.VORN.Data):
        pass

    return DataSubclass


@pytest.fixture
def reference_doc(mapper, spill, as_doc):
    """The processed document of the spill handed in as a dict."""
    return as_doc(mapper.process(copy.deepcopy(spill)))


@pytest.mark.parametrize("form", FORMS)
def test_every_form_gives_the_same_processed_spill(
        form, request, mapper, spill, reference_doc, as_doc, recorded_errors, ROOT):
    given = FORMS[form](spill, request)

    result = mapper.process(given)
    mapper.death()

    assert type(result) is ROOT.VORN.Data
    assert recorded_errors(result) == []
    assert as_doc(result) == reference_doc


def test_reference_spill_carries_the_results_in_registry_order(reference_doc):
    events = reference_doc["recon_events"]
    names = [[cut["name"] for cut in event["cuts"]] for event in events]
    assert names[0] == TOF_RESULTS + TRACKER_RESULTS + ["good_particle"]
    assert names[1] == names[0]
    # Event 2 has no SciFi event: the tracker set appends nothing to it.
    assert names[2] == TOF_RESULTS + ["good_particle"]
    passed = [event["cuts"][-1]["passed"] for event in events]
    assert passed == [True, False, False]


def test_result_is_a_new_python_owned_object_each_call(mapper, spill_proxy, ROOT):
    first = mapper.process(spill_proxy)
    second = mapper.process(spill_proxy)

    addresses = {ROOT.addressof(spill_proxy), ROOT.addressof(first), ROOT.addressof(second)}
    assert len(addresses) == 3
    assert first.__python_owns__ and second.__python_owns__


def test_dict_handed_in_is_unchanged(mapper, spill):
    before = copy.deepcopy(spill)
    mapper.process(spill)
    assert spill == before


def test_proxy_handed_in_is_unchanged(mapper, spill_proxy, ROOT):
    before = str(ROOT.VORN.DataToJsonText(spill_proxy))
    assert all("cuts" not in event for event in json.loads(before)["recon_events"])
    result = mapper.process(spill_proxy)
    del result
    assert str(ROOT.VORN.DataToJsonText(spill_proxy)) == before


def test_datacards_decide_the_outcome(mapper_type, datacards, spill, as_doc):
    strict, other = mapper_type(), mapper_type()
    strict.birth(json.dumps(datacards))
    datacards["recon_cuts"]["TOF_cuts"] = {"dt_min": 30.0, "dt_max": 32.5}
    other.birth(json.dumps(datacards))

    strict_tofdt = as_doc(strict.process(spill))["recon_events"][0]["cuts"][2]
    other_tofdt = as_doc(other.process(spill))["recon_events"][0]["cuts"][2]

    assert (strict_tofdt["description"], strict_tofdt["passed"]) == (
        "TOFDT>=27 && TOFDT <=32.5", True)
    assert (other_tofdt["description"], other_tofdt["passed"]) == (
        "TOFDT>=30 && TOFDT <=32.5", False)


@pytest.mark.parametrize("encode", [str, str.encode], ids=["str", "bytes"])
@pytest.mark.parametrize("tail", ["\0garbage", "\0{\"run_number\": 1}", "\0"])
def test_text_is_read_up_to_its_first_zero_byte(
        encode, tail, mapper, spill_text, reference_doc, as_doc, recorded_errors):
    result = mapper.process(encode(spill_text + tail))
    assert recorded_errors(result) == []
    assert as_doc(result) == reference_doc


@pytest.mark.parametrize("encode", [str, str.encode], ids=["str", "bytes"])
def test_text_starting_with_a_zero_byte_is_empty_text(
        encode, mapper, spill_text, recorded_errors):
    [error] = recorded_errors(mapper.process(encode("\0" + spill_text)))
    assert error.startswith("JsonWrapper::StringToJson: Failed to parse JSON: Line 1, Column 1")


def test_nan_and_infinity_in_a_dict_travel_through(mapper, spill, as_doc, recorded_errors):
    event = spill["recon_events"][0]
    event["tof_event"]["tof0"][0]["time"] = float("nan")
    event["scifi_event"]["tracks"][0]["p_value"] = float("inf")

    result = mapper.process(spill)

    assert recorded_errors(result) == []
    out = as_doc(result)["recon_events"][0]
    assert math.isnan(out["tof_event"]["tof0"][0]["time"])
    cuts = {cut["name"]: cut for cut in out["cuts"]}
    assert cuts["TOFDT"]["passed"] is False
    assert (cuts["Track_p_value"]["passed"], cuts["Track_p_value"]["value"]) == (
        True, math.inf)


def test_unborn_mapper_gives_empty_cut_lists(mapper_type, spill, as_doc, recorded_errors):
    result = mapper_type().process(spill)
    assert recorded_errors(result) == []
    assert [event["cuts"] for event in as_doc(result)["recon_events"]] == [[], [], []]
