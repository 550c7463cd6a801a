"""The native selection run of reconcuts: spills in, cut flow out.

The compiled extension (engine/python/EngineModule.cc); this stub describes what it
exports, with types.
"""

from typing import Callable, Literal

import numpy as np
import numpy.typing as npt

#: A stop offset or entry that reads to the end of the file.
TO_THE_END: int
#: A max_line_size that sets no limit.
NO_LIMIT: int
#: ROOT's compression setting of a ROOT output by default (100 x algorithm + level).
ROOT_COMPRESSION: int
#: Name and title of the flat tree of a ROOT output.
#: The tree of a ROOT file that holds the spills, and its one branch.
SPILL_TREE: str
SPILL_BRANCH: str
CUT_TREE: str
CUT_TREE_TITLE: str
#: Names of the flat tree's branches of what re-cutting needs besides the records.
TIME_DIFFERENCE_BRANCH: str
TKU_MOMENTA_BRANCH: str
TKD_MOMENTA_BRANCH: str
#: Per kind of a cut's branch ("judged", "passed", "value", "measured"), its suffix.
CUT_BRANCH_SUFFIXES: dict[str, str]

_BranchKind = Literal["run_number", "spill_number", "event_number", "judged", "passed",
                     "value", "measured", "mom_loss", "time_difference", "TKU_momenta",
                     "TKD_momenta"]
#: (name, leaf type, title, kind, cut index or -1) of a branch of the flat tree.
_CutBranch = tuple[str, str, str, _BranchKind, int]
#: A spill's cut table: its numbers, "names", and NumPy arrays of one row per event
#: ("event_numbers", "judged", "passed", "values", "measured", "mom_loss",
#: "time_differences", "TKU_momenta", "TKD_momenta", "TKU_counts", "TKD_counts").
_SpillTableDict = dict[str, object]
#: (name, title, bins, low, high, contents with the flow bins) of a TH1D.
_HistogramObject = tuple[str, str, int, float, float, list[float]]

#: poll(spills, events, input index, share of it read, [(kind, location, message)]):
#: kind "input" or "spill"; returns whether the run goes on.
_Poll = Callable[[int, int, int, float, list[tuple[str, str, str]]], bool]
#: tables(names, judged, passed, values, measured, mom_loss) of counted spills.
_Tables = Callable[[list[str], npt.NDArray[np.bool_], npt.NDArray[np.bool_],
                   npt.NDArray[np.float32], npt.NDArray[np.bool_], npt.NDArray[np.float32]],
                  object]


class InputFile:
    """A file for the run to read, and the name its problems give it."""

    path: str
    location: str  #: the name problems give the file (empty: its path)
    root: bool  #: a ROOT file, else JSON lines (plain or gzip)
    first_byte: int  #: of a plain JSON-lines file, where the lines to read start
    stop_byte: int  #: where they stop (a line start, or TO_THE_END)
    first_entry: int  #: of a ROOT file, the first entry of its spills tree to read
    stop_entry: int  #: the entry before which reading stops, or TO_THE_END
    refusal: str  #: when not empty, why the file is not read (reported as its problem)

    def __init__(self, path: str, *, location: str = "", root: bool = False,
                 first_byte: int = 0, stop_byte: int = ..., first_entry: int = 0,
                 stop_entry: int = ..., refusal: str = "") -> None: ...


class RunOptions:
    """What a run is given. List fields are copied in and out: assign a whole list."""

    inputs: list[InputFile]
    datacards: str
    good_particle: list[str]  #: the summary cut's list, as the datacards give it
    output: str  #: where to write the processed spills; none when empty
    output_name: str  #: the name write errors give the output (empty: output)
    compress_output: bool  #: gzip a JSON-lines output
    root_output: bool  #: the output is a ROOT file
    root_cut_names: list[str]  #: the columns of its flat tree
    root_compression: int  #: its compression, 100 x algorithm + level
    durable_output: bool  #: the caller flushes the output to the disk once written
    strict: bool  #: stop at the first problem
    earlier_cut_names: list[str]  #: records of these from an earlier run are removed...
    keep_earlier_cuts: bool  #: ...unless kept
    threads: int
    poll_interval_ms: int
    max_line_size: int  #: longer lines are their input's problem; NO_LIMIT for none

    def __init__(self) -> None: ...


class RunResult:
    """What a run found: exact counts that add up over runs."""

    @property
    def inputs_started(self) -> int: ...
    @property
    def spills_read(self) -> int: ...
    @property
    def spills_selected(self) -> int: ...
    @property
    def spills_counted(self) -> int: ...
    @property
    def events(self) -> int: ...
    @property
    def spills_written(self) -> int: ...
    @property
    def events_cleared(self) -> int: ...
    @property
    def events_with_kept_cuts(self) -> int: ...
    @property
    def spills_with_unheld_members(self) -> int: ...
    @property
    def unheld_members(self) -> list[str]: ...
    @property
    def stopped_strict(self) -> bool: ...
    @property
    def flow_names(self) -> list[str]: ...
    @property
    def judged(self) -> list[int]: ...
    @property
    def passed(self) -> list[int]: ...
    @property
    def cumulative(self) -> list[int]: ...
    @property
    def n_minus_1(self) -> list[int]: ...


class RootSpills:
    """The spills of a ROOT file's spills tree, read without PyROOT."""

    def __init__(self, path: str) -> None: ...
    def next_text(self) -> str | None: ...
    def next_table(self) -> _SpillTableDict | None: ...
    def close(self) -> None: ...


class SpillTextWriter:
    """Writes spill documents given as JSON text with the run's own writers of
    JSON-lines and ROOT files."""

    def __init__(self, path: str, display: str, root: bool, compress: bool, durable: bool,
                 cut_names: list[str] | None = None, compression: int = ...) -> None: ...
    def write(self, text: str) -> None: ...
    def close(self) -> None: ...
    def discard(self) -> None: ...


def run(options: RunOptions, poll: _Poll,
        tables: _Tables | None = None) -> RunResult: ...
def add_root_objects(path: str, display: str, strings: list[tuple[str, str]],
                     histograms: list[_HistogramObject] | None, bookkeeping: str,
                     directory: str, directory_title: str, bookkeeping_name: str) -> None: ...
def merge_root_parts(parts: list[str], path: str, display: str) -> None: ...
def root_spill_entries(path: str) -> int: ...
def spill_table(text: str, names: list[str], descriptions: bool = False) -> _SpillTableDict: ...
def set_log_level(level: int) -> None: ...
def log_level() -> int: ...
def cut_tree_branches(cut_names: list[str]) -> list[_CutBranch]: ...
def branch_prefix(cut_name: str) -> str: ...
def measured(names: list[str], judged: npt.ArrayLike, passed: npt.ArrayLike,
             values: npt.ArrayLike, upstream_momenta: npt.ArrayLike | None = None,
             ) -> tuple[npt.NDArray[np.bool_], npt.NDArray[np.float32]]: ...
def module_cut_names() -> list[str]: ...
def module_defaults() -> dict[str, object]: ...
def judge_line(line: bytes) -> tuple[str, str, list[str]]: ...
def is_spill_text(text: str) -> bool: ...
def spill_document_text(text: str) -> str | None: ...
