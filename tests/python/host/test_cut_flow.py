"""Cut-flow accounting.

Behaviours covered:
- the Wilson interval matches published values, stays in [0, 1] and covers 0 and 100 %;
- judged, passed, cumulative and N-1 counts equal a per-event count made by hand,
  with missing results counting as failures and repeated names handled by position;
- flows of partitions add up exactly to the flow of the whole;
- flows of different "good_particle" lists refuse to merge, and so do flows counted
  under different thresholds, naming the first threshold that differs; a flow whose
  thresholds are unknown adds, and the sum's thresholds are then unknown;
- the dictionary form round-trips, thresholds included, and foreign or newer
  documents are refused;
- CSV output reads back to the same counts;
- the text table (also the flow's repr) holds the "good_particle" list as a block of
  its own in list order, each row with the events left, the efficiency relative to
  the row above and the cumulative one; then every cut by itself, aligned; then N-1;
- the HTML table and the pandas frame carry the same numbers, with counts as integers;
- the cut that removed the last events of the list is named when none is left.
"""

from __future__ import annotations

import csv
import io
import math

import numpy as np
import pytest

from reconcuts.flow.cut_flow import CutFlow, wilson_interval

NAMES = ("TOF0", "TOF1", "TOFDT", "Mass_cut", "good_particle")
LISTED = ("TOF0", "TOFDT", "Mass_cut", "Missing_cut")


@pytest.mark.parametrize(
    ("passed", "judged", "z", "expected"),
    [
        # Reference values of the Wilson score interval (Newcombe 1998, Table I).
        (81, 263, 1.959964, (0.2553, 0.3662)),
        (15, 148, 1.959964, (0.0624, 0.1605)),
        (0, 20, 1.959964, (0.0, 0.1611)),
        (1, 29, 1.959964, (0.0061, 0.1718)),
        (20, 20, 1.959964, (0.8389, 1.0)),
    ],
)
def test_wilson_interval_matches_reference_values(passed, judged, z, expected):
    low, high = wilson_interval(passed, judged, z)
    assert low == pytest.approx(expected[0], abs=6e-5)
    assert high == pytest.approx(expected[1], abs=6e-5)


@pytest.mark.parametrize(("passed", "judged"), [(0, 1), (1, 1), (3, 7), (999, 1000), (0, 0)])
def test_wilson_interval_is_inside_unit_range_and_covers_the_estimate(passed, judged):
    low, high = wilson_interval(passed, judged)
    assert 0.0 <= low <= high <= 1.0
    if judged:
        assert low <= passed / judged <= high
    else:
        assert (low, high) == (0.0, 1.0)


def _random_block(rng: np.random.Generator, rows: int) -> tuple[np.ndarray, np.ndarray]:
    judged = rng.random((rows, len(NAMES))) < 0.9
    passed = rng.random((rows, len(NAMES))) < 0.7
    return judged, passed


def _count_by_hand(good_particle, judged, passed):
    """Per event, in plain Python: the counts the flow must give."""
    column = {name: i for i, name in enumerate(NAMES)}

    def passes(row, name):
        return name in column and judged[row, column[name]] and passed[row, column[name]]

    cumulative = [0] * len(good_particle)
    n_minus_1 = [0] * len(good_particle)
    for row in range(judged.shape[0]):
        flags = [passes(row, name) for name in good_particle]
        for i in range(len(flags)):
            cumulative[i] += all(flags[: i + 1])
            n_minus_1[i] += all(flag for j, flag in enumerate(flags) if j != i)
    return cumulative, n_minus_1


@pytest.mark.parametrize(
    "good_particle",
    [LISTED, ("TOF0", "TOF0", "TOF1"), (), ("Mass_cut",)],
    ids=["with-missing-name", "repeated-name", "empty-list", "one-cut"],
)
def test_counts_equal_a_count_by_hand(good_particle):
    rng = np.random.default_rng(5)
    judged, passed = _random_block(rng, 500)
    flow = CutFlow(good_particle)
    flow.add(NAMES, judged, passed)

    assert flow.events == 500
    for i, name in enumerate(NAMES):
        assert flow.judged[name] == judged[:, i].sum()
        assert flow.passed[name] == (judged[:, i] & passed[:, i]).sum()
    assert (flow.cumulative, flow.n_minus_1) == _count_by_hand(good_particle, judged, passed)


def test_a_listed_name_that_no_event_holds_fails_every_event():
    flow = CutFlow(LISTED)
    flow.add(NAMES, np.ones((10, len(NAMES)), bool), np.ones((10, len(NAMES)), bool))
    missing = LISTED.index("Missing_cut")
    assert flow.cumulative[missing] == 0
    assert flow.n_minus_1[missing] == 10  # every other listed cut passes
    assert all(count == 0 for i, count in enumerate(flow.n_minus_1) if i != missing)
    assert flow.judged.get("Missing_cut", 0) == 0
    assert "Missing_cut" in flow.cut_names()


