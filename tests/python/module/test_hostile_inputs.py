"""Hostile inputs to process(), from a seeded generator.

Behaviours covered:
- thousands of mutated spill dicts (wrong types at every member, missing members, huge
  and non-finite numbers, deep nesting, unserialisable values, objects whose __str__
  raises) each give a VORN::Data proxy, never a crash or a pending Python error;
- the reference count of every input is unchanged after the call;
- capsules with wrong names or null pointers, proxies of other classes, proxies
  whose Class_Name raises or returns no string, and proxies of classes that hold a
  VORN::Data as a virtual base or twice are refused with the error recorded in the
  returned spill;
- the same mutations as JSON text give the same outcome as the dict.
"""

import copy
import json
import math
import random
import sys

import pytest

SEED = 20261220
CASES = 1500


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text for you")

    __repr__ = __str__


def hostile_values(rng):
    depth = rng.randint(1, 300)
    nested = []
    for _ in range(depth):
        nested = [nested]
    return [
        None, True, "text", "", "\u00e9\u2713", b"bytes", 10**30, -10**30, 2**63, -2**63 - 1,
        float("nan"), float("inf"), -float("inf"), 1e308, -1e-320, 0, -0.0, [], {}, [1, "a", None],
        {"x": 1}, nested, Unprintable(), object(), (1, 2), {1, 2},
    ]


def paths(node, prefix=()):
    """Every (container, key) address inside a spill document."""
    if isinstance(node, dict):
        for key, value in node.items():
            yield prefix + (key,)
            yield from paths(value, prefix + (key,))
    elif isinstance(node, list):
        for index, value in enumerate(node):
            yield prefix + (index,)
            yield from paths(value, prefix + (index,))


def mutate(spill, rng):
    doc = copy.deepcopy(spill)
    for _ in range(rng.randint(1, 3)):
        addresses = list(paths(doc))
        if not addresses:
            break
        address = rng.choice(addresses)
        parent = doc
        for key in address[:-1]:
            parent = parent[key]
        action = rng.random()
        if action < 0.7:
            parent[address[-1]] = rng.choice(hostile_values(rng))
        elif action < 0.85 and isinstance(parent, dict):
            del parent[address[-1]]
        elif isinstance(parent, dict):
            parent["unexpected_member"] = rng.choice(hostile_values(rng))
    return doc


def is_data_proxy(result):
    return type(result).__name__ == "Data" and result.Class_Name() == "VORN::Data"


def test_mutated_dicts_always_give_a_spill(mapper, spill):
    rng = random.Random(SEED)
    recorded = 0
    for case in range(CASES):
        doc = mutate(spill, rng)
        before = sys.getrefcount(doc)
        result = mapper.process(doc)
        assert sys.getrefcount(doc) == before, f"case {case}"
        assert is_data_proxy(result), f"case {case}"
        errors = result.GetSpill().GetErrors()
        recorded += bool(errors.count("MapCppReconCuts"))
    # The generator is hostile enough that most cases are refused, and some still pass.
    assert CASES * 0.3 < recorded < CASES


def test_mutated_text_matches_the_dict(mapper, spill, ROOT):
    rng = random.Random(SEED + 1)
    for case in range(300):
        doc = mutate(spill, rng)
        try:
            text = json.dumps(doc)
        except (TypeError, ValueError, RecursionError):
            continue
        from_dict = ROOT.VORN.DataToJsonText(mapper.process(doc))
        from_text = ROOT.VORN.DataToJsonText(mapper.process(text))
        assert str(from_dict) == str(from_text), f"case {case}"


@pytest.mark.parametrize("name", [b"JsonCp", b"jsoncpp", b"JsonCppp", b"Other"])
def test_capsule_under_another_name_is_refused(mapper, make_capsule, recorded_errors, name, spill):
    capsule = make_capsule(json.dumps(spill), name=name)
    before = sys.getrefcount(capsule)
    result = mapper.process(capsule)
    assert sys.getrefcount(capsule) == before
    assert recorded_errors(result) == [
        "PyObjectWrapper::lazy_unwrap: Could not parse PyObject as a valid data type"]


@pytest.fixture(scope="module")
def awkward_classes(ROOT):
    ROOT.gInterpreter.Declare("""
    #include <stdexcept>
    namespace hostile {
    struct RaisingName { static const char* Class_Name() { throw std::runtime_error("no name"); } };
    struct NumberName { static int Class_Name() { return 42; } };
    struct ImpostorName { static const char* Class_Name() { return "VORN::Dat"; } };
    }
    """)
    return ROOT.hostile


@pytest.mark.parametrize("make", [
    lambda R, H: H.RaisingName(),
    lambda R, H: H.NumberName(),
    lambda R, H: H.ImpostorName(),
    lambda R, H: R.TNamed("name", "title"),
    lambda R, H: R.std.vector("int")(),
    lambda R, H: R.VORN.Spill(),
    lambda R, H: R.VORN.ReconEvent(),
], ids=["raising", "number", "impostor", "TNamed", "vector", "Spill", "ReconEvent"])
def test_foreign_proxies_are_refused(mapper, ROOT, awkward_classes, recorded_errors, make):
    proxy = make(ROOT, awkward_classes)
    before = sys.getrefcount(proxy)
    result = mapper.process(proxy)
    assert sys.getrefcount(proxy) == before
    assert recorded_errors(result) == [
        "PyObjectWrapper::unwrap_pyobject: Failed to do the lazy conversion"]


@pytest.mark.parametrize("make", [
    lambda R, L: L.VirtualBase(R.VORN.Data()),
    lambda R, L: L.TwoPaths(),
], ids=["virtual base", "two paths"])
def test_proxy_whose_data_part_has_no_fixed_single_place_is_refused(
        mapper, ROOT, data_layouts, recorded_errors, make):
    # Its Class_Name says "VORN::Data", but there is no one Data at a fixed offset to
    # copy from: a virtual base lies where the object says at run time, and two bases
    # make two Data parts.
    proxy = make(ROOT, data_layouts)
    assert proxy.Class_Name() == "VORN::Data"
    result = mapper.process(proxy)
    assert recorded_errors(result) == [
        "PyObjectWrapper::unwrap_pyobject: Failed to do the lazy conversion"]


def test_null_proxy_of_data_is_refused(mapper, ROOT, recorded_errors):
    null = ROOT.bind_object(0, "VORN::Data")
    result = mapper.process(null)
    assert recorded_errors(result) == [
        "PyObjectWrapper::unwrap_pyobject: Failed to do the lazy conversion"]


@pytest.mark.parametrize("value", [float("nan"), float("inf"), -float("inf"), 1e300])
def test_non_finite_and_huge_times_are_judged(mapper, spill, ROOT, value):
    spill["recon_events"][0]["tof_event"]["tof1"][0]["time"] = value
    result = mapper.process(spill)
    event = result.GetSpill().GetReconEvents()[0]
    cuts = {str(c.GetCutName()): c for c in event.GetCutsList()}
    assert not result.GetSpill().GetErrors().count("MapCppReconCuts")
    assert cuts["TOF1"].GetCutPassed()
    if math.isnan(value):
        assert not cuts["TOFDT"].GetCutPassed()


def test_subclass_claiming_another_class_name_is_refused(mapper, ROOT, recorded_errors):
    class Impostor(ROOT.VORN.JobHeaderData):
        def Class_Name(self):
            return "VORN::Data"

    result = mapper.process(Impostor())
    assert recorded_errors(result) == [
        "PyObjectWrapper::unwrap_pyobject: Failed to do the lazy conversion"]
