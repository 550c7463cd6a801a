"""The cut results of one spill as arrays."""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Mapping

from reconcuts._constants import MODULE_ERROR_SOURCE, PHYSICS_EVENT

if TYPE_CHECKING:
    import numpy as np


@dataclass
class SpillCuts:
    """One row per event holding cut results, one column per cut name.

    Where an event holds several records of one name (it was processed again with its
    earlier records kept), the one here is the record that the module's
    "good_particle" judged: the earliest; for "good_particle" itself the latest, the
    verdict of the last pass. An empty cut list counts as none (ROOT reads a missing
    list back as an empty one).
    """

    run_number: int
    spill_number: int
    daq_event_type: str
    has_daq_data: bool
    errors: list[str]  #: errors that the module recorded in the spill
    names: tuple[str, ...]  #: column names
    event_numbers: np.ndarray  #: int32, one per row
    judged: np.ndarray  #: bool (rows, names): the event holds a record of the name
    passed: np.ndarray  #: bool (rows, names): that record passed
    values: np.ndarray  #: float32 (rows, names): that record's value, 0 where not judged
    #: bool (rows, names): that value was measured (the rule of the flat tree's
    #: ``<cut>_measured`` branches; the judged value where a cut has no "not measured" case)
    measured: np.ndarray
    #: float32 (rows,): the momentum loss in MeV/c, beta*gamma(TOF) * m_mu - p(TKU), 0
    #: where "Mom_loss_cut" was not measured
    mom_loss: np.ndarray
    descriptions: dict[str, str] = field(default_factory=dict)  #: a description per name, when known
    #: What the cuts that datacards tune read from each event besides its records (the
    #: flat tree's ``tof_dt``, ``TKU_momenta`` and ``TKD_momenta``): float64 (rows,), the
    #: TOF1 - TOF0 time difference in ns as "TOFDT" judges it, 0 without one space point
    #: at each station; float32, the momenta of every row's track points at station 5,
    #: plane 2 of tracker 0 and of tracker 1, row after row; uint32 (rows,), how many
    #: of them each row has.
    time_differences: np.ndarray | None = None
    TKU_momenta: np.ndarray | None = None
    TKU_counts: np.ndarray | None = None
    TKD_momenta: np.ndarray | None = None
    TKD_counts: np.ndarray | None = None

    @property
    def selected(self) -> bool:
        """Whether the module judged this spill: a physics spill with DAQ data."""
        return self.has_daq_data and self.daq_event_type == PHYSICS_EVENT

    @property
    def counted(self) -> bool:
        """Whether its events enter cut flows: judged, and without errors recorded by
        the module (an error may have stopped the cuts half way)."""
        return self.selected and not self.errors

    @staticmethod
    def document_counted(document: Mapping[str, Any]) -> bool:
        """:attr:`counted` for a parsed spill document."""
        errors = (document.get("errors") or {}).get(MODULE_ERROR_SOURCE)
        return (document.get("daq_data") is not None
                and document.get("daq_event_type") == PHYSICS_EVENT and not errors)

    @classmethod
    def from_document(cls, document: Mapping[str, Any], names: list[str]) -> SpillCuts:
        """The cuts of a spill document (a parsed JSON spill), with each name's first
        description. Names not yet in `names` are appended to it; columns follow its
        order. ValueError, with the core library's message, for a document it does
        not read as a spill."""
        return cls.from_text(json.dumps(document), names, descriptions=True)

    @classmethod
    def from_text(cls, text: str | bytes, names: list[str],
                  descriptions: bool = False) -> SpillCuts:
        """The cuts of a spill document's JSON text, read by the compiled reader of
        cut tables that the run uses. Names not yet in `names` are appended to it;
        with `descriptions`, each name's first description is kept too. ValueError
        for a text that the core library does not read as a spill."""
        from reconcuts import _engine

        table = _engine.spill_table(text, names, descriptions)
        names.extend(table["names"][len(names):])
        return from_table(table)

    def column(self, name: str) -> int | None:
        """The column of a cut name, or None."""
        try:
            return self.names.index(name)
        except ValueError:
            return None


def from_table(table: dict[str, Any], shared: tuple[str, ...] = ()) -> SpillCuts:
    """:class:`SpillCuts` of a cut table as the engine gives it. `shared` is the names
    of an earlier spill's table of the same reader: names are only ever appended, so
    while the table has as many, that tuple serves again and spills share it."""
    names = shared if len(shared) == len(table["names"]) else tuple(table["names"])
    return SpillCuts(
        run_number=table["run_number"],
        spill_number=table["spill_number"],
        daq_event_type=table["daq_event_type"],
        has_daq_data=table["has_daq_data"],
        errors=list(table["errors"]),
        names=names,
        event_numbers=table["event_numbers"],
        judged=table["judged"],
        passed=table["passed"],
        values=table["values"],
        measured=table["measured"],
        mom_loss=table["mom_loss"],
        descriptions=table.get("descriptions", {}),
        time_differences=table["time_differences"],
        TKU_momenta=table["TKU_momenta"],
        TKU_counts=table["TKU_counts"],
        TKD_momenta=table["TKD_momenta"],
        TKD_counts=table["TKD_counts"],
    )
