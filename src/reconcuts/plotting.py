"""PNG plots of the cut histograms, drawn with matplotlib without a display."""

from __future__ import annotations

import logging
import math
from pathlib import Path

from reconcuts.atomic_file import AtomicFile
from reconcuts.constants import MUON_MASS
from reconcuts.cut_histograms import CutHistograms
from reconcuts.histogram_spec import HistogramSpec

log = logging.getLogger(__name__)

_STYLES = {
    "all": dict(color="0.45", label="all judged events"),
    "n_minus_1": dict(color="tab:blue", label="passing every other listed cut (N-1)"),
    "all_cuts": dict(color="tab:red", label='passing every listed cut ("good_particle")'),
}


def _figure():  # noqa: ANN202 (matplotlib types)
    # A bare Figure with an Agg canvas needs no pyplot and no backend switch, so it
    # draws the same with or without a display and leaves the caller's matplotlib alone.
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(7.0, 4.5), layout="constrained")
    FigureCanvasAgg(figure)
    return figure


def _draw(spec: HistogramSpec, title: str, selections: tuple[str, ...]):  # noqa: ANN202
    figure = _figure()
    axes = figure.add_subplot()
    for selection in selections:
        if selection not in spec.counts:
            continue
        style = _STYLES[selection]
        outside = spec.underflow.get(selection, 0) + spec.overflow.get(selection, 0)
        label = f"{style['label']}: {spec.total(selection)}"
        if outside:
            label += f" ({outside} outside)"
        axes.stairs(spec.counts[selection], spec.edges, color=style["color"], label=label,
                    fill=selection == "all", alpha=0.35 if selection == "all" else 1.0,
                    linewidth=1.5)
    low, high = spec.window
    shown_low, shown_high = spec.edges[0], spec.edges[-1]
    if low <= shown_high and high >= shown_low and (math.isfinite(low) or math.isfinite(high)):
        axes.axvspan(max(low, shown_low), min(high, shown_high), color="tab:green", alpha=0.12,
                     label=f"window [{low:g}, {high:g}]")
        for edge in (low, high):
            if shown_low <= edge <= shown_high:
                axes.axvline(edge, color="tab:green", linewidth=1.2)
    axes.set_xlim(shown_low, shown_high)
    axes.set_xlabel(spec.label)
    axes.set_ylabel(f"events per bin of {(spec.edges[1] - spec.edges[0]):.3g}")
    axes.set_title(title)
    return figure, axes


def _save(figure, path: Path) -> None:  # noqa: ANN001
    with AtomicFile(path) as output:
        try:
            figure.savefig(output.path, format="png", dpi=110)
        except OSError as error:
            raise OSError(f"cannot write {path}: {error.strerror or error}") from error


def plot_path(directory: Path, spec: HistogramSpec) -> Path:
    """The file of the plot of `spec` in `directory`."""
    return directory / f"{spec.key}.png"


def plot_paths(histograms: CutHistograms, directory: Path | str) -> list[Path]:
    """Every file that :func:`write_plots` may write into `directory`."""
    return [plot_path(Path(directory), spec) for spec in [*histograms.specs, histograms.mass]]


def write_plots(histograms: CutHistograms, directory: Path | str) -> list[Path]:
    """Writes one PNG per windowed cut and ``mass.png`` into `directory` (made when
    missing); returns the files written."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    written: list[Path] = []
    for spec in histograms.specs:
        if not spec.counts:
            log.info("no events judged by %s: no plot", spec.cut)
            continue
        figure, axes = _draw(spec, f'"{spec.cut}"', ("all", "n_minus_1"))
        axes.legend(fontsize="small")
        path = plot_path(directory, spec)
        _save(figure, path)
        written.append(path)

    mass = histograms.mass
    if mass.counts:
        figure, axes = _draw(mass, "reconstructed mass, (p + mom_correction) / "
                             "$\\beta\\gamma_{TOF}$", ("all", "n_minus_1", "all_cuts"))
        axes.axvline(MUON_MASS, color="black", linestyle="--", linewidth=1.2,
                     label=f"muon mass {MUON_MASS:.3f} MeV/c$^2$")
        axes.legend(fontsize="small")
        path = plot_path(directory, mass)
        _save(figure, path)
        written.append(path)
    return written
