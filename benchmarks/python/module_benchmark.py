#!/usr/bin/env python3
"""process() of the extension module on realistic spills, in each input form (dict, str,
bytes, "JsonCpp" capsule, VORN::Data proxy), against baselines measured in the same
process: Python's json.loads of the same text, JsonCpp's own reader parsing and freeing
the same text, one deep copy of the same VORN::Data, and the selection written in plain
Python over the dict. Figures and baselines run in turns, seven interleaved rounds;
each row gives the median and the best round.

Before timing it checks that every form gives the same processed spill, that every
event holds the twelve results, that the plain-Python selection gives the module's
pass flag for every event and cut, and that the deep copy is the spill it copied. It
exits with 1 when a check fails.

    taskset -c 3 .venv/bin/python benchmarks/python/module_benchmark.py --out module.json
"""

import argparse
import copy
import ctypes
import json
import sys
import warnings

import bench_results
import realistic_spill
import reference_selection
from _capsule import JsonCpp

SIZES = (100, 1000)
RESULTS_PER_EVENT = 12
_MALLOC_TRIM = getattr(ctypes.CDLL(None), "malloc_trim", None)


def import_module_and_root():
    import _MapCppReconCuts

    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", r"\s*This distribution of ROOT", UserWarning)
        import ROOT
    ROOT.gROOT.SetBatch(True)
    return _MapCppReconCuts, ROOT


def flags(doc):
    """[(event number, [(cut name, passed), ...]), ...] of a processed spill document."""
    return [(event["event_number"], [(cut["name"], cut["passed"]) for cut in event["cuts"]])
            for event in doc["recon_events"]]


def check_size(events, forms, mapper, ROOT, jsoncpp, spill, text):
    """The checks for one spill size, as a list of bench_results checks."""
    checks = []
    docs = {name: str(ROOT.VORN.DataToJsonText(mapper.process(given)))
            for name, given in forms.items()}
    first = next(iter(docs.values()))
    checks.append(bench_results.check(
        f"{events} events: every input form gives the same processed spill",
        all(doc == first for doc in docs.values()),
        ", ".join(name for name, doc in docs.items() if doc != first)))
    processed = json.loads(first)
    counts = {len(event["cuts"]) for event in processed["recon_events"]}
    checks.append(bench_results.check(
        f"{events} events: every event holds the {RESULTS_PER_EVENT} results",
        counts == {RESULTS_PER_EVENT} and len(processed["recon_events"]) == events,
        f"results per event: {sorted(counts)}"))

    by_python = copy.deepcopy(spill)
    reference_selection.select(by_python, realistic_spill.DATACARDS["recon_cuts"])
    module_flags, python_flags = flags(processed), flags(by_python)
    differing = sum(a != b for a, b in zip(module_flags, python_flags))
    passes = sum(passed for _, cuts in module_flags for _, passed in cuts)
    checks.append(bench_results.check(
        f"{events} events: the plain-Python selection gives the module's pass flags",
        differing == 0 and len(module_flags) == len(python_flags),
        f"{differing} events differ; {passes} of {events * RESULTS_PER_EVENT} results pass"))

    proxy = forms["VORN::Data proxy"]
    checks.append(bench_results.check(
        f"{events} events: a deep copy of the Data holds the same spill",
        str(ROOT.VORN.DataToJsonText(ROOT.VORN.Data(proxy))) ==
        str(ROOT.VORN.DataToJsonText(proxy))))
    checks.append(bench_results.check(
        f"{events} events: json.loads and JsonCpp's reader read the text",
        json.loads(text) == spill and jsoncpp.parse_and_free(jsoncpp.text(text)) is None))
    return checks


def release_freed_memory():
    """Has glibc consolidate and release the memory freed so far. A JsonCpp tree leaves
    a million small chunks behind when freed, and whichever call next asks glibc for a
    large block would otherwise pay for sorting them (many times a copy of the Data)."""
    if _MALLOC_TRIM is not None:
        _MALLOC_TRIM(0)


