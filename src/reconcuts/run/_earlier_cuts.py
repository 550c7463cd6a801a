"""The cut records that spills bring from an earlier run of the module."""

from __future__ import annotations

from typing import Any

from reconcuts._constants import MODULE_CUT_NAMES
from reconcuts.run.summary import RunSummary


class EarlierCuts:
    """Removes (by default) or counts the records of the module's own cut names that
    the events of a spill hold before the module processes it.

    The work is done by the core library's ``VORN::RemoveCutRecords`` and
    ``VORN::CountEventsWithCutRecords`` on the spill of a ``VORN::Data`` proxy, in
    place. JSON text is read into a proxy first; text that the core library cannot
    read is handed on as it is, for the module to record what is wrong with it.
    """

    def __init__(self, *, keep: bool) -> None:
        """A handler that keeps the records when `keep`, else removes them; loads ROOT."""
        from reconcuts._native import load_vorn

        root = load_vorn()
        self.keep = keep
        self._vorn = root.VORN
        self._root = root
        self._names = root.std.vector["std::string"](MODULE_CUT_NAMES)

    def handle(self, payload: Any, summary: RunSummary) -> Any:
        """The payload to hand to the module, its earlier records removed unless kept;
        the events concerned are counted in `summary`."""
        if isinstance(payload, (str, bytes)):
            try:
                data = self._vorn.DataFromJsonText(payload)
            except Exception:  # the core library's exception: the module reports it
                return payload
            self._root.SetOwnership(data, True)
            payload = data
        spill = payload.GetSpill() if hasattr(payload, "GetSpill") else None
        if not spill:
            return payload
        if self.keep:
            summary.events_with_kept_cuts += self._vorn.CountEventsWithCutRecords(spill, self._names)
        else:
            summary.events_cleared += self._vorn.RemoveCutRecords(spill, self._names)
        return payload
