"""PNG plots of the cut histograms in the field's style (mplhep), drawn without a display."""

from __future__ import annotations

import logging
import math
import textwrap
from pathlib import Path
from typing import Any

from reconcuts.io._atomic_file import AtomicFile
from reconcuts._constants import MUON_MASS
from reconcuts.flow.cut_histograms import CutHistograms
from reconcuts.flow.histogram_spec import ALL, GOOD_PARTICLE, N_MINUS_1, HistogramSpec

log = logging.getLogger(__name__)

_STYLES = {
    ALL: dict(color="0.55", histtype="fill", alpha=0.45),
    N_MINUS_1: dict(color="tab:blue", histtype="step", linewidth=1.8),
    GOOD_PARTICLE: dict(color="tab:red", histtype="step", linewidth=1.8),
}
#: The field's style (ROOT-like, from mplhep) at the sizes of a plot with a side legend.
_SIZES = {"font.size": 13, "axes.labelsize": 14, "axes.titlesize": 14, "legend.fontsize": 11,
          "xtick.labelsize": 12, "ytick.labelsize": 12}

_LABELS = {
    ALL: "all judged events",
    N_MINUS_1: "N-1: passing every other good_particle cut",
    GOOD_PARTICLE: "passing good_particle",
}


def _figure():  # noqa: ANN202 (matplotlib types)
    # A bare Figure with an Agg canvas needs no pyplot and no backend switch, so it
    # draws the same with or without a display and leaves the caller's matplotlib alone.
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(12.0, 5.5), layout="constrained")
    FigureCanvasAgg(figure)
    # The data on the left; legend and provenance in a column of their own on the right,
    # of the same width on every plot, so that the legend never covers the data.
    axes, side = figure.subplots(1, 2, width_ratios=(2.2, 1.0))
    side.axis("off")
    return figure, axes, side


def _count(number: int) -> str:
    return f"{number:,}"


def _legend_label(histograms: CutHistograms, spec: HistogramSpec, selection: str) -> str:
    counts = histograms.counts[spec.key][selection]
    outside = int(counts[0] + counts[-1])
    left_out = histograms.left_out[spec.key][selection]
    label = f"{_LABELS[selection]}: {_count(histograms.total(spec.key, selection))}"
    notes = []
    if left_out:
        notes.append(f"{_count(left_out)} {spec.left_out} (not shown)")
    if outside:
        notes.append(f"{_count(outside)} outside the axis")
    return label + "".join("\n" + textwrap.fill(note, 44, initial_indent="  ", subsequent_indent="  ")
                           for note in notes)


def _nothing_shown(histograms: CutHistograms, spec: HistogramSpec, selection: str) -> str:
    """The note of a selection of which no event is on the axis."""
    total = histograms.total(spec.key, selection)
    if total == 0:
        return f"{_LABELS[selection]}: no events"
    note = f"{_count(total)} events, all {spec.left_out}: none to show"
    return f"{_LABELS[selection]}:\n" + textwrap.fill(note, 44, initial_indent="  ",
                                                       subsequent_indent="  ")


def _window_label(spec: HistogramSpec) -> str:
    low, high = spec.window
    unit = f" {spec.unit}" if spec.unit else ""
    if math.isinf(high):
        return f"{spec.cut} passes above {low:g}{unit}"
    if math.isinf(low):
        return f"{spec.cut} passes below {high:g}{unit}"
    return f"{spec.cut} window [{low:g}, {high:g}]{unit}"


