"""The plots of `run` and `recut`, and the cut flows per species they show."""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from reconcuts.flow.cut_flow import CutFlow
    from reconcuts.flow.cut_histograms import CutHistograms
    from reconcuts.flow.cut_table import CutTable
    from reconcuts.flow.truth import SpeciesFlows, Truth


def write_run_plots(directory: Path, log_y: bool, histograms: CutHistograms, flow: CutFlow,
                 table: CutTable | None, species: SpeciesFlows | None, labels: Any,
                 sample: str, datacards: str) -> list[Path]:
    """Writes the plots of the cut variables (stacked by species when `species` is
    given), the cut flow and, from `table`, the efficiency against the tracker-0
    momentum; returns the files written."""
    from reconcuts.flow._analysis_plotting import (
        write_cut_flow_plot, write_efficiency_plot, write_species_plots)
    from reconcuts.flow._plotting import write_plots
    from reconcuts.flow.cut_histograms import CutHistograms
    from reconcuts.flow.efficiency import DEFAULT_VARIABLE, EfficiencyCurve

    settings = histograms.settings
    corner = "\n".join((f"sample: {sample}", f"datacards: {datacards}"))
    if species is not None and table is not None:
        by_species = {}
        for name in species.species:
            part = table[labels == name]
            by_species[name] = CutHistograms(settings)
            by_species[name].fill(part.names, part.judged, part.passed, part.values)
        written = write_species_plots(histograms, by_species, directory, log_y=log_y, corner=corner)
    else:
        written = write_plots(histograms, directory, log_y=log_y, sample=sample, datacards=datacards)
    written.append(write_cut_flow_plot(flow, directory, corner))
    every = None
    if table is not None and DEFAULT_VARIABLE in table.names:
        every = EfficiencyCurve.from_table(table, DEFAULT_VARIABLE, good_particle=flow.good_particle)
    elif table is None:
        every = EfficiencyCurve.from_histograms(histograms)
    if every is not None:
        curves = {"all events": every}
        if species is not None and table is not None:
            curves = {name: EfficiencyCurve.from_table(table, DEFAULT_VARIABLE, every.edges,
                                                       flow.good_particle, mask=labels == name)
                      for name in species.species}
        written.append(write_efficiency_plot(curves, directory,
                                             (settings.TKU_min_mom, settings.TKU_max_mom), corner))
    return [path for path in written if path is not None]


def species_flows(table: CutTable, truth: Truth, flow: CutFlow) -> tuple[SpeciesFlows, Any]:
    """The flows of `table` per species of `truth`, with `flow` as their total, and
    the species of every event."""
    from reconcuts.flow.truth import SpeciesFlows

    labels = truth.species_of(table)
    flows = table.cut_flow(flow.good_particle, by=labels)
    assert isinstance(flows, dict)
    return SpeciesFlows(flows, flow, truth.source), labels
