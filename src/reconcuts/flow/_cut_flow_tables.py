"""The cut flow's presentation: its counts in rows, as aligned text tables for a
terminal, HTML tables for notebooks, CSV text and a pandas DataFrame. The counting is
:class:`~reconcuts.flow.cut_flow.CutFlow`'s, whose methods of the same names call these."""

from __future__ import annotations

import io
import math
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from reconcuts.flow.cut_flow import CutFlow

#: The columns of the weighted sums in the rows of a flow counted with weights.
WEIGHTED_COLUMNS = ("weighted_judged", "weighted_judged_error", "weighted_passed",
                    "weighted_passed_error", "weighted_efficiency", "weighted_efficiency_error")


def confidence_level(z: float) -> float:
    """The probability that a normal quantile `z` on either side encloses."""
    return math.erf(z / math.sqrt(2.0))


def cut_rows(flow: CutFlow, z: float) -> list[dict[str, Any]]:
    """One row per cut name for tables: counts, efficiency, interval, and for listed
    cuts their position in the list, cumulative count and N-1 count."""
    position_of: dict[str, int] = {}
    for position, name in enumerate(flow.good_particle):
        position_of.setdefault(name, position)
    rows = []
    for name in flow.cut_names():
        efficiency, low, high = flow.efficiency(name, z)
        position = position_of.get(name)
        rows.append({
            "name": name,
            "judged": flow.judged.get(name, 0),
            "passed": flow.passed.get(name, 0),
            "efficiency": efficiency,
            "efficiency_low": low,
            "efficiency_high": high,
            "position": None if position is None else position + 1,
            "cumulative": None if position is None else flow.cumulative[position],
            "n_minus_1": None if position is None else flow.n_minus_1[position],
        })
        if flow.weighted is not None:
            rows[-1].update(_weighted_row(flow, name))
    return rows


def _weighted_row(flow: CutFlow, name: str) -> dict[str, float]:
    counts = flow.weighted
    assert counts is not None
    efficiency, error = flow.weighted_efficiency(name)
    return {
        "weighted_judged": counts.judged.get(name, 0.0),
        "weighted_judged_error": math.sqrt(counts.judged_squares.get(name, 0.0)),
        "weighted_passed": counts.passed.get(name, 0.0),
        "weighted_passed_error": math.sqrt(counts.passed_squares.get(name, 0.0)),
        "weighted_efficiency": efficiency,
        "weighted_efficiency_error": error,
    }


def csv_text(flow: CutFlow, z: float) -> str:
    """The rows of :func:`cut_rows` as CSV text with a header line."""
    import csv

    buffer = io.StringIO()
    fieldnames = ["name", "judged", "passed", "efficiency", "efficiency_low",
                  "efficiency_high", "position", "cumulative", "n_minus_1"]
    if flow.weighted is not None:
        fieldnames += list(WEIGHTED_COLUMNS)
    writer = csv.DictWriter(buffer, fieldnames=fieldnames, lineterminator="\n")
    writer.writeheader()
    for row in cut_rows(flow, z):
        writer.writerow({
            key: ("" if value is None or (isinstance(value, float) and math.isnan(value))
                  else value)
            for key, value in row.items()
        })
    return buffer.getvalue()


def list_rows(flow: CutFlow) -> list[dict[str, Any]]:
    """One row per entry of the "good_particle" list, in its order, as ROOT's
    RDataFrame reports a chain of filters: the events left after this cut and
    those before it (``passed``, ``entered``), the efficiency of this cut on the
    events that entered it, and the share of all events left."""
    rows = []
    entered = flow.events
    for position, (name, passed) in enumerate(zip(flow.good_particle, flow.cumulative)):
        rows.append({
            "position": position + 1,
            "name": name,
            "entered": entered,
            "passed": passed,
            "efficiency": passed / entered if entered else math.nan,
            "cumulative_efficiency": passed / flow.events if flow.events else math.nan,
        })
        if flow.weighted is not None:
            rows[-1]["weighted_passed"] = flow.weighted.cumulative[position]
            rows[-1]["weighted_passed_error"] = math.sqrt(flow.weighted.cumulative_squares[position])
        entered = passed
    return rows


def n_minus_1_rows(flow: CutFlow) -> list[dict[str, Any]]:
    """One row per entry of the "good_particle" list: the events passing every
    other listed cut (``n_minus_1``) and the share of them that this cut keeps."""
    selected = flow.cumulative[-1] if flow.cumulative else 0
    return [
        {
            "position": position + 1,
            "name": name,
            "n_minus_1": count,
            "efficiency": selected / count if count else math.nan,
        }
        for position, (name, count) in enumerate(zip(flow.good_particle, flow.n_minus_1))
    ]


