"""The ``recut`` command: the cut flow that other datacards give on the events of
skims, judged again from what the skims store, without running the module."""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path
from typing import TYPE_CHECKING, Any

from reconcuts.cli._checks import check_input, check_outputs, plot_files, read_datacards
from reconcuts.cli._parser import EXIT_IO, EXIT_OK
from reconcuts.cli._report import describe_inputs
from reconcuts.io._path_checks import UsageError
from reconcuts.run._stop_request import StopRequest

if TYPE_CHECKING:
    from reconcuts.flow.cut_flow import CutFlow
    from reconcuts.flow.cut_settings import CutSettings
    from reconcuts.flow.cut_table import CutTable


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


def _flow(tables: list[CutTable], settings: CutSettings) -> CutFlow:
    from reconcuts.flow.cut_flow import CutFlow

    flow = CutFlow(settings.good_particle, thresholds=settings)
    for table in tables:
        flow.add(table.names, table.judged, table.passed)
    return flow


def _write_report(path: Path, flow: CutFlow, skims: list[Path], events: int,
                  datacards: str) -> None:
    """The cut flow as `run --report` writes it: CSV for a name ending in .csv, else
    JSON with the skims re-cut and the datacards as given beside it."""
    from reconcuts.io._atomic_file import write_text_atomically

    if path.name.endswith(".csv"):
        write_text_atomically(path, flow.to_csv())
        return
    report: dict[str, Any] = flow.to_dict()
    report["recut"] = {"skims": [str(skim) for skim in skims], "events": events}
    report["datacards"] = json.loads(datacards)
    write_text_atomically(path, json.dumps(report, indent=2) + "\n")


def _write_plots(args: argparse.Namespace, tables: list[CutTable],
                 settings: CutSettings) -> None:
    from reconcuts import _engine
    from reconcuts.flow._plotting import write_plots
    from reconcuts.flow.cut_histograms import CutHistograms

    histograms = CutHistograms(settings)
    for table in tables:
        assert table.recut_inputs is not None  # a re-cut table has them
        measured, mom_loss = _engine.measured(list(table.names), table.judged, table.passed,
                                              table.values,
                                              table.recut_inputs.upstream_momenta())
        histograms.fill(table.names, table.judged, table.passed, table.values, measured,
                        mom_loss)
    write_plots(histograms, args.plots, log_y=args.log_y, sample=describe_inputs(args.skims),
                datacards=args.datacards.name if args.datacards else "the module's defaults")


def recut_command(args: argparse.Namespace, stop: StopRequest) -> int:
    """``reconcuts recut``: re-cuts the skims, writes the report and plots asked for and
    prints the cut flow; the exit status."""
    from reconcuts.io.data_files import default_datacards_path

    for path in args.skims:
        check_input(path)
    datacards_path = args.datacards or default_datacards_path()
    files: list[tuple[str, Path]] = []
    if args.report is not None:
        files.append(("report", args.report))
    folders: list[tuple[str, Path]] = []
    if args.plots is not None:
        folders.append(("plots folder", args.plots))
        files += plot_files(args.plots)
    if args.log_y and args.plots is None:
        raise UsageError("--log-y needs --plots")
    check_outputs([*(("input", path) for path in args.skims), ("datacards", datacards_path)],
                  files, folders)
    datacards = read_datacards(datacards_path, strict=args.strict)

    from reconcuts.flow.cut_settings import CutSettings

    settings = CutSettings.from_text(datacards)
    tables = _recut_tables(list(args.skims), datacards, stop)
    flow = _flow(tables, settings)
    events = sum(len(table) for table in tables)
    try:
        if args.report is not None:
            _write_report(args.report, flow, list(args.skims), events, datacards)
        if args.plots is not None:
            _write_plots(args, tables, settings)
    except OSError as error:
        print(f"reconcuts: {error}", file=sys.stderr)
        return EXIT_IO
    if not args.quiet:
        print(flow.format_table())
        skims = "skim" if len(args.skims) == 1 else "skims"
        print(f"reconcuts: re-cut {events} events of {len(args.skims)} {skims} under "
              f"{datacards_path}", file=sys.stderr)
        emptied = flow.describe_empty_selection()
        if emptied is not None:
            print(f"reconcuts: {emptied}", file=sys.stderr)
    return EXIT_OK
