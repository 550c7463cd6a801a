"""Reading cut results back: per event as Python values, per cut as NumPy arrays.

Functions here take a processed file (JSON lines or ROOT, as ``reconcuts run`` writes
them) or a processed spill (what ``MapCppReconCuts.process`` returns).
"""

from __future__ import annotations

import dataclasses
import json
import logging
import warnings
from pathlib import Path
from typing import Any, Callable, Iterator, Mapping

import numpy as np

from reconcuts.flow.cut_flow import CutFlow
from reconcuts.flow.cut_histograms import CutHistograms
from reconcuts.flow.cut_table import CutTable
from reconcuts.flow.recut import RecutInputs
from reconcuts.flow.event_cuts import EventCuts
from reconcuts.io.formats import ROOT_FILE, format_of
from reconcuts.io._json_lines_output import metadata_path
from reconcuts.flow.spill_cuts import SpillCuts, from_table

log = logging.getLogger(__name__)


def _recut_branches() -> tuple[str, str, str]:
    from reconcuts import _engine

    return (_engine.TIME_DIFFERENCE_BRANCH, _engine.TKU_MOMENTA_BRANCH,
            _engine.TKD_MOMENTA_BRANCH)


#: Branches of the flat tree with what re-cutting needs besides the records (the engine's).
TIME_DIFFERENCE, TKU_MOMENTA, TKD_MOMENTA = _recut_branches()


class NoCutResults(ValueError):
    """The file holds no cut results to read: it is a file of spills that
    ``reconcuts run`` has not processed (or none of its events was judged)."""

    def __init__(self, path: Path) -> None:
        super().__init__(f"{path} holds no cut results: no event of a physics spill carries "
                         f"the records of MapCppReconCuts; run 'reconcuts run {path} -o OUTPUT' "
                         "and give OUTPUT instead")
        self.path = path  #: the file without cut results


def _documents(path: Path) -> Iterator[dict[str, Any]]:
    """The spill documents of a file, one at a time; unreadable lines are skipped."""
    if format_of(path) == ROOT_FILE:
        spills = _root_spills(path)
        try:
            while (text := spills.next_text()) is not None:
                yield json.loads(text)
        finally:
            spills.close()
        return
    for _, text in _json_lines(path):
        yield json.loads(text)


def _json_lines(path: Path) -> Iterator[tuple[str, str]]:
    """The location and text of each readable line of a JSON-lines file; the others
    are skipped with a warning naming where they are."""
    from reconcuts.io._json_lines_reader import JsonLinesReader

    for item in JsonLinesReader(path):
        if item.text is None:
            log.warning("%s: skipped: %s", item.location, item.problem)
            continue
        yield item.location, item.text


def _root_spills(path: Path) -> Any:
    """The engine's reader of a ROOT file's spills; OSError or ValueError, as the
    ROOT reader of a run gives them, when the file has none."""
    from reconcuts._native import engine

    if not path.is_file():
        raise FileNotFoundError(f"{path}: no such file")
    return engine().RootSpills(str(path))


def _spill_document(spill: Any) -> dict[str, Any]:
    if isinstance(spill, Mapping):
        return dict(spill)
    if isinstance(spill, (str, bytes)):
        return json.loads(spill)
    from reconcuts._native import load_vorn

    return json.loads(str(load_vorn().VORN.DataToJsonText(spill)))


def event_cuts(spill: Any) -> list[EventCuts]:
    """The cut records of every event holding cut results in one spill, given as a
    ``VORN::Data`` proxy, a spill document (dict) or its JSON text."""
    document = _spill_document(spill)
    return [
        EventCuts.from_document(document, event)
        for event in document.get("recon_events") or ()
        if event and event.get("cuts")
    ]


def read_events(path: Path | str) -> Iterator[EventCuts]:
    """The cut records of each event that a cut flow counts (events of physics spills
    without errors recorded by the module), read one spill at a time."""
    for document in _documents(Path(path)):
        if SpillCuts.document_counted(document):
            yield from event_cuts(document)