@pytest.mark.parametrize("parts", [2, 3, 7])
def test_flows_of_partitions_add_up_to_the_flow_of_the_whole(parts):
    rng = np.random.default_rng(parts)
    judged, passed = _random_block(rng, 1000)
    whole = CutFlow(LISTED)
    whole.add(NAMES, judged, passed)
    cuts = np.sort(rng.choice(np.arange(1, 1000), parts - 1, replace=False))
    flows = []
    for rows in np.split(np.arange(1000), cuts):
        flow = CutFlow(LISTED)
        flow.add(NAMES, judged[rows], passed[rows])
        flows.append(flow)
    assert CutFlow.merged(flows) == whole
    assert flows[0] + CutFlow.merged(flows[1:]) == whole


def test_flows_of_different_lists_refuse_to_merge():
    with pytest.raises(ValueError, match="different good_particle lists"):
        CutFlow(("TOF0",)) + CutFlow(("TOF1",))


def _counted(thresholds, rows: int = 50, seed: int = 5) -> CutFlow:
    flow = CutFlow(LISTED, thresholds)
    flow.add(NAMES, *_random_block(np.random.default_rng(seed), rows))
    return flow


def _thresholds(**changes):
    """Thresholds as a run reads them from datacards: the defaults with `changes`."""
    from reconcuts.flow.cut_settings import CutSettings

    datacards = CutSettings(good_particle=LISTED).as_datacards()
    for section in datacards["recon_cuts"].values():
        section.update((key, value) for key, value in changes.items() if key in section)
    return CutSettings.from_datacards(datacards)


@pytest.mark.parametrize(
    ("first", "second", "message"),
    [
        ({}, {"mom_correction": 7.0},
         "different thresholds: Tracker_cuts.mom_correction is 0 in one and 7 in the other"),
        ({"mom_correction": 7.0, "dt_max": 40.0}, {"dt_max": 32.5},
         "TOF_cuts.dt_max is 40 in one and 32.5 in the other"),
        ({"max_mass": 110.0}, {"max_mass": float("inf")}, "Tracker_cuts.max_mass is 110 in one and inf"),
    ],
    ids=["mom-correction", "first-of-two", "infinite"],
)
def test_flows_of_different_thresholds_refuse_to_add_naming_the_first_key(first, second, message):
    a, b = _counted(_thresholds(**first)), _counted(_thresholds(**second))
    for add in (lambda: a + b, lambda: CutFlow.merged([a, b]), lambda: a.__iadd__(b)):
        with pytest.raises(ValueError, match=message):
            add()
    assert a.events == 50 and a.thresholds is not None  # a refused addition changes nothing


@pytest.mark.parametrize(
    ("first", "second", "summed"),
    [
        (_thresholds, _thresholds, _thresholds),
        (lambda: _thresholds(min_mass=float("nan")), lambda: _thresholds(min_mass=float("nan")),
         lambda: _thresholds(min_mass=float("nan"))),
        (_thresholds, lambda: None, lambda: None),
        (lambda: None, _thresholds, lambda: None),
        (lambda: None, lambda: None, lambda: None),
    ],
    ids=["same", "nan-agrees-with-nan", "unknown-second", "unknown-first", "both-unknown"],
)
def test_flows_add_under_the_same_or_unknown_thresholds(first, second, summed):
    a, b = _counted(first(), seed=1), _counted(second(), seed=2)
    expected = summed()
    for total in (a + b, CutFlow.merged([a, b])):
        assert total.events == a.events + b.events
        assert total.judged["TOF0"] == a.judged["TOF0"] + b.judged["TOF0"]
        assert total.thresholds == expected or (
            expected is not None and total.thresholds.first_difference(expected) is None)
    a += b
    assert (a.thresholds is None) == (expected is None)


def test_thresholds_round_trip_through_the_dictionary_form():
    flow = _counted(_thresholds(mom_correction=7.0, min_p_value=0.05))
    data = flow.to_dict()
    assert data["thresholds"]["recon_cuts"]["Tracker_cuts"]["mom_correction"] == 7
    assert CutFlow.from_dict(data).thresholds == flow.thresholds
    assert "thresholds" not in flow.to_dict(counts_only=True)
    del data["thresholds"]  # a flow written before flows carried them
    assert CutFlow.from_dict(data).thresholds is None
    assert CutFlow.from_dict(data) == flow  # equality compares the counts