def time_size(events, forms, mapper, ROOT, jsoncpp, spill, text, quick):
    """The rows for one spill size: every figure and baseline timed in turns, in
    interleaved rounds."""
    cpp_text = jsoncpp.text(text)
    proxy = forms["VORN::Data proxy"]
    by_python = copy.deepcopy(spill)
    recon_cuts = realistic_spill.DATACARDS["recon_cuts"]

    def clear_python_cuts():
        for event in by_python["recon_events"]:
            del event["cuts"]

    # The capsule's road frees a copy of its JsonCpp tree, which leaves what the JSON
    # parser's baseline leaves.
    calls = {name: (lambda given=given: mapper.process(given),
                    release_freed_memory if name == "JsonCpp capsule" else None)
             for name, given in forms.items()}
    calls.update({
        "loads": (lambda: json.loads(text), None),
        "jsoncpp": (lambda: jsoncpp.parse_and_free(cpp_text), release_freed_memory),
        "copy": (lambda: ROOT.VORN.Data(proxy), None),
        "python selection": (lambda: reference_selection.select(by_python, recon_cuts),
                             clear_python_cuts),
    })
    samples = bench_results.interleaved_seconds(calls, quick)

    size = f"{events} events"
    loads_name = "json.loads of the same text"
    jsoncpp_name = "JsonCpp CharReader (defaults) parsing and freeing the same text"

    def row(figure, form, baseline_name, baseline, **options):
        return bench_results.rounds_row(f"{figure}, {size}", events, samples[form],
                                        baseline_name, events, samples[baseline], **options)

    return [
        row("process(dict)", "dict", "plain-Python selection over the same dict",
            "python selection", target=(">=", 1.0)),
        row("process(dict)", "dict", loads_name, "loads", target=(">=", 1.5)),
        row("process(str)", "str", loads_name, "loads", target=(">=", 3.0)),
        row("process(bytes)", "bytes", loads_name, "loads", target=(">=", 3.0)),
        row("process(str)", "str", jsoncpp_name, "jsoncpp", target=(">=", 1.5)),
        row('process("JsonCpp" capsule)', "JsonCpp capsule", jsoncpp_name, "jsoncpp"),
        row("process(VORN::Data proxy)", "VORN::Data proxy",
            "one deep copy of the same Data (made and freed)", "copy", kind="cost",
            target=("<=", 2.0)),
        row("process(VORN::Data proxy)", "VORN::Data proxy", loads_name, "loads"),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="result file to write (JSON)")
    parser.add_argument("--quick", action="store_true",
                        help="one timed call per figure: checks only, no usable timing")
    args = parser.parse_args()

    module, ROOT = import_module_and_root()
    jsoncpp = JsonCpp(ROOT)
    mapper = module.MapCppReconCuts()
    mapper.birth(realistic_spill.DATACARDS_TEXT)

    rows, checks, notes = [], [], []
    for events in SIZES:
        spill = realistic_spill.make_spill(events)
        text = json.dumps(spill)
        capsule, tree = jsoncpp.capsule(text)
        forms = {"dict": spill, "str": text, "bytes": text.encode(),
                 "JsonCpp capsule": capsule,
                 "VORN::Data proxy": ROOT.VORN.DataFromJsonText(text)}
        notes.append(f"{events}-event spill: {len(text) / events / 1000:.1f} kB of JSON "
                     "per event (json.dumps)")
        checks += check_size(events, forms, mapper, ROOT, jsoncpp, spill, text)
        rows += time_size(events, forms, mapper, ROOT, jsoncpp, spill, text, args.quick)
        del capsule, tree
    mapper.death()

    return bench_results.finish(args.out, "The module's process() from Python", rows, checks,
                                notes)


if __name__ == "__main__":
    sys.exit(main())
