"""The simulator's truth beside the cut results: which particle each event was, and
the cut flow, efficiency and purity of the selection per particle species."""

from __future__ import annotations

import csv
import math
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any, Mapping, Sequence

import numpy as np

from reconcuts.flow._cut_flow_tables import aligned, confidence_level, percent
from reconcuts.flow.cut_flow import DEFAULT_Z, CutFlow, wilson_interval

if TYPE_CHECKING:
    from reconcuts.flow.cut_table import CutTable

#: The columns of the truth table of ``reconcuts simulate --truth``.
TRUTH_COLUMNS = ("run_number", "spill_number", "event_number", "particle", "physics_spill",
                 "momentum", "mom_loss")
#: The columns that matching events to their particle needs.
REQUIRED_COLUMNS = ("run_number", "spill_number", "event_number", "particle")
#: The species label of the events that the truth table does not hold.
NO_TRUTH = "no truth"
#: The simulated species, in the order they are shown; others follow in name order.
SPECIES_ORDER = ("mu+", "pi+", "e+")

_WHAT = "a truth table of 'reconcuts simulate --truth'"


class BadTruthFile(ValueError):
    """A truth file that cannot be read as the simulator's truth table, with where."""


@dataclass(frozen=True)
class Truth:
    """The true particle of every simulated event, by its identifiers."""

    run_number: np.ndarray  #: int64 per event
    spill_number: np.ndarray  #: int64 per event
    event_number: np.ndarray  #: int64 per event
    particle: np.ndarray  #: str per event: "mu+", "pi+", "e+"
    source: str = ""  #: where it was read from

    def __len__(self) -> int:
        return len(self.event_number)

    def species_of(self, table: CutTable) -> np.ndarray:
        """The particle of every event of `table`, matched by run, spill and event
        number; :data:`NO_TRUTH` for events that the truth does not hold."""
        mine = np.column_stack([self.run_number, self.spill_number, self.event_number])
        theirs = np.column_stack([table.run_number, table.spill_number,
                                  table.event_number]).astype(np.int64)
        inverse = _key_indices(np.concatenate([mine, theirs]))
        species, codes = np.unique(self.particle.astype(str), return_inverse=True)
        names = np.append(species, NO_TRUTH)
        code_of_key = np.full(int(inverse.max(initial=-1)) + 1, len(species), dtype=np.intp)
        code_of_key[inverse[: len(mine)]] = codes.reshape(-1)
        return names[code_of_key[inverse[len(mine):]]]


def _key_indices(keys: np.ndarray) -> np.ndarray:
    """For rows of (run, spill, event), the index of each row's distinct key."""
    if len(keys) == 0:
        return np.zeros(0, dtype=np.intp)
    low = keys.min(axis=0)
    spans = keys.max(axis=0) - low + 1
    if float(spans[0]) * float(spans[1]) * float(spans[2]) < 2.0 ** 62:
        # One integer per key sorts far faster than rows do.
        shifted = keys - low
        packed = (shifted[:, 0] * spans[1] + shifted[:, 1]) * spans[2] + shifted[:, 2]
        return np.unique(packed, return_inverse=True)[1].reshape(-1)
    return np.unique(keys, axis=0, return_inverse=True)[1].reshape(-1)


def _bad(path: Path, message: str, line: int | None = None) -> BadTruthFile:
    where = f"{path}" if line is None else f"{path}, line {line}"
    return BadTruthFile(f"truth file {where}: {message}")


