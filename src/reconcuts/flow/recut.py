"""Judging the events of a cut table again under other datacards, without the module.

A table read from an output of ``reconcuts run`` holds, besides every record's verdict
and value, what the cuts that datacards tune read from each event (see
:class:`RecutInputs`). From those this module computes what a run with other
datacards gives on the same events, in the precision the module computes with: the
time difference is judged in double against float bounds, momenta, bounds, beta*gamma
and the mass are float32, the momentum-loss bounds are divided in double. So every
verdict and every float32 value agrees bit for bit with a real run.

The run re-cut is one that removes the records which spills bring from an earlier run
(the default of ``reconcuts run``): every record in the table is taken to be the
module's own of this run.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Mapping

import numpy as np

from reconcuts._constants import SUMMARY_CUT, module_defaults
from reconcuts.flow.cut_settings import CutSettings

if TYPE_CHECKING:
    from reconcuts.flow.cut_table import CutTable

_F32 = np.float32


class CannotRecut(ValueError):
    """The table does not hold what judging its events again needs: it was read from a
    ROOT output written before the flat tree stored it."""


@dataclass(frozen=True)
class RecutInputs:
    """Per event of a :class:`CutTable`, what the tuned cuts read besides the records.

    The momenta of the track points at station 5, plane 2 of each tracker are kept
    back to back, in the order the module takes them; ``TKU_offsets[i]`` to
    ``TKU_offsets[i + 1]`` are those of event ``i``.
    """

    #: float64 (events,): the TOF1 - TOF0 time difference in ns, as "TOFDT" judges it;
    #: 0 without one space point at each station
    time_differences: np.ndarray
    TKU_momenta: np.ndarray  #: float32, tracker 0's reference momenta [MeV/c]
    TKU_offsets: np.ndarray  #: int64 (events + 1,)
    TKD_momenta: np.ndarray  #: float32, tracker 1's reference momenta [MeV/c]
    TKD_offsets: np.ndarray  #: int64 (events + 1,)

    @staticmethod
    def offsets(counts: np.ndarray) -> np.ndarray:
        """Offsets of segments of `counts` entries each."""
        return np.concatenate([np.zeros(1, np.int64), np.cumsum(counts, dtype=np.int64)])

    @classmethod
    def concatenate(cls, parts: list[RecutInputs]) -> RecutInputs:
        """The inputs of the events of `parts`, one after another."""
        def joined(name: str) -> tuple[np.ndarray, np.ndarray]:
            momenta = np.concatenate([getattr(part, f"{name}_momenta") for part in parts]
                                     or [np.zeros(0, _F32)]).astype(_F32, copy=False)
            counts = np.concatenate([np.diff(getattr(part, f"{name}_offsets")) for part in parts]
                                    or [np.zeros(0, np.int64)])
            return momenta, cls.offsets(counts)

        TKU_momenta, TKU_offsets = joined("TKU")
        TKD_momenta, TKD_offsets = joined("TKD")
        times = np.concatenate([part.time_differences for part in parts] or [np.zeros(0)])
        return cls(times.astype(np.float64, copy=False), TKU_momenta, TKU_offsets,
                   TKD_momenta, TKD_offsets)

    def take(self, rows: np.ndarray) -> RecutInputs:
        """The inputs of the events `rows` (a boolean mask or indices), in that order."""
        rows = np.arange(len(self.time_differences))[rows]

        def taken(momenta: np.ndarray, offsets: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
            starts, counts = offsets[rows], np.diff(offsets)[rows]
            new_offsets = self.offsets(counts)
            within = np.arange(new_offsets[-1]) - np.repeat(new_offsets[:-1], counts)
            return momenta[np.repeat(starts, counts) + within], new_offsets

        TKU_momenta, TKU_offsets = taken(self.TKU_momenta, self.TKU_offsets)
        TKD_momenta, TKD_offsets = taken(self.TKD_momenta, self.TKD_offsets)
        return RecutInputs(self.time_differences[rows], TKU_momenta, TKU_offsets,
                           TKD_momenta, TKD_offsets)

    def upstream_momenta(self) -> np.ndarray:
        """float32 (events,): the momentum that the momentum-loss and mass cuts use, the
        last of tracker 0's reference momenta; 0 where there is none."""
        return _last(self.TKU_momenta, self.TKU_offsets)


