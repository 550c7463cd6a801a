"""The ``reconcuts`` command: run the selection, simulate spills, draw plots, re-cut skims.

Arguments are parsed and checked before ROOT, NumPy or matplotlib is imported, so
``--help`` and argument errors are instant. The work is done by the package (a run
in :mod:`reconcuts.run`, on Dask in :mod:`reconcuts.dask`, the simulator in
:mod:`reconcuts.sim`); here are the arguments, their checks, and what the command
reports of the work and with which exit status.
"""

from __future__ import annotations

import argparse
import contextlib
import os
import sys
import tempfile
import warnings
from pathlib import Path
from typing import TYPE_CHECKING, Any, Sequence

from reconcuts._constants import MAX_THREADS
from reconcuts.cli._checks import (
    check_compression, check_executor, check_format, check_input, check_outputs,
    check_thread_count, plot_files, read_datacards, read_truth_table,
    report_and_plot_outputs)
from reconcuts.cli._parser import (
    EXIT_CLUSTER, EXIT_INTERRUPTED, EXIT_IO, EXIT_OK, EXIT_PROBLEMS, EXIT_USAGE, beam_settings,
    build_parser)
from reconcuts.cli._plots import species_flows, write_run_plots
from reconcuts.cli._recut import recut_command
from reconcuts.cli._report import configure_logging, describe_inputs, write_report
from reconcuts.io._path_checks import UnwritableOutput, UsageError
from reconcuts.run._stop_request import StopRequest

if TYPE_CHECKING:
    from reconcuts.cli._report import ProblemPrinter
    from reconcuts.flow.cut_table import CutTable
    from reconcuts.flow.truth import SpeciesFlows, Truth
    from reconcuts.run._progress import ProgressBar
    from reconcuts.run.pipeline import Pipeline
    from reconcuts.run.summary import Problem

__all__ = ["EXIT_CLUSTER", "EXIT_INTERRUPTED", "EXIT_IO", "EXIT_OK", "EXIT_PROBLEMS",
           "EXIT_USAGE", "main"]


def _run_inputs(args: argparse.Namespace) -> tuple[list[Path], str]:
    """The inputs of `run` and its datacards text, once the arguments, inputs and
    outputs are checked."""
    from reconcuts.io._json_lines_output import metadata_path
    from reconcuts.io.data_files import default_datacards_path, sample_path
    from reconcuts.io.formats import JSON_LINES, format_of

    check_executor(args)
    check_thread_count("--threads", args.threads)
    check_compression(args)
    inputs: list[Path] = list(args.inputs) or [sample_path()]
    for path in inputs:
        check_input(path)
    datacards_path = args.datacards or default_datacards_path()
    files: list[tuple[str, Path]] = []
    if args.output is not None:
        check_format(args.output, "output")
        files.append(("output", args.output))
        if format_of(args.output) == JSON_LINES:
            files.append(("output's metadata file", metadata_path(args.output)))
    written, folders = report_and_plot_outputs(args)
    files += written
    check_outputs([*(("input", path) for path in inputs), ("datacards", datacards_path),
                   *([("truth file", args.truth)] if args.truth is not None else [])],
                  files, folders)
    datacards = read_datacards(datacards_path, strict=args.strict)
    if args.log_y and args.plots is None:
        raise UsageError("--log-y needs --plots")
    if args.truth is not None and args.executor == "dask" and args.output is None:
        # The events are matched from the output, which the workers write.
        raise UsageError("--truth with --executor dask needs -o: the events are matched to "
                         "the truth from the output, in a directory the workers see")
    return inputs, datacards


def _run(args: argparse.Namespace, stop: StopRequest) -> int:
    inputs, datacards = _run_inputs(args)
    truth = None if args.truth is None else read_truth_table(args.truth)
    # The species need every event's cut results with its numbers, which the output
    # holds; without one the run writes a temporary one.
    with contextlib.ExitStack() as scratch:
        output = args.output
        if output is None and truth is not None:
            folder = scratch.enter_context(tempfile.TemporaryDirectory(prefix="reconcuts-"))
            output = Path(folder) / "events.root"
        return _run_to(args, stop, inputs, datacards, output, truth)


