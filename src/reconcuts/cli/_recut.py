"""The ``recut`` command: the cut flow that other datacards give on the events of
skims, judged again from what the skims store, without running the module."""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path
from typing import TYPE_CHECKING, Any

from reconcuts.cli._checks import (
    check_input, check_outputs, read_datacards, read_truth_table, report_and_plot_outputs)
from reconcuts.cli._parser import EXIT_IO, EXIT_OK
from reconcuts.cli._report import describe_inputs
from reconcuts.io._path_checks import UsageError
from reconcuts.run._stop_request import StopRequest

if TYPE_CHECKING:
    from reconcuts.flow.cut_flow import CutFlow
    from reconcuts.flow.cut_histograms import CutHistograms
    from reconcuts.flow.cut_settings import CutSettings
    from reconcuts.flow.cut_table import CutTable
    from reconcuts.flow.truth import SpeciesFlows


def _recut_tables(skims: list[Path], datacards: str, stop: StopRequest) -> list[CutTable]:
    """Each skim's table judged again under `datacards`; UsageError for a skim without
    cut results or without what re-cutting needs."""
    from reconcuts.flow.recut import CannotRecut
    from reconcuts.flow.results import NoCutResults, read_cut_table

    tables = []
    for path in skims:
        stop.check()
        try:
            table = read_cut_table(path)
        except NoCutResults as error:
            raise UsageError(str(error)) from None
        except (OSError, ValueError) as error:
            raise UsageError(f"{path}: {error}") from None
        try:
            tables.append(table.recut(datacards))
        except CannotRecut as error:
            raise UsageError(f"{path}: {error}") from None
    return tables


def _histograms(table: CutTable, settings: CutSettings) -> CutHistograms:
    """The histograms of the cut variables of the re-cut `table`, as a run fills them."""
    from reconcuts import _engine
    from reconcuts.flow.cut_histograms import CutHistograms

    histograms = CutHistograms(settings)
    assert table.recut_inputs is not None  # a re-cut table has them
    measured, mom_loss = _engine.measured(list(table.names), table.judged, table.passed,
                                          table.values, table.recut_inputs.upstream_momenta())
    histograms.fill(table.names, table.judged, table.passed, table.values, measured, mom_loss)
    return histograms


def _write_report(path: Path, flow: CutFlow, species: SpeciesFlows | None, skims: list[Path],
                  events: int, datacards: str) -> None:
    """The cut flow as `run --report` writes it: CSV for a name ending in .csv (with the
    columns per species), else JSON with the skims re-cut, the datacards as given and
    the flows per species beside it."""
    from reconcuts.cli._report import with_species_columns
    from reconcuts.io._atomic_file import write_text_atomically

    if path.name.endswith(".csv"):
        text = flow.to_csv()
        if species is not None:
            text = with_species_columns(text, species)
        write_text_atomically(path, text)
        return
    report: dict[str, Any] = flow.to_dict()
    report["recut"] = {"skims": [str(skim) for skim in skims], "events": events}
    report["datacards"] = json.loads(datacards)
    if species is not None:
        report["species"] = species.to_dict()
    write_text_atomically(path, json.dumps(report, indent=2) + "\n")


def recut_command(args: argparse.Namespace, stop: StopRequest) -> int:
    """``reconcuts recut``: re-cuts the skims, writes the report and plots asked for and
    prints the cut flow (and the flows per species of a truth table); the exit status."""
    from reconcuts.io.data_files import default_datacards_path

    for path in args.skims:
        check_input(path)
    datacards_path = args.datacards or default_datacards_path()
    files, folders = report_and_plot_outputs(args)
    if args.log_y and args.plots is None:
        raise UsageError("--log-y needs --plots")
    check_outputs([*(("input", path) for path in args.skims), ("datacards", datacards_path),
                   *([("truth file", args.truth)] if args.truth is not None else [])],
                  files, folders)
    datacards = read_datacards(datacards_path, strict=args.strict)
    truth = None if args.truth is None else read_truth_table(args.truth)

    from reconcuts.cli._plots import species_flows, write_run_plots
    from reconcuts.flow.cut_flow import CutFlow
    from reconcuts.flow.cut_settings import CutSettings
    from reconcuts.flow.recut import concatenate_tables

    settings = CutSettings.from_text(datacards)
    table = concatenate_tables(_recut_tables(list(args.skims), datacards, stop))
    flow = table.cut_flow()
    assert isinstance(flow, CutFlow)
    species, labels = (None, None) if truth is None else species_flows(table, truth, flow)
    try:
        if args.report is not None:
            _write_report(args.report, flow, species, list(args.skims), len(table), datacards)
        if args.plots is not None:
            write_run_plots(args.plots, args.log_y, _histograms(table, settings), flow, table,
                         species, labels, describe_inputs(args.skims),
                         args.datacards.name if args.datacards else "the module's defaults")
    except OSError as error:
        print(f"reconcuts: {error}", file=sys.stderr)
        return EXIT_IO
    if not args.quiet:
        print(flow.format_table())
        if species is not None:
            print()
            print(species.format_table())
        skims = "skim" if len(args.skims) == 1 else "skims"
        print(f"reconcuts: re-cut {len(table)} events of {len(args.skims)} {skims} under "
              f"{datacards_path}", file=sys.stderr)
        emptied = flow.describe_empty_selection()
        if emptied is not None:
            print(f"reconcuts: {emptied}", file=sys.stderr)
    return EXIT_OK
