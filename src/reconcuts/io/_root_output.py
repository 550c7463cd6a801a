"""A ROOT output: the file whose trees the engine writes (the ``VORN::Data`` tree
``spills`` and the flat tree of cut results for uproot users), to which the run's
metadata as JSON text and its histograms are added before it takes its name."""

from __future__ import annotations

import json
from pathlib import Path
from typing import TYPE_CHECKING, Any, Mapping, Sequence

import numpy as np

from reconcuts.io.formats import ROOT_FILE
from reconcuts.io.spill_output import PendingOutput
from reconcuts.io.root_compression import root_compression

if TYPE_CHECKING:
    from reconcuts.flow.cut_histograms import CutHistograms


def _engine() -> Any:
    from reconcuts import _engine as engine

    return engine


#: Name and title of the flat tree: one entry per event with cut results (the engine's).
CUT_TREE: str = _engine().CUT_TREE
CUT_TREE_TITLE: str = _engine().CUT_TREE_TITLE
#: Per kind of a cut's branch ("judged", "passed", "value", "measured"), the suffix of
#: its name after the cut's prefix (the engine's).
CUT_BRANCH_SUFFIXES: dict[str, str] = dict(_engine().CUT_BRANCH_SUFFIXES)


def cut_tree_branches(cut_names: Sequence[str]) -> list[tuple[str, str, str, str, int]]:
    """The flat tree's branches for `cut_names` as the engine lays them out: (name, leaf
    type, title, kind, index of the cut or -1). ValueError when two names give one
    branch name."""
    return [tuple(branch) for branch in _engine().cut_tree_branches(list(cut_names))]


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
    _engine().add_root_objects(str(path), str(display), list((metadata or {}).items()),
                              objects, bookkeeping, HISTOGRAM_DIRECTORY,
                              HISTOGRAM_DIRECTORY_TITLE, HISTOGRAM_COUNTS)


class PendingRootFile(PendingOutput):
    """A ROOT file whose trees the engine writes under a temporary name: the tree
    ``spills`` (branch ``data``, ``VORN::Data``) and, given cut names, the flat tree
    ``cut_results``. :meth:`complete` adds the run's objects and gives the file its
    name; nothing appears under the final name before."""

    def __init__(self, path: Path | str, cut_names: Sequence[str] | None = None,
                 durable: bool = True, compression: str | int | None = None) -> None:
        """Creates the temporary file. With `cut_names`, the flat tree has the branches
        that :func:`cut_tree_branches` gives for them (``<prefix>_judged``,
        ``<prefix>_passed``, ``<prefix>_value``, ``<prefix>_measured`` where a value can
        mean "not measured", ``mom_loss``), each titled with its meaning. `durable` as
        for :class:`AtomicFile`. `compression` as :func:`root_compression` takes it
        (None: ZSTD at level 1). OSError when the file cannot be created, ValueError
        when two cut names give one branch name or for a bad compression setting."""
        compression_code = root_compression(compression)
        names = None if cut_names is None else tuple(cut_names)
        try:
            cut_tree_branches(names or ())
        except ValueError:
            raise ValueError(f"cut names give clashing branch names: {list(names or ())}") from None
        super().__init__(path, ROOT_FILE, durable, cut_names=names, compression=compression_code)

    def _store(self, metadata: Mapping[str, str] | None,
               histograms: CutHistograms | None) -> None:
        add_run_objects(Path(self.output.path), self.path, metadata, histograms)