def _run_to(args: argparse.Namespace, stop: StopRequest, inputs: list[Path], datacards: str,
            output: Path | None, truth: Truth | None) -> int:
    threads = args.threads or min(len(os.sched_getaffinity(0)), MAX_THREADS)

    from reconcuts.cli._report import ProblemPrinter
    from reconcuts.io.formats import ROOT_FILE, format_of
    from reconcuts.run._progress import ProgressBar
    from reconcuts.run.config import RunConfig
    from reconcuts.run.pipeline import Pipeline

    progress = ProgressBar(enabled=not args.quiet)
    printer = ProblemPrinter(progress)
    config = RunConfig(datacards, strict=args.strict, keep_earlier_cuts=args.keep_earlier_cuts,
                       threads=threads, max_line_size=args.max_line_size)
    pipeline = Pipeline.from_config(config, on_problem=printer, stop=stop)
    # A ROOT output stores the histograms; those of a JSON-lines output are filled
    # again from its spills when asked for, so they cost nothing here.
    if args.plots is not None or (output is not None and format_of(output) == ROOT_FILE):
        from reconcuts.flow.cut_histograms import CutHistograms

        pipeline.histograms = CutHistograms(pipeline.settings)
    if args.executor == "dask":
        status = _process_on_dask(args, pipeline, inputs, progress, printer, stop, output)
    else:
        status = _process_here(args, pipeline, inputs, progress, stop, output)
    if status is not None:
        return status
    table = None
    if output is not None and truth is not None:
        table = _events_of(output, pipeline)
    species = labels = None
    if truth is not None and table is not None:
        species, labels = species_flows(table, truth, pipeline.flow)
    return _report_run(args, pipeline, inputs, table, species, labels)


def _events_of(output: Path, pipeline: Pipeline) -> CutTable | None:
    """The cut table of the run's output, under the run's list and thresholds; None
    when no event was counted."""
    import dataclasses

    from reconcuts.flow.results import NoCutResults, read_cut_table

    try:
        table = read_cut_table(output)
    except NoCutResults:
        return None
    return dataclasses.replace(table, good_particle=pipeline.settings.good_particle,
                               thresholds=pipeline.settings)


def _report_run(args: argparse.Namespace, pipeline: Pipeline, inputs: list[Path],
                table: CutTable | None = None, species: SpeciesFlows | None = None,
                labels: Any = None) -> int:
    """Writes the report and plots that `run` was asked for and shows the cut flow (and
    the flows per species) and the summary; the exit status of the run."""
    try:
        if args.report is not None:
            write_report(args.report, pipeline, species)
        if args.plots is not None:
            write_run_plots(args.plots, args.log_y, pipeline.histograms, pipeline.flow, table,
                         species, labels, describe_inputs(inputs),
                         args.datacards.name if args.datacards else "the module's defaults")
    except OSError as error:
        print(f"reconcuts: {error}", file=sys.stderr)
        return EXIT_IO

    if not args.quiet:
        print(pipeline.flow.format_table())
        if species is not None:
            print()
            print(species.format_table())
        print(f"reconcuts: {pipeline.summary.describe()}", file=sys.stderr)
        emptied = pipeline.flow.describe_empty_selection()
        if emptied is not None:
            print(f"reconcuts: {emptied}", file=sys.stderr)
    return EXIT_OK if pipeline.summary.ok else EXIT_PROBLEMS


def _stopped(stopped_at: Problem | None) -> int | None:
    """EXIT_PROBLEMS, once said, when a strict run stopped at a problem; else None."""
    if stopped_at is None:
        return None
    print(f"reconcuts: stopped at the first problem (--strict): {stopped_at.location}",
          file=sys.stderr)
    return EXIT_PROBLEMS


def _process_here(args: argparse.Namespace, pipeline: Pipeline, inputs: list[Path],
                  progress: ProgressBar, stop: StopRequest, output: Path | None) -> int | None:
    """Runs the pipeline over the inputs in this process and writes the output;
    returns an exit status when the run cannot go on to its reports."""
    from reconcuts.run._local import run_locally

    try:
        stopped_at = run_locally(pipeline, inputs, output, progress, stop, args.compression)
    except OSError as error:
        print(f"reconcuts: {error}", file=sys.stderr)
        return EXIT_IO
    return _stopped(stopped_at)


