"""Writes spills to a ROOT file: the ``VORN::Data`` tree, a flat tree of cut results
for uproot users, and the run's metadata as JSON text."""

from __future__ import annotations

import json
from pathlib import Path
from typing import TYPE_CHECKING, Any, Mapping, Sequence

import numpy as np

from reconcuts._native import engine, load_vorn
from reconcuts.io._atomic_file import AtomicFile
from reconcuts.io._root_spill_reader import SPILL_BRANCH, SPILL_TREE
from reconcuts.io.root_compression import root_compression
from reconcuts.flow.spill_cuts import SpillCuts

if TYPE_CHECKING:
    from reconcuts.flow.cut_histograms import CutHistograms

#: Name and title of the flat tree: one entry per event with cut results (the engine's).
CUT_TREE: str = engine().CUT_TREE
CUT_TREE_TITLE: str = engine().CUT_TREE_TITLE
#: Per kind of a cut's branch ("judged", "passed", "value", "measured"), the suffix of
#: its name after the cut's prefix (the engine's).
CUT_BRANCH_SUFFIXES: dict[str, str] = dict(engine().CUT_BRANCH_SUFFIXES)


def cut_tree_branches(cut_names: Sequence[str]) -> list[tuple[str, str, str, str, int]]:
    """The flat tree's branches for `cut_names` as the engine lays them out: (name, leaf
    type, title, kind, index of the cut or -1). ValueError when two names give one
    branch name."""
    return [tuple(branch) for branch in engine().cut_tree_branches(list(cut_names))]


#: Directory of the histograms of the cut variables: one TH1D per histogram and selection.
HISTOGRAM_DIRECTORY = "histograms"
HISTOGRAM_DIRECTORY_TITLE = "Histograms of the cut variables"
#: The TObjString in that directory with the events filled and those left out, as JSON.
HISTOGRAM_COUNTS = "counts"


def histogram_name(key: str, selection: str) -> str:
    """The name of the TH1D of one selection of a histogram, e.g. ``TOFDT_all``."""
    return f"{key}_{selection}"


def _root_text(text: str) -> str:
    """A matplotlib mathtext label in ROOT's TLatex notation."""
    return text.replace("$", "").replace("\\,", " ").replace("\\", "#")


#: One TH1D: name, title, bins, low edge, high edge, contents with the flow bins.
HistogramObject = tuple[str, str, int, float, float, "np.ndarray"]


def histogram_objects(histograms: CutHistograms) -> tuple[list[HistogramObject], str]:
    """The TH1Ds of the histograms, a TH1D per histogram and selection with its flow
    bins, and the JSON text of their bookkeeping (the events filled and left out)."""
    from reconcuts.flow.histogram_spec import ALL

    objects: list[HistogramObject] = []
    for spec in histograms.specs.values():
        width = f"{spec.width:g} {_root_text(spec.unit)}".strip()
        for selection in spec.selections:
            what = "all judged events" if selection == ALL else f"events {selection}"
            title = (f"{_root_text(spec.title)}, {what};{_root_text(spec.axis_label)};"
                     f"Events / {width}")
            counts = np.asarray(histograms.counts[spec.key][selection], dtype=np.float64)
            objects.append((histogram_name(spec.key, selection), title, spec.bins,
                            float(spec.start), float(spec.stop), counts))
    bookkeeping = json.dumps({"events": histograms.events, "left_out": histograms.left_out})
    return objects, bookkeeping


def add_run_objects(path: Path, display: Path | str, metadata: Mapping[str, str] | None,
                    histograms: CutHistograms | None) -> None:
    """Adds `metadata` (object name to JSON text, each a ``TObjString``) and the
    histograms to the closed ROOT file `path`, without PyROOT: in the directory
    ``histograms`` a TH1D per histogram and selection (flow bins included, entries set
    to the events on the axis) and their bookkeeping as the JSON TObjString
    ``counts``. OSError naming `display` when the file cannot be written."""
    if not metadata and histograms is None:
        return

    objects, bookkeeping = (None, "") if histograms is None else histogram_objects(histograms)
    engine().add_root_objects(str(path), str(display), list((metadata or {}).items()),
                              objects, bookkeeping, HISTOGRAM_DIRECTORY,
                              HISTOGRAM_DIRECTORY_TITLE, HISTOGRAM_COUNTS)