def read_truth(path: Path | str) -> Truth:
    """The truth table that ``reconcuts simulate --truth`` writes. BadTruthFile, saying
    what and where, for a file that is not such a CSV table, lacks one of
    :data:`REQUIRED_COLUMNS`, has a line that does not fit, or holds an event twice;
    OSError when it cannot be read."""
    path = Path(path)
    try:
        with open(path, newline="", encoding="utf-8") as stream:
            rows = csv.reader(stream)
            try:
                header = next(rows, None)
                if header is None:
                    raise _bad(path, f"the file is empty, not {_WHAT}")
                header = [name.strip() for name in header]
                columns = {name: index for index, name in reversed(list(enumerate(header)))}
                missing = [name for name in REQUIRED_COLUMNS if name not in columns]
                if len(missing) == len(REQUIRED_COLUMNS):
                    raise _bad(path, f"not {_WHAT}: its first line names none of the columns "
                                     f"{', '.join(REQUIRED_COLUMNS)}")
                if missing:
                    raise _bad(path, "the truth table lacks the column"
                                     f"{'s' if len(missing) > 1 else ''} {', '.join(missing)} "
                                     f"({_WHAT} has {', '.join(TRUTH_COLUMNS)})")
                numbers: list[list[int]] = [[], [], []]
                particles: list[str] = []
                wanted = [columns[name] for name in REQUIRED_COLUMNS[:3]]
                particle_column = columns["particle"]
                for line_number, row in enumerate(rows, start=2):
                    if not row:
                        continue
                    if len(row) != len(header):
                        raise _bad(path, f"{len(row)} fields where the first line names "
                                         f"{len(header)} columns", line_number)
                    for numbers_of, column in zip(numbers, wanted):
                        try:
                            numbers_of.append(int(row[column]))
                        except ValueError:
                            raise _bad(path, f"{header[column]} is {row[column]!r}, not a whole "
                                             "number", line_number) from None
                    particle = row[particle_column].strip()
                    if not particle:
                        raise _bad(path, "no particle", line_number)
                    particles.append(particle)
            except csv.Error as error:
                raise _bad(path, f"not {_WHAT}: {error}") from None
    except UnicodeDecodeError:
        raise _bad(path, f"not {_WHAT}: not UTF-8 text") from None
    run, spill, event = (np.asarray(values, dtype=np.int64) for values in numbers)
    truth = Truth(run, spill, event, np.asarray(particles, dtype=object), str(path))
    _refuse_repeats(path, truth)
    return truth


def _refuse_repeats(path: Path, truth: Truth) -> None:
    keys = np.column_stack([truth.run_number, truth.spill_number, truth.event_number])
    if len(keys) == 0:
        return
    order = np.lexsort(keys.T[::-1])
    ordered = keys[order]
    same = np.flatnonzero((ordered[1:] == ordered[:-1]).all(axis=1))
    if len(same) == 0:
        return
    # The first repeat in file order, and the line it repeats (data starts at line 2).
    repeats = [(max(order[i], order[i + 1]), min(order[i], order[i + 1])) for i in same]
    later, earlier = min(repeats)
    run, spill, event = keys[later]
    raise _bad(path, f"run {run}, spill {spill}, event {event} appears again (first on line "
                     f"{earlier + 2}): a truth table holds each event once", int(later) + 2)


def ordered_species(labels: Sequence[str]) -> list[str]:
    """Species labels in the order they are shown: the simulated ones, others by name,
    then the events without truth."""
    present = set(labels)
    known = [name for name in SPECIES_ORDER if name in present]
    others = sorted(name for name in present if name not in SPECIES_ORDER and name != NO_TRUTH)
    return known + others + ([NO_TRUTH] if NO_TRUTH in present else [])