def _process_on_dask(args: argparse.Namespace, pipeline: Pipeline, inputs: list[Path],
                     progress: ProgressBar, printer: ProblemPrinter,
                     stop: StopRequest, output: Path | None) -> int | None:
    """Runs the partitions of the inputs on a Dask cluster, adds their counts to the
    pipeline and writes the output from their parts; returns an exit status when the
    run cannot go on to its reports."""
    from reconcuts.dask._run import run_on_cluster
    from reconcuts.dask.cluster_lost import ClusterLost

    def tell(text: str) -> None:
        progress.clear()
        print(f"reconcuts: {text}", file=sys.stderr)

    threads_per_worker = args.threads_per_worker or 1
    try:
        stopped_at = run_on_cluster(
            pipeline, inputs, output, scheduler=args.scheduler, compression=args.compression,
            workers=args.workers or max(1, len(os.sched_getaffinity(0)) // threads_per_worker),
            threads_per_worker=threads_per_worker,
            spills_per_partition=args.spills_per_partition, strict=args.strict,
            verbosity=args.verbose, stop=stop, progress=progress, on_problem=printer,
            on_message=tell)
    except ClusterLost as error:
        tell(f"{error}; the run is abandoned and no output was written")
        return EXIT_CLUSTER
    return _stopped(stopped_at)


def _simulate(args: argparse.Namespace, stop: StopRequest) -> int:
    from reconcuts.sim.simulation_config import SimulationConfig

    check_format(args.output, "output")
    files = [("output", args.output)]
    if args.truth is not None:
        files.append(("truth table", args.truth))
    check_outputs([], files)
    try:
        config = SimulationConfig(
            spills=args.spills, events_per_spill=args.events_per_spill, seed=args.seed,
            run_number=args.run_number, **beam_settings(args),
        )
    except ValueError as error:
        raise UsageError(str(error)) from None

    from reconcuts.run._progress import ProgressBar
    from reconcuts.sim._write import write_simulation

    progress = ProgressBar(enabled=not args.quiet)
    try:
        events = write_simulation(config, args.output, args.truth, stop=stop, progress=progress)
    except OSError as error:
        progress.clear()
        print(f"reconcuts: {error}", file=sys.stderr)
        return EXIT_IO
    finally:
        progress.clear()
    if not args.quiet:
        print(f"reconcuts: wrote {config.spills} spills with {events} events to {args.output}",
              file=sys.stderr)
    return EXIT_OK


def _plot(args: argparse.Namespace, stop: StopRequest) -> int:
    from reconcuts.flow.cut_flow import CutFlow
    from reconcuts.io._json_lines_output import metadata_path

    check_input(args.input)
    inputs = [("input", args.input), ("input's metadata file", metadata_path(args.input))]
    if args.datacards is not None:
        inputs.append(("datacards", args.datacards))
    if args.truth is not None:
        inputs.append(("truth file", args.truth))
    check_outputs(inputs, plot_files(args.output), [("plots folder", args.output)])
    truth = None if args.truth is None else read_truth_table(args.truth)
    import json

    from reconcuts.flow.results import (MissingMetadataWarning, NoCutResults, read_cut_table,
                                        read_histograms, read_metadata)

    metadata = read_metadata(args.input)
    datacards = None
    if args.datacards is not None:
        datacards = read_datacards(args.datacards)
        described = args.datacards.name
    else:
        described = "the module's defaults"
        if "datacards" in metadata and metadata["datacards"] != json.loads(read_datacards(None)):
            described = f"stored in {args.input.name}"
    sources = [Path(name) for name in metadata.get("cutflow", {}).get("run", {}).get("inputs", [])]
    sample = args.input.name + (f" (from {describe_inputs(sources)})" if sources else "")
    try:
        with warnings.catch_warnings():
            # read_metadata above has said already that the metadata file is missing.
            warnings.simplefilter("ignore", MissingMetadataWarning)
            histograms = read_histograms(args.input, datacards, between_spills=stop.check)
            table = read_cut_table(args.input)
    except NoCutResults as error:
        raise UsageError(str(error)) from None
    # The flow of the stored verdicts under the list of the histograms' datacards.
    flow = table.cut_flow(histograms.settings.good_particle)
    assert isinstance(flow, CutFlow)
    species, labels = (None, None) if truth is None else species_flows(table, truth, flow)
    try:
        written = write_run_plots(args.output, args.log_y, histograms, flow, table, species, labels,
                               sample, described)
    except OSError as error:
        print(f"reconcuts: {error}", file=sys.stderr)
        return EXIT_IO
    for path in written:
        print(path)
    return EXIT_OK


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line `argv` (default: the process's); returns the exit status."""
    # The work of a run is done by the native run's threads; NumPy's BLAS threads would
    # only spin beside them.
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    parser = build_parser()
    args = parser.parse_args(argv)
    configure_logging(args.verbose)
    command = {"run": _run, "simulate": _simulate, "plot": _plot,
               "recut": recut_command}[args.command]
    try:
        # An interrupted or terminated command unwinds at the next spill, so that
        # partial outputs are removed.
        with StopRequest() as stop:
            return command(args, stop)
    except UsageError as error:
        print(f"reconcuts: {error}", file=sys.stderr)
        return EXIT_USAGE
    except UnwritableOutput as error:
        print(f"reconcuts: {error}", file=sys.stderr)
        return EXIT_IO
    except ImportError as error:
        print(f"reconcuts: {error}", file=sys.stderr)
        return EXIT_USAGE
    except KeyboardInterrupt:
        print("reconcuts: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
