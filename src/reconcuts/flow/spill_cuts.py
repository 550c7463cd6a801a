"""The cut results of one spill as arrays."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Mapping

import numpy as np

from reconcuts._constants import MODULE_ERROR_SOURCE, PHYSICS_EVENT, SUMMARY_CUT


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
    descriptions: dict[str, str] = field(default_factory=dict)  #: a description per name, when known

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
        """The cuts of a spill document (a parsed JSON spill). Names not yet in `names`
        are appended to it; columns follow its order."""
        rows: list[dict[str, Any]] = []
        event_numbers: list[int] = []
        known = {name: column for column, name in enumerate(names)}
        descriptions: dict[str, str] = {}
        for event in document.get("recon_events") or ():
            if not event or not event.get("cuts"):
                continue
            event_numbers.append(int(event["event_number"]))
            chosen: dict[str, Any] = {}
            for cut in event["cuts"]:
                name = cut["name"]
                if name not in known:
                    known[name] = len(names)
                    names.append(name)
                if name not in chosen or name == SUMMARY_CUT:
                    chosen[name] = cut
                descriptions.setdefault(name, cut["description"])
            rows.append(chosen)
        width = len(names)
        judged = np.zeros((len(rows), width), dtype=bool)
        passed = np.zeros((len(rows), width), dtype=bool)
        values = np.zeros((len(rows), width), dtype=np.float32)
        for row, chosen in enumerate(rows):
            for name, cut in chosen.items():
                column = known[name]
                judged[row, column] = True
                passed[row, column] = bool(cut["passed"])
                values[row, column] = cut["value"]
        errors = (document.get("errors") or {}).get(MODULE_ERROR_SOURCE) or []
        return cls(
            run_number=int(document.get("run_number", 0)),
            spill_number=int(document.get("spill_number", 0)),
            daq_event_type=str(document.get("daq_event_type", "")),
            has_daq_data=document.get("daq_data") is not None,
            errors=[str(error) for error in errors],
            names=tuple(names),
            event_numbers=np.asarray(event_numbers, dtype=np.int32),
            judged=judged,
            passed=passed,
            values=values,
            descriptions=descriptions,
        )

    def column(self, name: str) -> int | None:
        """The column of a cut name, or None."""
        try:
            return self.names.index(name)
        except ValueError:
            return None
