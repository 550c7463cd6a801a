"""PNG plots of the selection as a whole: the cut flow of the good_particle list, the
efficiency against a variable, and the cut histograms stacked by particle species."""

from __future__ import annotations

import logging
import math
from pathlib import Path
from typing import TYPE_CHECKING, Mapping

import numpy as np

from reconcuts.flow._plotting import (
    _SIZES, _STYLES, _figure, _legend_label, _save, _value_axes, _window_label, plot_path)
from reconcuts.flow.cut_flow import CutFlow, wilson_interval
from reconcuts.flow.histogram_spec import ALL

if TYPE_CHECKING:
    from reconcuts.flow.cut_histograms import CutHistograms
    from reconcuts.flow.efficiency import EfficiencyCurve

log = logging.getLogger(__name__)

CUT_FLOW_PLOT = "cut_flow.png"
#: Colours of the species in every plot.
SPECIES_COLOURS = {"mu+": "tab:blue", "pi+": "tab:orange", "e+": "tab:green", "no truth": "0.6"}
_OTHER_COLOURS = ("tab:purple", "tab:brown", "tab:pink", "tab:olive", "tab:cyan")


def species_colour(species: str, position: int) -> str:
    return SPECIES_COLOURS.get(species, _OTHER_COLOURS[position % len(_OTHER_COLOURS)])


def efficiency_plot_path(directory: Path, variable: str) -> Path:
    """The file of the efficiency curve against `variable`."""
    return directory / f"efficiency_{variable}.png"


def analysis_plot_paths(directory: Path | str, variables: tuple[str, ...] = ("TKU_mom_cut",)) -> list[Path]:
    """Every file that :func:`write_cut_flow_plot` and :func:`write_efficiency_plot`
    may write into `directory`."""
    directory = Path(directory)
    return [directory / CUT_FLOW_PLOT, *(efficiency_plot_path(directory, v) for v in variables)]


def _style():  # noqa: ANN202 (matplotlib context)
    import matplotlib
    import mplhep

    return matplotlib.rc_context({**mplhep.style.ROOT, **_SIZES})


def _corner(side, corner: str) -> None:  # noqa: ANN001
    side.text(0.0, 0.0, corner, transform=side.transAxes, ha="left", va="bottom",
              fontsize="small", color="0.3")


def write_cut_flow_plot(flow: CutFlow, directory: Path | str, corner: str = "") -> Path | None:
    """Draws ``cut_flow.png``: for each cut of the "good_particle" list in its order,
    the share of all events passing it and every cut before it, and beside it the
    share of the events it judged that it passes by itself, with 68 % Wilson
    intervals. None (and no file) for a flow without a list or without events."""
    if not flow.good_particle or flow.events == 0:
        log.info("no good_particle list or no events: no cut-flow plot")
        return None
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    names = list(flow.good_particle)
    cumulative = np.array(flow.cumulative, dtype=np.float64) / flow.events
    cumulative_bands = np.array([wilson_interval(c, flow.events) for c in flow.cumulative])
    alone = np.array([flow.efficiency(name)[0] for name in names])
    alone_bands = np.array([flow.efficiency(name)[1:] for name in names])
    with _style():
        figure, axes, side = _figure()
        x = np.arange(len(names))
        width = 0.4
        for offset, heights, bands, colour, label in (
                (-width / 2, cumulative, cumulative_bands, "tab:red",
                 "cumulative: passing this cut and every cut before it (of all events)"),
                (width / 2, alone, alone_bands, "tab:blue",
                 "this cut by itself (of the events it judged)")):
            shown = np.nan_to_num(heights)
            errors = np.abs(np.vstack([shown - bands[:, 0], bands[:, 1] - shown]))
            axes.bar(x + offset, 100.0 * shown, width, color=colour, alpha=0.75, label=label,
                     yerr=100.0 * errors, capsize=3, error_kw={"elinewidth": 1.0})
        for position, value in enumerate(cumulative):
            axes.text(position - width / 2, 100.0 * value + 1.5, f"{100.0 * value:.0f}",
                      ha="center", va="bottom", fontsize=9, color="tab:red")
        axes.set_xticks(x, names, rotation=35, ha="right")
        axes.set_xlim(-0.6, len(names) - 0.4)
        axes.set_ylim(0.0, 112.0)
        axes.set_ylabel("efficiency [%]")
        axes.set_title("Cut flow of the good_particle list", loc="left")
        handles, labels = axes.get_legend_handles_labels()
        selected = flow.cumulative[-1]
        side.legend(handles, [_wrap(label) for label in labels], loc="upper left", frameon=False,
                    borderaxespad=0.0)
        side.text(0.0, 0.62, f"events: {flow.events:,}\npassing the whole list: {selected:,} "
                             f"({100.0 * selected / flow.events:.2f} %)\nerror bars: 68 % Wilson "
                             "intervals", transform=side.transAxes, ha="left", va="top")
        _corner(side, corner)
        path = directory / CUT_FLOW_PLOT
        _save(figure, path)
    return path


def _wrap(text: str, width: int = 40) -> str:
    import textwrap

    return textwrap.fill(text, width, subsequent_indent="  ")


