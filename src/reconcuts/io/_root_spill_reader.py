"""Reads spills from the ``spills`` tree of a ROOT file."""

from __future__ import annotations

from pathlib import Path
from typing import Any, Iterator

from reconcuts._native import load_vorn
from reconcuts.io.spill_input import SpillInput, recorded_module_errors

#: Name of the tree of ``VORN::Data`` and of its branch.
SPILL_TREE = "spills"
SPILL_BRANCH = "data"


def _why_unopened(path: Path) -> str:
    """Why ROOT cannot open `path`, in the native reader's words: a file that is no ROOT
    file, or one cut short. The native reader also reads what ROOT recovers of a file
    cut short; this one does not."""
    from reconcuts._native import engine

    try:
        engine().root_spill_entries(str(path))
    except ValueError as error:
        return str(error)
    return (f"{path}: the file is damaged; ROOT recovers part of it, which 'reconcuts run' "
            "reads")


class RootSpillReader:
    """Streams the entries of a ROOT file's ``spills`` tree as ``VORN::Data`` proxies.

    Each proxy is the tree's own buffer, valid until the next entry is read; the
    module copies what it is given, so the pipeline takes one entry at a time.
    """

    def __init__(self, path: Path | str, *, first_entry: int = 0,
                 stop_entry: int | None = None) -> None:
        """Opens `path` and finds the tree; OSError or ValueError when it cannot.
        Iterating gives entries `first_entry` up to, not including, `stop_entry` (by
        default the end of the tree)."""
        self.path = Path(path)
        self._root = load_vorn()
        if not self.path.is_file():
            raise FileNotFoundError(f"{self.path}: no such file")
        try:
            self._file = self._root.TFile.Open(str(self.path), "READ")
        except OSError:  # PyROOT raises for a file it cannot open, with a bare message
            self._file = None
        if not self._file or self._file.IsZombie():
            self._file = None
            raise OSError(_why_unopened(self.path))
        tree = self._file.Get(SPILL_TREE)
        if not tree or not tree.InheritsFrom("TTree"):
            self.close()
            raise ValueError(f"{self.path}: no TTree named {SPILL_TREE!r}")
        branch = tree.GetBranch(SPILL_BRANCH)
        if not branch or branch.GetClassName() != "VORN::Data":
            self.close()
            raise ValueError(f"{self.path}: tree {SPILL_TREE!r} has no branch {SPILL_BRANCH!r} of VORN::Data")
        self._tree = tree
        self.entries = int(tree.GetEntries())  #: number of spills in the file
        stop = self.entries if stop_entry is None else min(stop_entry, self.entries)
        if first_entry < 0 or stop < first_entry:
            self.close()
            raise ValueError(f"{self.path}: no entry range {first_entry} to {stop_entry}")
        self._range = range(first_entry, stop)
        self._entry = first_entry

    def __iter__(self) -> Iterator[SpillInput]:
        tree = self._tree
        for entry in self._range:
            self._entry = entry
            location = f"{self.path}:entry {entry}"
            if tree.GetEntry(entry) <= 0:
                yield SpillInput(location, problem="ROOT could not read the entry")
                continue
            data = getattr(tree, SPILL_BRANCH)
            yield SpillInput(location, payload=data, prior_errors=recorded_module_errors(data))
        self._entry = self._range.stop

    def progress(self) -> float:
        """The share of the entries to read that has been read so far."""
        done = self._entry - self._range.start
        return done / len(self._range) if len(self._range) else 1.0

    def close(self) -> None:
        """Closes the file."""
        if getattr(self, "_file", None):
            self._file.Close()
            self._file = None