def iter_spill_cuts(path: Path | str) -> Iterator[SpillCuts]:
    """The cut results of each spill of a file as arrays, one spill at a time."""
    path = Path(path)
    if format_of(path) == ROOT_FILE:
        spills = _root_spills(path)
        shared: tuple[str, ...] = ()
        try:
            while (table := spills.next_table()) is not None:
                cuts = from_table(table, shared)
                shared = cuts.names
                yield cuts
        finally:
            spills.close()
        return
    names: list[str] = []
    for location, text in _json_lines(path):
        try:
            yield SpillCuts.from_text(text, names, descriptions=True)
        except ValueError as error:
            log.warning("%s: skipped: %s", location, error)


def _table_from_cut_tree(path: Path) -> CutTable | None:
    """The table from the flat ``cut_results`` tree through uproot, when both exist."""
    try:
        import uproot
    except ImportError:
        return None
    from reconcuts import _engine
    from reconcuts.io._root_output import CUT_BRANCH_SUFFIXES, CUT_TREE

    with uproot.open(path) as file:
        if CUT_TREE not in file:
            return None
        tree = file[CUT_TREE]
        jagged = [name for name in (TKU_MOMENTA, TKD_MOMENTA) if name in tree]
        arrays = tree.arrays([name for name in tree.keys() if name not in jagged], library="np")
        inputs = _recut_inputs(tree, arrays) if len(jagged) == 2 else None
        known = {}
        try:
            flow = json.loads(str(file["cutflow"]))
            known = {_engine.branch_prefix(entry["name"]): entry["name"] for entry in flow["cuts"]}
        except (KeyError, ValueError, TypeError):
            pass
    judged_suffix = CUT_BRANCH_SUFFIXES["judged"]
    prefixes = [key[: -len(judged_suffix)] for key in arrays if key.endswith(judged_suffix)]
    names = tuple(known.get(prefix, prefix) for prefix in prefixes)
    rows = len(arrays["event_number"])
    judged = np.zeros((rows, len(names)), dtype=bool)
    passed = np.zeros((rows, len(names)), dtype=bool)
    values = np.zeros((rows, len(names)), dtype=np.float32)
    # Trees written since they record it say which values were measured.
    measured_suffix = CUT_BRANCH_SUFFIXES["measured"]
    measured = (np.zeros((rows, len(names)), dtype=bool)
                if any(key.endswith(measured_suffix) for key in arrays) else None)
    for column, prefix in enumerate(prefixes):
        judged[:, column] = arrays[prefix + judged_suffix]
        passed[:, column] = arrays[prefix + CUT_BRANCH_SUFFIXES["passed"]]
        values[:, column] = arrays[prefix + CUT_BRANCH_SUFFIXES["value"]]
        if measured is not None:
            flag = prefix + CUT_BRANCH_SUFFIXES["measured"]
            # A cut without a "not measured" case has no flag: its judged values are.
            measured[:, column] = arrays[flag] if flag in arrays else judged[:, column]
    # Columns of names that no event holds are left out, as a table read from spills has them.
    keep = judged.any(axis=0)
    return CutTable(
        tuple(name for name, kept in zip(names, keep) if kept),
        arrays["run_number"].astype(np.int32), arrays["spill_number"].astype(np.int32),
        arrays["event_number"].astype(np.int32), judged[:, keep], passed[:, keep], values[:, keep],
        measured=None if measured is None else measured[:, keep], recut_inputs=inputs,
    )


def _recut_inputs(tree: Any, arrays: Mapping[str, np.ndarray]) -> RecutInputs | None:
    """What re-cutting needs, from the flat tree's time differences and reference
    momenta; None when it lacks them."""
    if TIME_DIFFERENCE not in arrays:
        return None
    lists = {}
    for name in (TKU_MOMENTA, TKD_MOMENTA):
        jagged = tree[name].array(library="ak")
        import awkward

        lists[name] = (awkward.to_numpy(awkward.flatten(jagged)).astype(np.float32),
                       RecutInputs.offsets(awkward.to_numpy(awkward.num(jagged))))
    return RecutInputs(arrays[TIME_DIFFERENCE].astype(np.float64), *lists[TKU_MOMENTA],
                       *lists[TKD_MOMENTA])