def describe_empty_selection(flow: CutFlow) -> str | None:
    """One line saying which listed cut removed the last events, when no event
    passed every listed cut; else None."""
    emptied = flow.emptied_by()
    if emptied is None:
        return None
    position, name, removed = emptied
    before = "every event" if position == 1 else (
        f"the last {removed} events, which had passed "
        + ("the cut" if position == 2 else f"the {position - 1} cuts") + " before it")
    return (f"no event passed good_particle: {name}, cut {position} of its list, "
            f"removed {before}")


def format_table(flow: CutFlow, z: float) -> str:
    """The flow as aligned text tables for a terminal: the "good_particle" list cut
    by cut in its order (as ROOT's RDataFrame reports filters), every cut by
    itself with its efficiency and interval, and the N-1 counts."""
    level = 100.0 * confidence_level(z)
    weighted = flow.weighted
    lines = [f"events with cut results: {flow.events}"]
    if weighted is not None:
        lines[0] += (f" (sum of weights {weighted_sum(weighted.events, weighted.events_squares)}; "
                     "weighted columns: sum of weights ± square root of the sum of squares)")
    if flow.good_particle:
        lines += ["", "good_particle list in its order (efficiency relative to the row above)"]
        header = ["#", "cut", "passed", "efficiency [%]", "cumulative [%]"]
        body = [[str(row["position"]), row["name"], str(row["passed"]),
                 percent(row["efficiency"]), percent(row["cumulative_efficiency"])]
                for row in list_rows(flow)]
        if weighted is not None:
            header.append("weighted passed")
            for line, row in zip(body, list_rows(flow)):
                line.append(weighted_sum(row["weighted_passed"], row["weighted_passed_error"] ** 2))
        lines += aligned(header, body, left=(1,))
    lines += ["", "each cut by itself (judged: events holding a result of the cut)"]
    header = ["cut", "judged", "passed", "efficiency [%]", f"{level:.1f} % interval"]
    if weighted is not None:
        header += ["weighted judged", "weighted passed", "weighted efficiency [%]"]
    body = []
    for name in flow.cut_names():
        efficiency, low, high = flow.efficiency(name, z)
        body.append([name, str(flow.judged.get(name, 0)), str(flow.passed.get(name, 0)),
                     percent(efficiency), f"{100.0 * low:.2f} - {100.0 * high:.2f}"])
        if weighted is not None:
            w_efficiency, w_error = flow.weighted_efficiency(name)
            body[-1] += [
                weighted_sum(weighted.judged.get(name, 0.0), weighted.judged_squares.get(name, 0.0)),
                weighted_sum(weighted.passed.get(name, 0.0), weighted.passed_squares.get(name, 0.0)),
                "-" if math.isnan(w_efficiency)
                else f"{100.0 * w_efficiency:.2f} ± {100.0 * w_error:.2f}"]
    lines += aligned(header, body, left=(0,))
    if flow.good_particle:
        lines += ["", "N-1: events passing every other cut of the list, "
                      "and the share this cut keeps"]
        lines += aligned(
            ["#", "cut", "N-1", "efficiency [%]"],
            [[str(row["position"]), row["name"], str(row["n_minus_1"]),
              percent(row["efficiency"])] for row in n_minus_1_rows(flow)],
            left=(1,))
    return "\n".join(lines)


