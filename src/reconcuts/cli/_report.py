"""What the command reports and how: its log lines on standard error, the problems of a
run as they happen, and the cut-flow report file."""

from __future__ import annotations

import json
import logging
import os
import sys
import warnings
from pathlib import Path
from typing import TYPE_CHECKING, Any, Sequence, TextIO

from reconcuts.run._progress import ProgressBar
from reconcuts.run.summary import Problem

if TYPE_CHECKING:
    from reconcuts.flow.truth import SpeciesFlows
    from reconcuts.run.pipeline import Pipeline

#: Problems printed one by one; further ones are only counted.
SHOWN_PROBLEMS = 20


class ProblemPrinter:
    """Prints the first problems of a run, each on its own line, then only counts them."""

    def __init__(self, progress: ProgressBar, stream: TextIO | None = None) -> None:
        """A printer that clears `progress` before it writes."""
        self._progress = progress
        self._stream = stream or sys.stderr
        self.shown = 0  #: problems printed
        self.hidden = 0  #: problems counted but not printed

    def __call__(self, problem: Problem) -> None:
        self._progress.clear()
        if self.shown < SHOWN_PROBLEMS:
            self.shown += 1
            print(f"reconcuts: {problem}", file=self._stream)
            return
        if self.hidden == 0:
            print("reconcuts: further problems are counted but not shown", file=self._stream)
        self.hidden += 1


def _show_warning(message: Warning | str, category: type[Warning], filename: str, lineno: int,
                  file: Any = None, line: str | None = None) -> None:
    logging.getLogger("reconcuts").warning("%s", message)


class _StandardErrorHandler(logging.StreamHandler):
    """Writes to whatever ``sys.stderr`` is at the time, so that log lines written
    while the progress bar is shown go above it."""

    @property
    def stream(self) -> Any:  # type: ignore[override]
        return sys.stderr

    @stream.setter
    def stream(self, value: Any) -> None:
        pass


def configure_logging(verbosity: int) -> None:
    """Sends log lines to standard error as "reconcuts: ...", more of them at each
    `verbosity`, with the library's warnings among them and the module's own log
    level to match."""
    level = logging.WARNING if verbosity == 0 else logging.INFO if verbosity == 1 else logging.DEBUG
    handler = _StandardErrorHandler()
    handler.setFormatter(logging.Formatter("reconcuts: %(message)s"))
    logging.basicConfig(level=level, handlers=[handler])
    # Warnings of the library (a file without its metadata, say) read as the command's
    # other messages, without the source line that Python would show.
    warnings.showwarning = _show_warning
    # The module logs through the core library's logger, which reads this variable
    # when it first writes; by default keep only its errors, so that a message per
    # event without TOF data does not bury the cut flow.
    os.environ.setdefault("VORN_VERBOSE_LEVEL", "3" if verbosity == 0 else "1" if verbosity == 1 else "0")


def write_report(path: Path, pipeline: Pipeline, species: SpeciesFlows | None = None) -> None:
    """Writes the cut flow of `pipeline` to `path`: CSV for a name ending in .csv, else
    JSON with the thresholds it was counted under (in the flow), the run's summary and
    the datacards as given beside it. With the flows per `species`, the CSV has columns
    per species beside each cut (``judged_<species>``, ``passed_<species>``,
    ``efficiency_<species>``, ``purity_<species>``) and the JSON a ``"species"`` object."""
    from reconcuts.io._atomic_file import write_text_atomically

    if path.name.endswith(".csv"):
        text = pipeline.flow.to_csv()
        if species is not None:
            text = with_species_columns(text, species)
        write_text_atomically(path, text)
        return
    report = pipeline.flow.to_dict()
    report["run"] = pipeline.summary.to_dict()
    report["datacards"] = json.loads(pipeline.datacards)
    if species is not None:
        report["species"] = species.to_dict()
    write_text_atomically(path, json.dumps(report, indent=2) + "\n")


def with_species_columns(text: str, species: SpeciesFlows) -> str:
    """The CSV `text` of a cut flow with the columns of each species beside each cut."""
    import csv
    import io
    import math

    rows = list(csv.DictReader(io.StringIO(text)))
    extra = species.cut_columns([row["name"] for row in rows])
    buffer = io.StringIO()
    fields = list(rows[0]) + list(extra[0]) if rows else []
    writer = csv.DictWriter(buffer, fieldnames=fields, lineterminator="\n")
    writer.writeheader()
    for row, more in zip(rows, extra):
        writer.writerow({**row, **{key: "" if isinstance(value, float) and math.isnan(value) else value
                                   for key, value in more.items()}})
    return buffer.getvalue()


def describe_inputs(inputs: Sequence[Path]) -> str:
    """The names of the inputs, for the title of plots: the first two and a count of
    the rest when there are more than three."""
    names = [path.name for path in inputs]
    return ", ".join(names) if len(names) <= 3 else f"{', '.join(names[:2])} and {len(names) - 2} more"