class SpeciesFlows:
    """The cut flow of each particle species, and the selection's efficiency and
    purity per species.

    The selection is the events passing every cut of the "good_particle" list. The
    efficiency of a species is the share of its events that the selection keeps; its
    purity the share of the selected events that are of it. Events without truth are
    a species of their own (:data:`NO_TRUTH`), so the flows add up to :attr:`total`.
    """

    def __init__(self, flows: Mapping[str, CutFlow], total: CutFlow, source: str = "") -> None:
        order = ordered_species(list(flows))
        self.flows: dict[str, CutFlow] = {name: flows[name] for name in order}  #: by species
        self.total = total  #: the flow of every event
        self.source = source  #: the truth file

    @classmethod
    def from_table(cls, table: CutTable, truth: Truth,
                   good_particle: Sequence[str] | None = None) -> SpeciesFlows:
        """The flows of the events of `table` by their species in `truth` (for the
        table's "good_particle" list unless given another)."""
        flows = table.cut_flow(good_particle, by=truth.species_of(table))
        total = table.cut_flow(good_particle)
        assert isinstance(flows, dict) and isinstance(total, CutFlow)
        return cls(flows, total, truth.source)

    @property
    def species(self) -> list[str]:
        """The species, in the order shown."""
        return list(self.flows)

    @staticmethod
    def _selected(flow: CutFlow) -> int:
        return flow.cumulative[-1] if flow.good_particle else flow.events

    def efficiency(self, species: str, z: float = DEFAULT_Z) -> tuple[float, float, float]:
        """The share of the events of `species` that the selection keeps, with its
        Wilson interval; NaN when there are none."""
        flow = self.flows.get(species)
        events = 0 if flow is None else flow.events
        selected = 0 if flow is None else self._selected(flow)
        low, high = wilson_interval(selected, events, z)
        return (selected / events if events else math.nan), low, high

    def purity(self, species: str, z: float = DEFAULT_Z) -> tuple[float, float, float]:
        """The share of the selected events that are of `species`, with its Wilson
        interval; NaN when no event is selected."""
        flow = self.flows.get(species)
        selected = 0 if flow is None else self._selected(flow)
        everyone = self._selected(self.total)
        low, high = wilson_interval(selected, everyone, z)
        return (selected / everyone if everyone else math.nan), low, high

    def rows(self, z: float = DEFAULT_Z) -> list[dict[str, Any]]:
        """One row per species: its events, those selected, efficiency and purity with
        their intervals."""
        rows = []
        for name, flow in self.flows.items():
            efficiency, e_low, e_high = self.efficiency(name, z)
            purity, p_low, p_high = self.purity(name, z)
            rows.append({"species": name, "events": flow.events, "selected": self._selected(flow),
                         "efficiency": efficiency, "efficiency_low": e_low,
                         "efficiency_high": e_high, "purity": purity, "purity_low": p_low,
                         "purity_high": p_high})
        return rows

    def to_dict(self, z: float = DEFAULT_Z) -> dict[str, Any]:
        """The rows of :meth:`rows` with each species' cut flow (``"cut_flow"``), as
        plain values (None for NaN)."""
        species = []
        for row in self.rows(z):
            entry = {key: (None if isinstance(value, float) and math.isnan(value) else value)
                     for key, value in row.items()}
            entry["cut_flow"] = self.flows[row["species"]].to_dict(z)
            species.append(entry)
        return {"truth": self.source, "no_truth_label": NO_TRUTH, "species": species}

    def cut_columns(self, names: Sequence[str]) -> list[dict[str, Any]]:
        """For each of `names`, per species: the events it judged and passed, its
        efficiency, and the share of the events it passed that are of the species
        (its purity); for columns beside a flow's CSV rows."""
        out = []
        for name in names:
            row: dict[str, Any] = {}
            passed_by_all = self.total.passed.get(name, 0)
            for species, flow in self.flows.items():
                judged, passed = flow.judged.get(name, 0), flow.passed.get(name, 0)
                row[f"judged_{species}"] = judged
                row[f"passed_{species}"] = passed
                row[f"efficiency_{species}"] = passed / judged if judged else math.nan
                row[f"purity_{species}"] = passed / passed_by_all if passed_by_all else math.nan
            out.append(row)
        return out

    def format_table(self, z: float = DEFAULT_Z) -> str:
        """Text tables for a terminal: each cut's efficiency per species, the
        good_particle list's cumulative efficiency per species, and the selection's
        efficiency and purity per species."""
        level = 100.0 * confidence_level(z)
        species = self.species
        source = f" (truth: {Path(self.source).name})" if self.source else ""
        lines = [f"per species{source}: events "
                 + ", ".join(f"{name} {flow.events}" for name, flow in self.flows.items())]
        if self.total.good_particle:
            lines += ["", "good_particle list in its order, cumulative efficiency per species [%]"]
            body = []
            for position, name in enumerate(self.total.good_particle):
                body.append([str(position + 1), name] + [
                    percent(flow.cumulative[position] / flow.events if flow.events else math.nan)
                    for flow in self.flows.values()])
            lines += aligned(["#", "cut", *species], body, left=(1,))
        lines += ["", "each cut by itself, efficiency per species [%]"]
        body = []
        for name in self.total.cut_names():
            body.append([name] + [percent(flow.efficiency(name, z)[0]) for flow in self.flows.values()])
        lines += aligned(["cut", *species], body, left=(0,))
        lines += ["", "selection (every cut of the good_particle list) per species"]
        body = []
        for row in self.rows(z):
            body.append([row["species"], str(row["events"]), str(row["selected"]),
                         percent(row["efficiency"]),
                         f"{100.0 * row['efficiency_low']:.2f} - {100.0 * row['efficiency_high']:.2f}",
                         percent(row["purity"]),
                         f"{100.0 * row['purity_low']:.2f} - {100.0 * row['purity_high']:.2f}"])
        lines += aligned(["species", "events", "selected", "efficiency [%]",
                           f"{level:.1f} % interval", "purity [%]", f"{level:.1f} % interval"],
                          body, left=(0,))
        return "\n".join(lines)

    def __repr__(self) -> str:
        return self.format_table()

    def to_pandas(self, z: float = DEFAULT_Z) -> Any:
        """The rows of :meth:`rows` as a ``pandas.DataFrame`` indexed by species. Needs
        pandas (``reconcuts[pandas]``)."""
        try:
            import pandas as pd
        except ImportError as error:
            raise ImportError(
                "SpeciesFlows.to_pandas needs pandas: pip install 'reconcuts[pandas]'") from error
        rows = self.rows(z)
        frame = pd.DataFrame(rows).set_index("species")
        return frame.astype({"events": "int64", "selected": "int64"})