def test_thresholds_of_another_list_are_refused():
    with pytest.raises(ValueError, match="good_particle list"):
        CutFlow(("TOF0",), _thresholds())


def test_dictionary_form_round_trips_and_carries_efficiencies():
    rng = np.random.default_rng(1)
    flow = CutFlow(LISTED)
    flow.add(NAMES, *_random_block(rng, 200))
    data = flow.to_dict()
    assert CutFlow.from_dict(data) == flow
    tof0 = next(entry for entry in data["cuts"] if entry["name"] == "TOF0")
    assert tof0["efficiency"] == pytest.approx(tof0["passed"] / tof0["judged"])
    assert tof0["efficiency_low"] < tof0["efficiency"] < tof0["efficiency_high"]
    assert data["interval"]["confidence_level"] == pytest.approx(0.6827, abs=1e-4)
    missing = next(entry for entry in data["cuts"] if entry["name"] == "Missing_cut")
    assert missing["efficiency"] is None


@pytest.mark.parametrize(
    ("change", "message"),
    [({"format": "something else"}, "not a cut flow"), ({"version": 99}, "newer")],
)
def test_foreign_or_newer_documents_are_refused(change, message):
    data = CutFlow(LISTED).to_dict()
    data.update(change)
    with pytest.raises(ValueError, match=message):
        CutFlow.from_dict(data)


def test_csv_reads_back_to_the_same_counts():
    rng = np.random.default_rng(2)
    flow = CutFlow(LISTED)
    flow.add(NAMES, *_random_block(rng, 300))
    rows = list(csv.DictReader(io.StringIO(flow.to_csv())))
    assert [row["name"] for row in rows] == flow.cut_names()
    for row in rows:
        assert int(row["judged"]) == flow.judged.get(row["name"], 0)
        assert int(row["passed"]) == flow.passed.get(row["name"], 0)
        if row["position"]:
            position = int(row["position"]) - 1
            assert LISTED[position] == row["name"]
            assert int(row["cumulative"]) == flow.cumulative[position]
            assert int(row["n_minus_1"]) == flow.n_minus_1[position]
        else:
            assert row["cumulative"] == row["n_minus_1"] == ""
    missing = next(row for row in rows if row["name"] == "Missing_cut")
    assert missing["efficiency"] == ""


def _blocks(flow: CutFlow) -> list[list[str]]:
    """The blocks of the text table, each its title, header, rule and rows."""
    return [block.splitlines() for block in flow.format_table().split("\n\n")[1:]]


def test_table_is_aligned_with_one_line_per_cut():
    rng = np.random.default_rng(3)
    flow = CutFlow(LISTED)
    flow.add(NAMES, *_random_block(rng, 100))
    _, each_cut, _ = _blocks(flow)
    header, rule, body = each_cut[1], each_cut[2], each_cut[3:]
    assert set(rule) == {"-"} and len(rule) == len(header)
    assert [line.split()[0] for line in body] == flow.cut_names()
    # Right-aligned count columns end at the same place on every line.
    judged_end = header.index("judged") + len("judged")
    for line, name in zip(body, flow.cut_names()):
        assert line[:judged_end].split()[-1] == str(flow.judged.get(name, 0))
    assert not math.isnan(flow.efficiency("TOF0")[0])


def test_list_block_follows_the_list_order_like_a_report_of_filters():
    # Results are met in the module's order, which is not the list's: "Mass_cut" comes
    # first in the list, last among the names.
    listed = ("Mass_cut", "TOF0", "TOFDT")
    rng = np.random.default_rng(4)
    judged, passed = _random_block(rng, 400)
    flow = CutFlow(listed)
    flow.add(NAMES, judged, passed)
    cumulative, n_minus_1 = _count_by_hand(listed, judged, passed)

    rows = flow.list_rows()
    assert [row["name"] for row in rows] == list(listed)
    assert [row["passed"] for row in rows] == cumulative
    assert [row["entered"] for row in rows] == [400, *cumulative[:-1]]
    for row in rows:
        assert row["efficiency"] == pytest.approx(row["passed"] / row["entered"])
        assert row["cumulative_efficiency"] == pytest.approx(row["passed"] / 400)

    list_block, each_cut, n_1_block = _blocks(flow)
    assert list_block[0].startswith("good_particle list")
    assert [line.split() for line in list_block[3:]] == [
        [str(i + 1), name, str(count), f"{100 * row['efficiency']:.2f}",
         f"{100 * row['cumulative_efficiency']:.2f}"]
        for i, (name, count, row) in enumerate(zip(listed, cumulative, rows))
    ]
    assert [line.split()[0] for line in each_cut[3:]] == flow.cut_names()
    assert [line.split()[1:3] for line in n_1_block[3:]] == [
        [name, str(count)] for name, count in zip(listed, n_minus_1)]
    assert repr(flow) == flow.format_table()


