"""Reference counts and memory across process() calls and the life of mapper objects.

Behaviours covered:
- process() leaves the reference count of the object handed in, and of the values held
  inside a dict, as it found them: for every accepted form and for refused ones;
- repeated process() calls on dicts, proxies and refused input keep the resident memory
  flat once warmed up, so neither the results (owned by their proxies) nor the
  intermediate copies are leaked;
- making, birthing and dropping many mapper objects, of the type and of a Python
  subclass, keeps the resident memory flat: each object frees its own map.
"""

import gc
import json
import os
import sys

import pytest

PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
#: Allowed growth of the resident set over a measured loop.
MEMORY_SLACK_MB = 4.0


def resident_mb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE_SIZE / 2**20


def growth_over(calls, action):
    """Growth of the resident set over `calls` runs of `action`, after a warm-up."""
    for _ in range(max(calls // 10, 100)):
        action()
    gc.collect()
    before = resident_mb()
    for _ in range(calls):
        action()
    gc.collect()
    return resident_mb() - before


class Marker:
    """A value whose reference count no interpreter cache touches."""


#: (id, builder(spill, ROOT, make_capsule)) of inputs whose count is checked.
INPUTS = [
    ("dict", lambda spill, ROOT, cap: spill),
    ("str", lambda spill, ROOT, cap: json.dumps(spill)),
    ("bytes", lambda spill, ROOT, cap: json.dumps(spill).encode()),
    ("JsonCpp capsule", lambda spill, ROOT, cap: cap(json.dumps(spill))),
    ("VORN::Data proxy", lambda spill, ROOT, cap: ROOT.VORN.DataFromJsonText(json.dumps(spill))),
    ("large int", lambda spill, ROOT, cap: 10**30 + 1),
    ("list", lambda spill, ROOT, cap: [spill]),
    ("capsule under another name", lambda spill, ROOT, cap: cap(json.dumps(spill), b"Other")),
    ("VORN::ImageData proxy", lambda spill, ROOT, cap: ROOT.VORN.ImageData()),
    ("TNamed proxy", lambda spill, ROOT, cap: ROOT.TNamed("a", "b")),
    ("unserialisable dict", lambda spill, ROOT, cap: dict(spill, owner=Marker())),
    ("unreadable dict", lambda spill, ROOT, cap: dict(spill, run_number="one")),
]


@pytest.mark.parametrize("build", [case[1] for case in INPUTS],
                         ids=[case[0] for case in INPUTS])
def test_reference_counts_unchanged(build, mapper, spill, ROOT, make_capsule):
    given = build(spill, ROOT, make_capsule)
    inner = [value for value in given.values()] if isinstance(given, dict) else []
    before = sys.getrefcount(given)
    inner_before = [sys.getrefcount(value) for value in inner]

    for _ in range(5):
        result = mapper.process(given)
    del result

    assert sys.getrefcount(given) == before
    assert [sys.getrefcount(value) for value in inner] == inner_before


@pytest.mark.not_under_asan
@pytest.mark.parametrize("form, calls", [
    ("dict", 20000),
    ("VORN::Data proxy", 20000),
    ("unserialisable dict", 5000),
])
def test_repeated_processing_keeps_memory_flat(form, calls, mapper, spill, ROOT,
                                               make_capsule):
    given = dict(INPUTS)[form](spill, ROOT, make_capsule)
    assert growth_over(calls, lambda: mapper.process(given)) < MEMORY_SLACK_MB


@pytest.mark.not_under_asan
@pytest.mark.parametrize("subclassed", [False, True], ids=["type", "subclass"])
def test_dropped_mappers_free_their_maps(subclassed, mapper_type, full_datacards, spill):
    cls = type("Subclass", (mapper_type,), {}) if subclassed else mapper_type

    def make_and_drop():
        obj = cls()
        obj.birth(full_datacards)
        obj.death()

    assert growth_over(5000, make_and_drop) < MEMORY_SLACK_MB