def read_cut_table(path: Path | str) -> CutTable:
    """Every counted event's cut results as arrays. A ROOT file written by
    ``reconcuts run`` is read from its flat ``cut_results`` tree with uproot (no ROOT
    needed); other files spill by spill. :class:`NoCutResults` when no event holds
    cut results (a file of spills that ``reconcuts run`` has not processed). The
    table knows the "good_particle" list and thresholds of the cut flow stored with
    the file, when there is one."""
    path = Path(path)
    table = _table_from_cut_tree(path) if format_of(path) == ROOT_FILE else None
    if table is None:
        table = CutTable.from_spills(iter_spill_cuts(path))
    if len(table.event_number) == 0:
        raise NoCutResults(path)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", MissingMetadataWarning)
            flow = read_cut_flow(path)
    except (ValueError, OSError, KeyError, TypeError):
        return table
    return dataclasses.replace(table, good_particle=flow.good_particle, thresholds=flow.thresholds)


#: What :func:`read_metadata` reads from a ROOT output, each a ``TObjString`` of JSON.
METADATA_NAMES = ("cutflow", "datacards", "thresholds")


class MissingMetadataWarning(UserWarning):
    """A JSON-lines file was given without the metadata file that belongs beside it."""


def read_metadata(path: Path | str) -> dict[str, Any]:
    """What an output file carries about how it was made, as parsed JSON:
    ``"cutflow"``, ``"datacards"`` (as given to the run) and ``"thresholds"`` (what
    the module used after its rules for missing sections and keys, as datacards that
    spell out every value; outputs of earlier versions lack it). Empty when the file
    carries nothing; for a JSON-lines file whose metadata file is missing, a
    :class:`MissingMetadataWarning` says so."""
    path = Path(path)
    if format_of(path) != ROOT_FILE:
        sidecar = metadata_path(path)
        if not sidecar.is_file():
            warnings.warn(
                f"{path}: no metadata beside it ({sidecar.name} is missing), so no cut flow, "
                "datacards or thresholds; files that 'reconcuts run -o' writes have one",
                MissingMetadataWarning, stacklevel=2)
            return {}
        return json.loads(sidecar.read_text(encoding="utf-8"))
    out: dict[str, Any] = {}
    try:
        import uproot
    except ImportError:
        from reconcuts._native import load_vorn

        root = load_vorn()
        file = root.TFile.Open(str(path), "READ")
        if not file or file.IsZombie():
            raise OSError(f"{path}: ROOT cannot open the file")
        try:
            for name in METADATA_NAMES:
                obj = file.Get(name)
                if obj:
                    out[name] = json.loads(str(obj.GetString()))
        finally:
            file.Close()
        return out
    with uproot.open(path) as file:
        for name in METADATA_NAMES:
            if name in file:
                out[name] = json.loads(str(file[name]))
    return out


def _stored_thresholds(metadata: Mapping[str, Any], flow: CutFlow) -> Any:
    """The thresholds that a file's metadata gives for its flow, from its
    "thresholds" or else from the "datacards" it was run with (as files written before
    flows carried their thresholds store them); None when neither gives the flow's
    "good_particle" list."""
    from reconcuts.flow.cut_settings import CutSettings

    for key in ("thresholds", "datacards"):
        try:
            settings = CutSettings.from_datacards(metadata.get(key))
        except ValueError:
            continue
        if settings.good_particle == flow.good_particle:
            return settings
    return None


def read_cut_flow(path: Path | str) -> CutFlow:
    """The cut flow stored with an output file, with the thresholds it was counted
    under (from the metadata's "thresholds" or "datacards" for a file whose flow does
    not hold them; None when neither is stored); ValueError when it has none."""
    path = Path(path)
    if format_of(path) != ROOT_FILE and not metadata_path(path).is_file():
        raise ValueError(f"{path}: no cut flow stored with this file "
                         f"({metadata_path(path).name} is missing)")
    metadata = read_metadata(path)
    if "cutflow" not in metadata:
        raise ValueError(f"{path}: no cut flow stored with this file")
    flow = CutFlow.from_dict(metadata["cutflow"])
    if flow.thresholds is None:
        flow.thresholds = _stored_thresholds(metadata, flow)
    return flow