def _last(momenta: np.ndarray, offsets: np.ndarray) -> np.ndarray:
    counts = np.diff(offsets)
    out = np.zeros(len(counts), _F32)
    some = counts > 0
    out[some] = momenta[offsets[1:][some] - 1]
    return out


def settings_of(datacards: Any) -> CutSettings:
    """The thresholds of `datacards`: a :class:`CutSettings`, a parsed datacards
    document or its JSON text; ValueError, with the reason, for datacards the module
    refuses."""
    if isinstance(datacards, CutSettings):
        return datacards
    if isinstance(datacards, (str, bytes)):
        text = datacards.decode("utf-8") if isinstance(datacards, bytes) else datacards
        return CutSettings.from_text(text)
    if isinstance(datacards, Mapping):
        return CutSettings.from_datacards(datacards)
    raise TypeError(f"datacards should be JSON text, a parsed document or CutSettings, "
                    f"not {type(datacards).__name__}")


def _window_of_momenta(momenta: np.ndarray, offsets: np.ndarray, low: float,
                       high: float) -> tuple[np.ndarray, np.ndarray]:
    """A tracker's momentum cut: passed when one momentum lies in [low, high]; the
    value is the last of those if above 0, else the last momentum (0 without any)."""
    events = len(offsets) - 1
    inside = (_F32(low) <= momenta) & (momenta <= _F32(high))
    where = np.flatnonzero(inside)
    owner = np.repeat(np.arange(events), np.diff(offsets))[where]
    passed = np.zeros(events, bool)
    passed[owner] = True
    in_window = np.zeros(events, _F32)
    if len(where):
        latest = np.append(owner[1:] != owner[:-1], True)
        in_window[owner[latest]] = momenta[where[latest]]
    return passed, np.where(in_window > 0, in_window, _last(momenta, offsets))