def branch_prefix(cut_name: str) -> str:
    """The branch-name prefix of a cut: its name with characters other than letters,
    digits and underscores replaced by underscores (the engine's rule)."""
    return engine().branch_prefix(cut_name)


class RootSpillWriter:
    """Writes a ROOT file with the tree ``spills`` (branch ``data``, ``VORN::Data``),
    optionally the flat tree ``cut_results`` and one ``TObjString`` per metadata item.

    Collections are streamed object-wise rather than ROOT's default member-wise, so
    that uproot can read the ``VORN::Data`` objects as well as ROOT can. Nothing
    appears under the final name until :meth:`close`. The native run writes the trees
    itself (see :meth:`native_output`) and adds the run's objects at the end; the
    file is opened in Python (with PyROOT) only to write spills from Python.
    """

    def __init__(self, path: Path | str, cut_names: Sequence[str] | None = None,
                 durable: bool = True, compression: str | int | None = None) -> None:
        """Creates the temporary output. With `cut_names`, the flat tree has the
        branches that :func:`cut_tree_branches` gives for them (``<prefix>_judged``,
        ``<prefix>_passed``, ``<prefix>_value``, ``<prefix>_measured`` where a value can
        mean "not measured", ``mom_loss``), each titled with its meaning. `durable` as
        for :class:`AtomicFile`. `compression` as :func:`root_compression` takes it
        (None: ZSTD at level 1). OSError when the file cannot be created, ValueError
        when two cut names give one branch name or for a bad compression setting."""
        self.path = Path(path)
        #: ROOT's integer setting of the file's compression (100 x algorithm + level)
        self.compression: int = root_compression(compression)
        self._cut_names: tuple[str, ...] = tuple(cut_names or ())
        self._with_cut_tree = cut_names is not None
        try:
            self._branches = cut_tree_branches(self._cut_names)
        except ValueError:
            raise ValueError(f"cut names give clashing branch names: {list(self._cut_names)}") from None
        self._output = AtomicFile(self.path, durable)
        self._root: Any = None
        self._file = None
        self._member_wise = None
        self._native = False

    def native_output(self) -> tuple[str, list[str]]:
        """Where the native run writes the trees (the temporary file) and the columns
        of the flat tree; :meth:`close` then adds the run's objects. Only before any
        spill was written from Python."""
        if self._file is not None:
            raise RuntimeError(f"{self.path}: spills were written from Python already")
        self._native = True
        return str(self._output.path), list(self._cut_names)

    def _open(self) -> None:
        if self._file is not None:
            return
        if self._native:
            raise RuntimeError(f"{self.path}: the native run writes the spills")
        try:
            self._root = root = load_vorn()
            try:
                self._file = root.TFile.Open(str(self._output.path), "RECREATE", "",
                                             self.compression)
            except OSError:  # PyROOT raises for a file it cannot open, with a bare message
                self._file = None
            if not self._file or self._file.IsZombie():
                self._file = None
                raise OSError(f"{self.path}: ROOT cannot create the file")
            self._member_wise = root.TVirtualStreamerInfo.SetStreamMemberWise(False)
            self._file.cd()
            self._spills = root.TTree(SPILL_TREE, "Spills (VORN::Data)")
            root.SetOwnership(self._spills, False)  # the file owns its trees and deletes them
            self._buffer = root.VORN.Data()
            self._spills.Branch(SPILL_BRANCH, self._buffer)
            self._cuts_tree = None
            if self._with_cut_tree:
                self._make_cut_tree()
        except BaseException:
            self.abort()
            raise

    def _make_cut_tree(self) -> None:
        types = {"I": "i4", "O": "?", "F": "f4", "D": "f8"}
        self._row_type = np.dtype([(name, types[leaf]) for name, leaf, *_ in self._branches
                                   if leaf in types], align=True)
        self._row = np.zeros(1, dtype=self._row_type)
        tree = self._root.TTree(CUT_TREE, CUT_TREE_TITLE)
        self._root.SetOwnership(tree, False)  # the file owns its trees and deletes them
        self._lists: dict[str, Any] = {}  # the std::vector<float> of each 'V' branch
        for name, leaf, title, _, _ in self._branches:
            if leaf in types:
                tree.Branch(name, self._row[name], f"{name}/{leaf}").SetTitle(title)
            else:
                self._lists[name] = self._root.std.vector["float"]()
                tree.Branch(name, self._lists[name]).SetTitle(title)
        self._cuts_tree = tree

    def write(self, data: Any, cuts: SpillCuts | None = None, source: str | None = None) -> None:
        """Writes the spill of a ``VORN::Data`` proxy; `cuts`, its cut results, fill
        the flat tree (leave it out for spills whose events do not count). `source`, the
        text the spill was read from, is not needed: the tree holds the event model."""
        self._open()
        self._buffer.__assign__(data)
        if self._spills.Fill() < 0:
            raise OSError(f"cannot write {self.path}: ROOT failed to write a spill (disk full or file too large?)")
        if cuts is not None and self._cuts_tree is not None and len(cuts.event_numbers):
            self._fill_cuts(cuts)
        self._check()

    def write_document(self, document: Mapping[str, Any]) -> None:
        """Writes one spill given as a parsed spill document."""
        self._open()
        data = self._root.VORN.DataFromJsonText(json.dumps(document, separators=(",", ":")))
        self._root.SetOwnership(data, True)
        self.write(data)

    def _fill_cuts(self, cuts: SpillCuts) -> None:
        rows = np.zeros(len(cuts.event_numbers), dtype=self._row_type)
        columns = [cuts.column(name) for name in self._cut_names]
        cells = {"judged": cuts.judged, "passed": cuts.passed, "value": cuts.values,
                 "measured": cuts.measured}
        lists = []  # (vector, momenta, offsets) of each 'V' branch
        for name, _, _, kind, cut in self._branches:
            if kind in ("TKU_momenta", "TKD_momenta"):
                momenta = getattr(cuts, kind)
                counts = getattr(cuts, kind.replace("momenta", "counts"))
                offsets = np.concatenate([[0], np.cumsum(counts, dtype=np.int64)])
                lists.append((self._lists[name], momenta, offsets))
            elif kind == "time_difference":
                rows[name] = cuts.time_differences
            elif kind == "run_number":
                rows[name] = cuts.run_number
            elif kind == "spill_number":
                rows[name] = cuts.spill_number
            elif kind == "event_number":
                rows[name] = cuts.event_numbers
            elif kind == "mom_loss":
                rows[name] = cuts.mom_loss
            elif columns[cut] is not None:
                rows[name] = cells[kind][:, columns[cut]]
        row, tree = self._row, self._cuts_tree
        for index in range(len(rows)):
            row[0] = rows[index]
            for vector, momenta, offsets in lists:
                vector.clear()
                for momentum in momenta[offsets[index]:offsets[index + 1]]:
                    vector.push_back(float(momentum))
            if tree.Fill() < 0:
                raise OSError(f"cannot write {self.path}: ROOT failed to write cut results (disk full or file too large?)")

    def _check(self) -> None:
        if self._file.TestBit(self._root.TFile.kWriteError):
            raise OSError(f"cannot write {self.path}: ROOT reported a write error (disk full or file too large?)")

    def close(self, metadata: Mapping[str, str] | None = None,
              histograms: CutHistograms | None = None) -> None:
        """Writes the trees (unless the native run wrote them), closes the file, adds
        `metadata` and `histograms` to it (see :func:`add_run_objects`) and gives it
        its name."""
        try:
            if not self._native:
                self._open()
                self._file.cd()
                self._spills.Write()
                if self._cuts_tree is not None:
                    self._cuts_tree.Write()
                self._check()
                self._file.Close()
                self._file = None
                self._restore()
            add_run_objects(self._output.path, self.path, metadata, histograms)
            self._output.commit()
        except BaseException:
            self.abort()
            raise

    def _restore(self) -> None:
        if self._member_wise is not None:
            self._root.TVirtualStreamerInfo.SetStreamMemberWise(self._member_wise)
            self._member_wise = None

    def abort(self) -> None:
        """Drops everything written; no file appears under the final name."""
        if self._file:
            self._file.Close()
            self._file = None
        self._restore()
        self._output.discard()