def _datacards_text(path: Path, datacards: str | None) -> str:
    if datacards is not None:
        return datacards
    stored = read_metadata(path).get("datacards")
    if stored is not None:
        return json.dumps(stored)
    from reconcuts.io.data_files import default_datacards_path

    return default_datacards_path().read_text(encoding="utf-8")


def _stored_histograms(path: Path, histograms: CutHistograms) -> bool:
    """Fills `histograms` from the TH1Ds that ``reconcuts run`` stored in a ROOT file;
    False when the file holds none, or none of this binning."""
    try:
        import uproot
    except ImportError:
        return False
    from reconcuts.io._root_output import HISTOGRAM_COUNTS, HISTOGRAM_DIRECTORY, histogram_name

    with uproot.open(path) as file:
        if f"{HISTOGRAM_DIRECTORY}/{HISTOGRAM_COUNTS}" not in file:
            return False
        counts = json.loads(str(file[f"{HISTOGRAM_DIRECTORY}/{HISTOGRAM_COUNTS}"]))
        found = {}
        for spec in histograms.specs.values():
            for selection in spec.selections:
                name = f"{HISTOGRAM_DIRECTORY}/{histogram_name(spec.key, selection)}"
                if name not in file:
                    return False
                th1 = file[name]
                if not np.allclose(th1.axis().edges(), spec.edges, rtol=1e-9, atol=0.0):
                    return False
                found[spec.key, selection] = np.rint(th1.values(flow=True)).astype(np.int64)
    for (key, selection), values in found.items():
        histograms.add_counts(key, selection, values, counts["left_out"][key][selection])
    histograms.events = int(counts["events"])
    return True


def read_histograms(path: Path | str, datacards: str | None = None,
                    between_spills: Callable[[], None] | None = None) -> CutHistograms:
    """The histograms of the cut variables of a processed file, as a mapping of name
    to ``hist.Hist`` (see :class:`CutHistograms`). Windows and binning follow the
    datacards stored with the file (or `datacards`, a datacards text). A ROOT file
    that ``reconcuts run`` wrote holds them and they are read from it (with uproot);
    otherwise, or with other datacards, they are filled from the file's spills
    (calling `between_spills`, when given, before each). :class:`NoCutResults` when
    no event holds cut results (a file of spills that ``reconcuts run`` has not
    processed)."""
    from reconcuts.flow.cut_settings import CutSettings

    path = Path(path)
    histograms = CutHistograms(CutSettings.from_text(_datacards_text(path, datacards)))
    stored = (datacards is None and format_of(path) == ROOT_FILE
              and _stored_histograms(path, histograms))
    if not stored:
        for spill in iter_spill_cuts(path):
            if between_spills is not None:
                between_spills()
            if spill.counted:
                histograms.fill(spill.names, spill.judged, spill.passed, spill.values,
                                spill.measured, spill.mom_loss)
    if histograms.events == 0:
        raise NoCutResults(path)
    return histograms


def peak_position(values: np.ndarray, bin_width: float = 0.5) -> float:
    """The mode of a distribution: the highest bin of a lightly smoothed histogram,
    refined by a parabola through it and its neighbours. NaN for no values."""
    values = np.asarray(values, dtype=np.float64)
    values = values[np.isfinite(values)]
    if len(values) == 0:
        return float("nan")
    low, high = np.percentile(values, [0.5, 99.5])
    if high - low < 3 * bin_width:
        return float(np.median(values))
    edges = np.arange(low, high + bin_width, bin_width)
    counts, edges = np.histogram(values, bins=edges)
    smooth = np.convolve(counts, [1, 2, 3, 2, 1], mode="same") / 9.0
    i = int(np.argmax(smooth))
    centre = 0.5 * (edges[i] + edges[i + 1])
    if 0 < i < len(smooth) - 1:
        left, mid, right = smooth[i - 1], smooth[i], smooth[i + 1]
        curvature = left - 2 * mid + right
        if curvature < 0:
            centre += 0.5 * bin_width * (left - right) / curvature
    return float(centre)
