"""Event selection for reconstructed beam spills: the host of the ``MapCppReconCuts``
map module, with a simulator, cut-flow accounting, output files and plots.

Names are imported on first use, so that ``import reconcuts`` (and ``reconcuts
--help``) stays quick: ROOT and the extension load only when ``MapCppReconCuts`` or a
function that needs them is first used.
"""

from __future__ import annotations

import importlib
from typing import Any

__version__ = "0.1.0"

# Public name -> module that defines it.
_EXPORTS = {
    "CutColumn": "reconcuts.flow.cut_table",
    "CutFlow": "reconcuts.flow.cut_flow",
    "CutHistograms": "reconcuts.flow.cut_histograms",
    "HistogramSpec": "reconcuts.flow.histogram_spec",
    "CutRecord": "reconcuts.flow.event_cuts",
    "CutSettings": "reconcuts.flow.cut_settings",
    "CutTable": "reconcuts.flow.cut_table",
    "BadTruthFile": "reconcuts.flow.truth",
    "EfficiencyCurve": "reconcuts.flow.efficiency",
    "SpeciesFlows": "reconcuts.flow.truth",
    "Truth": "reconcuts.flow.truth",
    "WeightedCounts": "reconcuts.flow.cut_flow",
    "DaskRunResult": "reconcuts.dask.api",
    "EventCuts": "reconcuts.flow.event_cuts",
    "NoCutResults": "reconcuts.flow.results",
    "Pipeline": "reconcuts.run.pipeline",
    "SimulationConfig": "reconcuts.sim.simulation_config",
    "SpillSimulator": "reconcuts.sim.spill_simulator",
    "SpillCuts": "reconcuts.flow.spill_cuts",
    "default_datacards_path": "reconcuts.io.data_files",
    "sample_path": "reconcuts.io.data_files",
    "event_cuts": "reconcuts.flow.results",
    "iter_spill_cuts": "reconcuts.flow.results",
    "make_hist": "reconcuts.flow.cut_histograms",
    "peak_position": "reconcuts.flow.results",
    "read_cut_flow": "reconcuts.flow.results",
    "read_cut_table": "reconcuts.flow.results",
    "read_events": "reconcuts.flow.results",
    "read_histograms": "reconcuts.flow.results",
    "read_metadata": "reconcuts.flow.results",
    "read_truth": "reconcuts.flow.truth",
    "run_on_dask": "reconcuts.dask.api",
    "set_log_level": "reconcuts._native",
    "wilson_interval": "reconcuts.flow.cut_flow",
}

__all__ = ["MapCppReconCuts", *sorted(_EXPORTS)]


def _mapper_type() -> Any:
    from reconcuts._native import load_vorn

    load_vorn()
    try:
        from _MapCppReconCuts import MapCppReconCuts
    except ImportError as error:
        raise ImportError(
            f"the extension module _MapCppReconCuts is not installed ({error}); "
            "install this package with pip to build it"
        ) from error
    return MapCppReconCuts


def __getattr__(name: str) -> Any:
    if name == "MapCppReconCuts":
        value = _mapper_type()
    elif name in _EXPORTS:
        value = getattr(importlib.import_module(_EXPORTS[name]), name)
    else:
        raise AttributeError(f"module 'reconcuts' has no attribute {name!r}")
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(__all__))