def _draw(histograms: CutHistograms, spec: HistogramSpec, log_y: bool, corner: str):  # noqa: ANN202
    import mplhep

    figure, axes, side = _figure()
    edges = spec.edges
    highest = 0
    # A selection with no event on the axis, not even beyond its ends, has nothing to
    # draw: it is said in words below the legend rather than given an empty entry.
    nothing_shown = []
    for selection in spec.selections:
        if not histograms.counts[spec.key][selection].any():
            nothing_shown.append(_nothing_shown(histograms, spec, selection))
            continue
        counts = histograms.counts[spec.key][selection][1:-1]
        highest = max(highest, int(counts.max(initial=0)))
        # Errors as sqrt(N): the counts are integers, and mplhep would otherwise warn
        # that it wants scipy for Poisson intervals.
        mplhep.histplot(counts, edges, ax=axes, flow=None, w2method="sqrt",
                        label=_legend_label(histograms, spec, selection), **_STYLES[selection])
    low, high = spec.window
    if (math.isfinite(low) or math.isfinite(high)) and low <= spec.stop and high >= spec.start:
        axes.axvspan(max(low, spec.start), min(high, spec.stop), color="tab:green", alpha=0.12,
                     label=_window_label(spec))
        for edge in (low, high):
            if spec.start <= edge <= spec.stop:
                axes.axvline(edge, color="tab:green", linewidth=1.2)
    if spec.key == "mass" or spec.cut == "Mass_cut":
        if spec.start <= MUON_MASS <= spec.stop:
            axes.axvline(MUON_MASS, color="black", linestyle="--", linewidth=1.2,
                         label=f"muon mass {MUON_MASS:.2f} MeV/c$^2$")
    _value_axes(axes, spec, highest, log_y)
    axes.set_title(spec.title, loc="left")
    legend = side.legend(*axes.get_legend_handles_labels(), loc="upper left", frameon=False,
                         borderaxespad=0.0)
    if nothing_shown:
        # Below the legend, at its left edge.
        figure.canvas.draw()
        box = legend.get_window_extent().transformed(side.transAxes.inverted())
        side.text(0.0, box.y0 - 0.03, "\n".join(nothing_shown), transform=side.transAxes,
                  ha="left", va="top", fontsize=_SIZES["legend.fontsize"])
    side.text(0.0, 0.0, corner, transform=side.transAxes, ha="left", va="bottom",
              fontsize="small", color="0.3")
    return figure


def _save(figure: Any, path: Path) -> None:
    with AtomicFile(path) as output:
        try:
            figure.savefig(output.path, format="png", dpi=100)
        except OSError as error:
            raise OSError(f"cannot write {path}: {error.strerror or error}") from error


def plot_path(directory: Path, spec: HistogramSpec) -> Path:
    """The file of the plot of `spec` in `directory`."""
    return directory / f"{spec.key}.png"


def plot_paths(histograms: CutHistograms, directory: Path | str) -> list[Path]:
    """Every file that :func:`write_plots` may write into `directory`."""
    return [plot_path(Path(directory), spec) for spec in histograms.specs.values()]


def write_plots(histograms: CutHistograms, directory: Path | str, *, log_y: bool = False,
                sample: str = "", datacards: str = "") -> list[Path]:
    """Writes one PNG per windowed cut with data and ``mass.png`` into `directory`
    (made when missing); returns the files written. `sample` and `datacards` name
    what the histograms come from, in a corner of each plot; `log_y` draws the counts
    on a logarithmic scale."""
    import matplotlib
    import mplhep

    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    corner = "\n".join(part for part in (f"sample: {sample}" if sample else "",
                                          f"datacards: {datacards}" if datacards else "") if part)
    written: list[Path] = []
    with matplotlib.rc_context({**mplhep.style.ROOT, **_SIZES}):
        for spec in histograms.specs.values():
            if histograms.is_empty(spec.key):
                log.info("no events judged by %s: no plot of %s", spec.cut, spec.key)
                continue
            figure = _draw(histograms, spec, log_y, corner)
            path = plot_path(directory, spec)
            _save(figure, path)
            written.append(path)
    return written


def _value_axes(axes: Any, spec: HistogramSpec, highest: float, log_y: bool) -> None:
    """The value axis of a histogram's plot and its counts' axis, up to `highest`."""
    axes.set_xlim(spec.start, spec.stop)
    if log_y:
        axes.set_yscale("log")
        axes.set_ylim(0.5, max(highest, 1) * 3.0)
    else:
        axes.set_ylim(0.0, max(highest, 1) * 1.08)
    axes.set_xlabel(spec.axis_label)
    unit = f" {spec.unit}" if spec.unit else ""
    axes.set_ylabel(f"Events / {spec.width:g}{unit}")
