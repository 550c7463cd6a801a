"""The cut results of one event, and each of its cut records, as plain Python values."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Mapping


@dataclass(frozen=True)
class CutRecord:
    """A result record: the cut's name, its condition, the verdict, the tested value."""

    name: str
    description: str  #: the condition as text, e.g. "TKU_mom>=130&&TKU_mom<=150"
    passed: bool
    value: float  #: the tested quantity (float32 precision)


@dataclass(frozen=True)
class EventCuts:
    """An event's identity and its cut records, in the order they were appended."""

    run_number: int
    spill_number: int
    event_number: int
    records: tuple[CutRecord, ...] = field(default_factory=tuple)

    def __getitem__(self, name: str) -> CutRecord:
        """The latest record of the cut `name`; KeyError when the event has none."""
        for record in reversed(self.records):
            if record.name == name:
                return record
        raise KeyError(name)

    def __contains__(self, name: object) -> bool:
        return any(record.name == name for record in self.records)

    def passed(self, name: str) -> bool:
        """Whether the event holds a record of `name` that passed."""
        return name in self and self[name].passed

    def as_dict(self) -> dict[str, Any]:
        """Plain values: identity, and per cut name (latest record) its description,
        pass flag and value."""
        return {
            "run_number": self.run_number,
            "spill_number": self.spill_number,
            "event_number": self.event_number,
            "cuts": {
                record.name: {"description": record.description, "passed": record.passed,
                              "value": record.value}
                for record in self.records
            },
        }

    @classmethod
    def from_document(cls, spill: Mapping[str, Any], event: Mapping[str, Any]) -> EventCuts:
        """The cuts of an event of a parsed spill document."""
        records = tuple(
            CutRecord(str(cut["name"]), str(cut["description"]), bool(cut["passed"]),
                      float(cut["value"]))
            for cut in event.get("cuts") or ()
        )
        return cls(int(spill.get("run_number", 0)), int(spill.get("spill_number", 0)),
                   int(event["event_number"]), records)