def recut(table: CutTable, datacards: Any) -> CutTable:
    """The table that a run with `datacards` gives on the events of `table` (see
    :meth:`CutTable.recut`)."""
    settings = settings_of(datacards)
    inputs = table.recut_inputs
    if inputs is None:
        raise CannotRecut(
            "the table cannot be judged again: it holds no time differences and reference "
            "momenta (tof_dt, TKU_momenta and TKD_momenta of the flat tree, which outputs "
            "of earlier versions lack); run 'reconcuts run' on the spills again with the "
            "new datacards")
    names = table.names
    judged = table.judged
    passed = table.passed.copy()
    values = table.values.copy()
    columns = {name: i for i, name in enumerate(names)}

    def passes(name: str) -> np.ndarray:
        i = columns.get(name)
        if i is None:
            return np.zeros(len(table), bool)
        return judged[:, i] & table.passed[:, i]

    def put(name: str, verdicts: np.ndarray, numbers: np.ndarray | None = None) -> None:
        i = columns.get(name)
        if i is None:
            return
        passed[:, i] = verdicts & judged[:, i]
        if numbers is not None:
            values[:, i] = np.where(judged[:, i], numbers, _F32(0))

    with np.errstate(all="ignore"):
        single_points = passes("TOF0") & passes("TOF1")
        dt = inputs.time_differences
        put("TOFDT", single_points & (dt >= float(_F32(settings.dt_min)))
            & (dt <= float(_F32(settings.dt_max))))

        if "Track_p_value" in columns:
            p_value = values[:, columns["Track_p_value"]]
            put("Track_p_value", passes("Single_track") & (p_value > _F32(settings.min_p_value)))

        for name, momenta, offsets, low, high in (
                ("TKU_mom_cut", inputs.TKU_momenta, inputs.TKU_offsets,
                 settings.TKU_min_mom, settings.TKU_max_mom),
                ("TKD_mom_cut", inputs.TKD_momenta, inputs.TKD_offsets,
                 settings.TKD_min_mom, settings.TKD_max_mom)):
            put(name, *_window_of_momenta(momenta, offsets, low, high))

        # beta*gamma does not depend on the datacards: the stored value is the module's.
        p = inputs.upstream_momenta()
        dt32 = dt.astype(_F32)
        light = _F32(module_defaults()["light_flight_time"])
        beta = np.where(dt32 != 0, light / np.where(dt32 != 0, dt32, _F32(1)), _F32(-1))
        beta = beta.astype(np.float64)
        time_of_flight = single_points & (beta >= 0) & (beta <= 1)
        loss_column = columns.get("Mom_loss_cut")
        beta_gamma = (values[:, loss_column] if loss_column is not None
                      else np.zeros(len(table), _F32))
        muon_mass = module_defaults()["muon_mass"]
        low = ((p + _F32(settings.min_mom_loss)).astype(np.float64) / muon_mass).astype(_F32)
        high = ((p + _F32(settings.max_mom_loss)).astype(np.float64) / muon_mass).astype(_F32)
        put("Mom_loss_cut", time_of_flight & (low <= beta_gamma) & (beta_gamma <= high))
        mass = np.where(time_of_flight, (p + _F32(settings.mom_correction)) / beta_gamma,
                        _F32(0)).astype(_F32)
        put("Mass_cut", time_of_flight & (_F32(settings.min_mass) <= mass)
            & (mass <= _F32(settings.max_mass)), mass)

        # The summary looks for this run's records, appended before it: never itself.
        good = np.ones(len(table), bool)
        for name in settings.good_particle:
            i = columns.get(name)
            if i is None or name == SUMMARY_CUT:
                good[:] = False
                break
            good &= judged[:, i] & passed[:, i]
        put(SUMMARY_CUT, good, good.astype(_F32))

    from dataclasses import replace

    from reconcuts import _engine

    measured, _ = _engine.measured(list(names), judged, passed, values,
                                   inputs.upstream_momenta())
    return replace(table, passed=passed, values=values, measured=measured,
                   good_particle=settings.good_particle, thresholds=settings)


def concatenate_tables(tables: list[CutTable]) -> CutTable:
    """The events of `tables`, one table after another, in the columns of all their
    names in the order first met; the first table's list, thresholds and "measured"
    flags (where every table has them) go with it. ValueError for no table."""
    from dataclasses import replace

    if not tables:
        raise ValueError("no table to join")
    if len(tables) == 1:
        return tables[0]
    names: list[str] = []
    for table in tables:
        names += [name for name in table.names if name not in names]
    rows = sum(len(table) for table in tables)
    with_measured = all(table.measured is not None for table in tables)
    cells = {field: np.zeros((rows, len(names)), dtype)
             for field, dtype in (("judged", bool), ("passed", bool), ("values", _F32),
                                  ("measured", bool))}
    start = 0
    for table in tables:
        stop = start + len(table)
        columns = [names.index(name) for name in table.names]
        for field, array in cells.items():
            if field != "measured" or with_measured:
                array[start:stop, columns] = getattr(table, field)
        start = stop
    inputs = [table.recut_inputs for table in tables]
    return replace(
        tables[0], names=tuple(names),
        run_number=np.concatenate([table.run_number for table in tables]),
        spill_number=np.concatenate([table.spill_number for table in tables]),
        event_number=np.concatenate([table.event_number for table in tables]),
        judged=cells["judged"], passed=cells["passed"], values=cells["values"],
        measured=cells["measured"] if with_measured else None,
        recut_inputs=(RecutInputs.concatenate(inputs)  # type: ignore[arg-type]
                      if all(part is not None for part in inputs) else None))