def write_efficiency_plot(curves: Mapping[str, EfficiencyCurve], directory: Path | str,
                          window: tuple[float, float] | None = None, corner: str = "") -> Path | None:
    """Draws ``efficiency_<variable>.png``: the efficiency of the "good_particle" list
    per bin of the variable, a point per bin with a band of its 68 % Wilson interval,
    one curve per entry of `curves` (all events, or one per species), all of the same
    variable and binning; `window` shades the cut's own window. None (and no file)
    when no curve holds an event."""
    curves = {label: curve for label, curve in curves.items() if curve.judged.sum() > 0}
    if not curves:
        log.info("no event with a measured value: no efficiency plot")
        return None
    first = next(iter(curves.values()))
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    with _style():
        figure, axes, side = _figure()
        centres = 0.5 * (first.edges[1:] + first.edges[:-1])
        for position, (label, curve) in enumerate(curves.items()):
            colour = "black" if len(curves) == 1 else species_colour(label, position)
            ratio, low, high = curve.efficiency()
            filled = curve.judged > 0
            widths = np.diff(curve.edges)
            axes.bar(centres[filled], 100.0 * (high - low)[filled], widths[filled],
                     bottom=100.0 * low[filled], color=colour, alpha=0.25, linewidth=0)
            total = int(curve.judged.sum())
            selected = int(curve.passed.sum())
            axes.errorbar(centres[filled], 100.0 * ratio[filled],
                          xerr=0.5 * np.diff(curve.edges)[filled], fmt="o", markersize=4,
                          color=colour, elinewidth=1.0,
                          label=f"{label}: {selected:,} of {total:,} pass")
        if window is not None:
            low_edge, high_edge = window
            if (math.isfinite(low_edge) or math.isfinite(high_edge)) and \
                    low_edge <= first.edges[-1] and high_edge >= first.edges[0]:
                axes.axvspan(max(low_edge, first.edges[0]), min(high_edge, first.edges[-1]),
                             color="tab:green", alpha=0.1,
                             label=f"{first.variable} window" if not math.isinf(low_edge + high_edge)
                             else f"{first.variable} passes")
        axes.set_xlim(first.edges[0], first.edges[-1])
        axes.set_ylim(0.0, 105.0)
        axes.set_xlabel(first.axis_label)
        axes.set_ylabel("efficiency of good_particle [%]")
        axes.set_title(f"Efficiency of the good_particle list against {first.quantity}", loc="left")
        handles, labels = axes.get_legend_handles_labels()
        side.legend(handles, labels, loc="upper left", frameon=False, borderaxespad=0.0)
        outside = sum(curve.outside for curve in curves.values())
        side.text(0.0, 0.45, "points: passing / events with a measured value in the bin\n"
                             "bands: 68 % Wilson intervals"
                  + (f"\n{outside:,} event{'' if outside == 1 else 's'} outside the axis"
                     if outside else ""),
                  transform=side.transAxes, ha="left", va="top", fontsize="small")
        _corner(side, corner)
        path = efficiency_plot_path(directory, first.variable)
        _save(figure, path)
    return path


def write_species_plots(total: CutHistograms, by_species: Mapping[str, CutHistograms],
                        directory: Path | str, *, log_y: bool = False,
                        corner: str = "") -> list[Path]:
    """Draws the plots of :func:`write_plots` (the same files) with the judged events
    stacked by particle species, and the other selections of every event as lines
    over them; returns the files written."""
    import mplhep

    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    written: list[Path] = []
    with _style():
        for spec in total.specs.values():
            if total.is_empty(spec.key):
                log.info("no events judged by %s: no plot of %s", spec.cut, spec.key)
                continue
            figure, axes, side = _figure()
            stacked = [(name, histograms.counts[spec.key][ALL][1:-1])
                       for name, histograms in by_species.items()]
            mplhep.histplot([counts for _, counts in stacked], spec.edges, ax=axes, stack=True,
                            histtype="fill", flow=None, alpha=0.75,
                            color=[species_colour(name, i) for i, (name, _) in enumerate(stacked)],
                            label=[f"{name}: {by_species[name].total(spec.key, ALL):,}"
                                   for name, _ in stacked])
            highest = int(total.counts[spec.key][ALL][1:-1].max(initial=0))
            for selection in spec.selections[1:]:
                counts = total.counts[spec.key][selection][1:-1]
                mplhep.histplot(counts, spec.edges, ax=axes, flow=None,
                                label=_legend_label(total, spec, selection),
                                **{**_STYLES[selection], "color": "black" if selection != ALL else "0.5"}
                                | ({"linestyle": "--"} if selection == "n_minus_1" else {}))
            low, high = spec.window
            if (math.isfinite(low) or math.isfinite(high)) and low <= spec.stop and high >= spec.start:
                for edge in (low, high):
                    if spec.start <= edge <= spec.stop:
                        axes.axvline(edge, color="tab:green", linewidth=1.4)
                axes.plot([], [], color="tab:green", label=_window_label(spec))
            _value_axes(axes, spec, highest, log_y)
            axes.set_title(f"{spec.title}, by particle species", loc="left")
            handles, labels = axes.get_legend_handles_labels()
            side.legend(handles, [label if "\n" in label else _wrap(label, 44) for label in labels],
                        loc="upper left",
                        frameon=False, borderaxespad=0.0, title="all judged events, stacked")
            _corner(side, corner)
            path = plot_path(directory, spec)
            _save(figure, path)
            written.append(path)
    return written