def test_table_without_a_list_has_only_the_block_of_every_cut():
    flow = CutFlow(())
    flow.add(NAMES, np.ones((3, len(NAMES)), bool), np.zeros((3, len(NAMES)), bool))
    (each_cut,) = _blocks(flow)
    assert [line.split()[0] for line in each_cut[3:]] == list(NAMES)
    assert flow.describe_empty_selection() is None


@pytest.mark.parametrize(
    ("failing", "expected"),
    [
        ("TOF0", (1, "TOF0", 10)),
        ("TOFDT", (2, "TOFDT", 10)),
        ("Missing_cut", (4, "Missing_cut", 10)),
        (None, None),
    ],
)
def test_the_cut_that_removed_the_last_events_is_named(failing, expected):
    passed = np.ones((10, len(NAMES)), bool)
    if failing in NAMES:
        passed[:, NAMES.index(failing)] = False
    listed = LISTED if failing == "Missing_cut" else LISTED[:-1]
    flow = CutFlow(listed)
    flow.add(NAMES, np.ones((10, len(NAMES)), bool), passed)
    assert flow.emptied_by() == expected
    line = flow.describe_empty_selection()
    if expected is None:
        assert line is None
    else:
        assert "\n" not in line and f"{expected[1]}, cut {expected[0]} of its list" in line
        assert ("every event" in line) == (expected[0] == 1)


def test_a_weighted_block_of_no_events_counts_nothing_and_decides_nothing():
    flow = CutFlow(LISTED)
    flow.add(NAMES, np.zeros((0, len(NAMES)), bool), np.zeros((0, len(NAMES)), bool),
             np.zeros(0))
    assert flow.events == 0 and flow.weighted is None
    flow.add(NAMES, np.ones((2, len(NAMES)), bool), np.ones((2, len(NAMES)), bool))
    assert flow.events == 2 and flow.weighted is None


def test_an_empty_flow_names_no_cut():
    assert CutFlow(LISTED).emptied_by() is None


@pytest.mark.parametrize("weights", [None, np.full(4, 0.5)], ids=["counted", "weighted"])
def test_html_table_holds_its_blocks_escapes_names_and_right_aligns_numbers(weights):
    import re

    flow = CutFlow(("TOF0", "<b>odd</b>"))
    flow.add(("TOF0", "<b>odd</b>"), np.ones((4, 2), bool), np.ones((4, 2), bool), weights)
    page = flow._repr_html_()
    assert page.count("<table>") == (3 if weights is None else 4)
    assert "<b>odd</b>" not in page and "&lt;b&gt;odd&lt;/b&gt;" in page
    cells = re.findall(r'<td style="text-align: (left|right)[^"]*">([^<]*)</td>', page)
    assert cells and len(cells) == page.count("<td")
    for align, text in cells:
        is_name = text in ("TOF0", "&lt;b&gt;odd&lt;/b&gt;", "good_particle")
        assert align == ("left" if is_name else "right"), (align, text)
    assert ("right", "4") in cells


def test_to_pandas_gives_the_rows_with_integer_counts():
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(6)
    flow = CutFlow(LISTED)
    flow.add(NAMES, *_random_block(rng, 250))
    frame = flow.to_pandas()
    assert list(frame.index) == flow.cut_names()
    assert frame["judged"].dtype == np.int64 and frame["passed"].dtype == np.int64
    for column in ("position", "cumulative", "n_minus_1"):
        assert frame[column].dtype == pd.Int64Dtype()
    for row in flow.rows():
        record = frame.loc[row["name"]]
        assert record["judged"] == row["judged"] and record["passed"] == row["passed"]
        if row["position"] is None:
            assert pd.isna(record["position"]) and pd.isna(record["list_efficiency"])
        else:
            assert record["cumulative"] == row["cumulative"]
            assert record["n_minus_1"] == row["n_minus_1"]
            list_row = flow.list_rows()[row["position"] - 1]
            assert record["list_efficiency"] == pytest.approx(list_row["efficiency"], nan_ok=True)


@pytest.mark.parametrize("judged", [1, 20, 3900, 10**7])
@pytest.mark.parametrize("z", [1.0, 1.959964])
def test_wilson_bounds_at_none_and_all_passed_are_exact(judged, z):
    assert wilson_interval(0, judged, z)[0] == 0.0
    assert wilson_interval(judged, judged, z)[1] == 1.0
    assert 0.0 < wilson_interval(0, judged, z)[1] < 1.0