def html_tables(flow: CutFlow, z: float) -> str:
    """The tables of :func:`format_table` as HTML, for notebooks."""
    level = 100.0 * confidence_level(z)
    parts = [f"<div><p>events with cut results: {flow.events}</p>"]
    if flow.weighted is not None:
        parts.append(html_table(
            "weighted: sum of weights ± square root of the sum of squares",
            ["cut", "weighted judged", "weighted passed", "weighted efficiency [%]"],
            [[row["name"],
              weighted_sum(row["weighted_judged"], row["weighted_judged_error"] ** 2),
              weighted_sum(row["weighted_passed"], row["weighted_passed_error"] ** 2),
              percent(row["weighted_efficiency"])] for row in cut_rows(flow, z)],
            left=(0,)))
    if flow.good_particle:
        parts.append(html_table(
            "good_particle list in its order (efficiency relative to the row above, "
            "cumulative relative to all events)",
            ["#", "cut", "passed", "efficiency [%]", "cumulative [%]"],
            [[row["position"], row["name"], row["passed"], percent(row["efficiency"]),
              percent(row["cumulative_efficiency"])] for row in list_rows(flow)],
            left=(1,)))
    body = []
    for name in flow.cut_names():
        efficiency, low, high = flow.efficiency(name, z)
        body.append([name, flow.judged.get(name, 0), flow.passed.get(name, 0),
                     percent(efficiency), f"{100.0 * low:.2f} - {100.0 * high:.2f}"])
    parts.append(html_table(
        "each cut by itself (judged: events holding a result of the cut)",
        ["cut", "judged", "passed", "efficiency [%]", f"{level:.1f} % Wilson interval"], body,
        left=(0,)))
    if flow.good_particle:
        parts.append(html_table(
            "N-1: events passing every other cut of the list, and the share this cut keeps",
            ["#", "cut", "N-1", "efficiency [%]"],
            [[row["position"], row["name"], row["n_minus_1"], percent(row["efficiency"])]
             for row in n_minus_1_rows(flow)],
            left=(1,)))
    parts.append("</div>")
    return "\n".join(parts)


def data_frame(flow: CutFlow, z: float) -> Any:
    """The rows of :func:`cut_rows` as a ``pandas.DataFrame`` indexed by cut name
    (:meth:`CutFlow.to_pandas` says what it holds)."""
    try:
        import pandas as pd
    except ImportError as error:
        raise ImportError(
            "CutFlow.to_pandas needs pandas: pip install 'reconcuts[pandas]'") from error
    rows = cut_rows(flow, z)
    in_list: dict[str, dict[str, Any]] = {}
    for row in list_rows(flow):
        in_list.setdefault(row["name"], row)
    columns: dict[str, Any] = {
        "judged": pd.array([row["judged"] for row in rows], dtype="int64"),
        "passed": pd.array([row["passed"] for row in rows], dtype="int64"),
    }
    for key in ("efficiency", "efficiency_low", "efficiency_high"):
        columns[key] = pd.array([row[key] for row in rows], dtype="float64")
    for key in ("position", "cumulative", "n_minus_1"):
        columns[key] = pd.array([row[key] for row in rows], dtype="Int64")
    for key, source in (("list_efficiency", "efficiency"),
                        ("cumulative_efficiency", "cumulative_efficiency")):
        columns[key] = pd.array(
            [in_list[row["name"]][source] if row["name"] in in_list else math.nan
             for row in rows], dtype="float64")
    if flow.weighted is not None:
        for key in WEIGHTED_COLUMNS:
            columns[key] = pd.array([row[key] for row in rows], dtype="float64")
    return pd.DataFrame(columns, index=pd.Index([row["name"] for row in rows], name="cut"))


def weighted_sum(total: float, squares: float) -> str:
    """A sum of weights with its error, the square root of the sum of squares."""
    return f"{total:.6g} ± {math.sqrt(squares):.3g}"


def percent(fraction: float) -> str:
    return "-" if math.isnan(fraction) else f"{100.0 * fraction:.2f}"


def aligned(header: list[str], body: list[list[str]], left: tuple[int, ...]) -> list[str]:
    """Lines of a text table: the columns in `left` flush left, the others right."""
    widths = [max(len(line[i]) for line in [header, *body]) for i in range(len(header))]

    def line(cells: list[str]) -> str:
        return "  ".join(cell.ljust(width) if i in left else cell.rjust(width)
                         for i, (cell, width) in enumerate(zip(cells, widths))).rstrip()

    head = line(header)
    return [head, "-" * len(head), *(line(cells) for cells in body)]


def html_table(caption: str, header: list[str], body: list[list[Any]],
                left: tuple[int, ...]) -> str:
    """An HTML table whose columns are right-aligned, as numbers are read, except the
    columns `left` (the names)."""
    import html

    def style(column: int) -> str:
        align = "left" if column in left else "right"
        return f' style="text-align: {align}; font-variant-numeric: tabular-nums"'

    cells = "".join(f"<th{style(i)}>{html.escape(str(cell))}</th>" for i, cell in enumerate(header))
    lines = [f"<table><caption>{html.escape(caption)}</caption>",
             f"<thead><tr>{cells}</tr></thead>", "<tbody>"]
    for row in body:
        data = "".join(f"<td{style(i)}>{html.escape(str(cell))}</td>" for i, cell in enumerate(row))
        lines.append(f"<tr>{data}</tr>")
    lines.append("</tbody></table>")
    return "\n".join(lines)
