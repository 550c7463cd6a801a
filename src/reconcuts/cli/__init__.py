"""The ``reconcuts`` command: run the selection, simulate spills, draw plots.

Arguments are parsed and checked before ROOT, NumPy or matplotlib is imported, so
``--help`` and argument errors are instant.
"""

from __future__ import annotations

import argparse
import logging
import os
import sys
import warnings
from dataclasses import fields
from pathlib import Path
from typing import Any, Sequence

from reconcuts._constants import MAX_EVENTS_PER_SPILL
from reconcuts.io._path_checks import UnwritableOutput, UsageError
from reconcuts.sim.simulation_config import SimulationConfig
from reconcuts.run._stop_request import StopRequest

log = logging.getLogger("reconcuts.cli")

EXIT_OK = 0
EXIT_PROBLEMS = 1  #: the run finished, but some records or spills had problems
EXIT_USAGE = 2  #: bad arguments, inputs or datacards; nothing was done
EXIT_IO = 3  #: a file could not be written (disk full, permissions)
EXIT_CLUSTER = 4  #: (--executor dask) the Dask scheduler was lost; nothing was written
EXIT_INTERRUPTED = 130

_EXIT_TEXT = """\
exit status:
  0    every spill was processed and nothing went wrong
  1    the run finished, but input records could not be read, spills came
       back with errors, or (--executor dask) a partition failed on its retry
       too; or --strict stopped at the first of these
  2    bad arguments, inputs or datacards; nothing was done
  3    an output could not be written (disk full, no permission)
  4    (--executor dask) the run lost its Dask scheduler; nothing was written
  130  interrupted or terminated
"""

_SIMPLE_EXIT_TEXT = """\
exit status:
  0    done
  2    bad arguments or inputs; nothing was done
  3    an output could not be written (disk full, no permission)
  130  interrupted or terminated
"""


# Options of `simulate` that set a field of SimulationConfig of the same name.
_SIMULATION_OPTIONS = (
    ("--momentum", "P", "central beam momentum between TOF0 and TOF1 in MeV/c"),
    ("--momentum-spread", "SIGMA", "RMS of the beam momentum in MeV/c"),
    ("--mom-loss", "L", "mean momentum loss of a muon from TOF1 to tracker 0 in MeV/c"),
    ("--mom-loss-shape", "K", "gamma shape of that loss; its RMS is the loss / sqrt(K)"),
    ("--absorber-loss", "L", "mean momentum lost in the absorber between tracker 0 and "
                             "tracker 1 in MeV/c"),
    ("--tof-resolution", "SIGMA", "time resolution of one TOF station in ns"),
    ("--tracker-resolution", "SIGMA", "RMS of the tracker's momentum measurement in MeV/c"),
    ("--downstream-track", "F", "share of events with a track in tracker 1 as well"),
    ("--pion-fraction", "F", "share of pions in the beam"),
    ("--electron-fraction", "F", "share of electrons in the beam"),
    ("--non-physics-fraction", "F", "share of spills that are not physics spills"),
)
_SIMULATION_DEFAULTS = {field.name: field.default for field in fields(SimulationConfig)}


def _field_name(option: str) -> str:
    return option.lstrip("-").replace("-", "_")


_PLOT_EXIT_TEXT = """\
exit status:
  0    done
  2    bad arguments, or an input without cut results; nothing was done
  3    an output could not be written (disk full, no permission)
  130  interrupted or terminated
"""


def _build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="reconcuts",
        description="Run the MapCppReconCuts event selection over files of spills,\n"
                    "simulate spills, and plot the cut variables.",
        epilog=_EXIT_TEXT,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {_version()}")
    parser.add_argument("--print-lib", action=_PrintLibrary, nargs=0,
                        help="print the path of libVornCpp.so, the library that gives ROOT's "
                             "C++ the VORN::Data class of the spills tree, and exit")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    run = commands.add_parser(
        "run", help="run the selection and print the cut flow",
        description="Birth one MapCppReconCuts from the datacards, process every spill of\n"
                    "every input in order, let it die, and print the cut flow. With no\n"
                    "input, runs on the bundled sample. With --executor dask, the inputs\n"
                    "are split into partitions (whole files and ranges of spills) that\n"
                    "run on Dask workers; the counts add up exactly and the output holds\n"
                    "the spills in input order.",
        epilog=_EXIT_TEXT, formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    run.add_argument("inputs", nargs="*", metavar="INPUT", type=Path,
                     help="spill files: .jsonl, .jsonl.gz (one spill document per line) "
                          "or .root (a 'spills' tree of VORN::Data); default: the bundled sample")
    run.add_argument("--datacards", type=Path, metavar="FILE",
                     help="datacards JSON with a 'recon_cuts' object; default: the "
                          "module's defaults, spelt out in the shipped default_datacards.json")
    run.add_argument("-o", "--output", type=Path, metavar="OUTPUT",
                     help="write the processed spills here (.jsonl, .jsonl.gz or .root), "
                          "with the cut flow and datacards stored alongside")
    run.add_argument("--report", type=Path, metavar="FILE",
                     help="write the cut flow as JSON, or as CSV when FILE ends in .csv")
    run.add_argument("--plots", type=Path, metavar="DIR",
                     help="write PNG plots of the cut variables and the mass into DIR")
    run.add_argument("--log-y", action="store_true",
                     help="with --plots: draw the counts on a logarithmic scale")
    run.add_argument("-q", "--quiet", action="store_true",
                     help="no progress bar, no cut-flow table and no summary; "
                          "problems are still reported")
    run.add_argument("--strict", action="store_true",
                     help="stop at the first unreadable record or spill with errors, "
                          "and write no output")
    run.add_argument("--keep-earlier-cuts", action="store_true",
                     help="keep the cut records that spills bring from an earlier run of "
                          "the module (by default they are removed before processing, "
                          "because good_particle judges the earliest record of each name)")
    run.add_argument("--threads", type=int, metavar="N",
                     help="threads of a run on JSON lines (default: the cores this process "
                          "may use); each has its own MapCppReconCuts, and the output keeps "
                          "the input order")
    run.add_argument("-v", "--verbose", action="count", default=0,
                     help="more log messages (the module's own from -v on); repeat for more")
    scale_out = run.add_argument_group(
        "scale-out", "With --executor dask, partitions of the inputs run on Dask workers. A\n"
                     "partition that fails is tried once more, then reported with its inputs\n"
                     "while the others go on.")
    scale_out.add_argument("--executor", choices=("local", "dask"), default="local",
                           help="where the spills are processed: 'local' (default), in "
                                "this process; 'dask', in partitions on the workers of a Dask "
                                "cluster, JSON lines by the native run of each partition, "
                                "ROOT files by one module per worker process")
    scale_out.add_argument("--scheduler", metavar="ADDRESS",
                           help="with --executor dask: the address of a running Dask scheduler, "
                                "e.g. tcp://host:8786 or tls://host:8786; its workers must see "
                                "the inputs and the output's directory under the same paths. "
                                "Default: Dask's scheduler-address setting "
                                "(DASK_SCHEDULER_ADDRESS), else a local cluster")
    scale_out.add_argument("--scheduler-file", type=Path, metavar="FILE",
                           help="with --executor dask: the scheduler's address from the file "
                                "that 'dask scheduler --scheduler-file FILE' writes")
    scale_out.add_argument("--workers", type=int, metavar="N",
                           help="with --executor dask and no --scheduler: start a local cluster "
                                "of N worker processes (default: one per available core)")
    scale_out.add_argument("--threads-per-worker", type=int, metavar="N",
                           help="with --executor dask: threads of the native run of each "
                                "JSON-lines partition (default 1); a local cluster then "
                                "starts one worker per N available cores unless --workers "
                                "says otherwise")
    scale_out.add_argument("--spills-per-partition", type=int, metavar="N",
                           help="with --executor dask: split .root and .jsonl inputs into "
                                "partitions of N spills (default 100; for .jsonl, ranges of "
                                "bytes of about N lines, judged from the lines at the file's "
                                "head); a .jsonl.gz file is one partition")

    simulate = commands.add_parser(
        "simulate", help="write simulated spills",
        description="Write deterministic simulated spills: a muon beam with pion and\n"
                    "electron admixture, TOF and SciFi tracker response, detector\n"
                    "inefficiencies and some spills that are not physics spills.",
        epilog=_SIMPLE_EXIT_TEXT, formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    simulate.add_argument("-o", "--output", type=Path, required=True, metavar="FILE",
                          help="output file: .jsonl, .jsonl.gz or .root")
    simulate.add_argument("--spills", type=int, default=10, metavar="N", help="spills to write (default 10)")
    simulate.add_argument("--events-per-spill", type=int, default=100, metavar="M",
                          help="events per spill that holds events (default 100, at most "
                               f"{MAX_EVENTS_PER_SPILL:,}: a spill is made whole in memory)")
    simulate.add_argument("--seed", type=int, default=1, metavar="S",
                          help="random seed; the same seed gives the same file (default 1)")
    simulate.add_argument("--run-number", type=int, default=1000, metavar="RUN",
                          help="run number of every spill, a 32-bit int (default 1000)")
    beam = simulate.add_argument_group(
        "beamline and detector", "The defaults are the beamline that the module's default cuts select.")
    for option, metavar, text in _SIMULATION_OPTIONS:
        default = _SIMULATION_DEFAULTS[_field_name(option)]
        beam.add_argument(option, type=float, default=default, metavar=metavar,
                          help=f"{text} (default {default:g})")
    simulate.add_argument("--truth", type=Path, metavar="CSV",
                          help="also write the true particle of every event as CSV")
    simulate.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no summary")
    simulate.add_argument("-v", "--verbose", action="count", default=0, help="more log messages")

    plot = commands.add_parser(
        "plot", help="plot the cut variables of a processed file",
        description="Draw the PNG plots of 'run --plots' from a file that 'run -o' wrote.\n"
                    "A ROOT file holds its histograms; those of a JSON-lines file are\n"
                    "filled again from its spills. A file without cut results is refused.",
        epilog=_PLOT_EXIT_TEXT, formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    plot.add_argument("input", type=Path, metavar="FILE", help="a processed .jsonl, .jsonl.gz or .root file")
    plot.add_argument("-o", "--output", type=Path, default=Path("plots"), metavar="DIR",
                      help="directory for the PNG files (default: plots)")
    plot.add_argument("--datacards", type=Path, metavar="FILE",
                      help="datacards for the windows; default: those stored with the file, "
                           "else the module's defaults")
    plot.add_argument("--log-y", action="store_true",
                      help="draw the counts on a logarithmic scale")
    plot.add_argument("-v", "--verbose", action="count", default=0, help="more log messages")
    return parser


class _PrintLibrary(argparse.Action):
    """Prints the path of the installed core library and exits, as --version does."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Any, option_string: str | None = None) -> None:
        from reconcuts.io.data_files import library_path

        path = library_path()
        if not path.is_file():
            parser.exit(EXIT_USAGE, f"reconcuts: {path}: no such file; install the package "
                                    "with pip to build it\n")
        print(path)
        parser.exit(EXIT_OK)


def _version() -> str:
    from reconcuts import __version__

    return __version__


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


def _configure_logging(verbosity: int) -> None:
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


def _check_format(path: Path, what: str) -> None:
    from reconcuts.io.formats import format_of

    try:
        format_of(path)
    except ValueError as error:
        raise UsageError(f"{what} {error}") from None


def _check_input(path: Path) -> None:
    from reconcuts.io._path_checks import check_regular_input

    check_regular_input(path, "input")
    _check_format(path, "input")
    from reconcuts.io.formats import ROOT_FILE, format_of, open_reader

    try:
        if format_of(path) == ROOT_FILE:
            from reconcuts.run._native_run import engine

            engine().root_spill_entries(str(path))
        else:
            open_reader(path).close()
    except (OSError, ValueError) as error:
        raise UsageError(f"input {error}") from None


def _check_outputs(inputs: list[tuple[str, Path]], files: list[tuple[str, Path]],
                   folders: list[tuple[str, Path]] = ()) -> None:
    """Checks output files and folders before any work: what exists under their names,
    that none is an input or another output, and that files can be created where they
    go. UsageError, or UnwritableOutput for a location where nothing can be created."""
    from reconcuts.io._path_checks import (
        check_can_create_in, check_distinct, check_output_directory, check_output_file)

    for what, path in folders:
        check_output_directory(path, what)
    for what, path in files:
        check_output_file(path, what)
    check_distinct(inputs, [*folders, *files])
    check_can_create_in([(f"{what} {path}", path) for what, path in folders]
                        + [(f"{what} {path}", path.parent) for what, path in files])


def _plot_files(directory: Path) -> list[tuple[str, Path]]:
    """Every file that the plots may write into `directory`, when it exists; in a
    folder still to be made, no file exists yet."""
    if not directory.is_dir():
        return []
    from reconcuts.flow.cut_histograms import CutHistograms
    from reconcuts.flow.cut_settings import CutSettings
    from reconcuts.flow._plotting import plot_paths

    return [("plot", path) for path in plot_paths(CutHistograms(CutSettings()), directory)]


def _read_datacards(path: Path | None) -> str:
    """The datacards text at `path` (default: the shipped defaults), checked as the
    module would read it; warns of keys that a present section leaves out and of keys
    it does not know."""
    from reconcuts.flow.cut_settings import CutSettings, datacards_warnings
    from reconcuts.io.data_files import default_datacards_path
    from reconcuts.io._path_checks import read_text_once

    path = path or default_datacards_path()
    text = read_text_once(path, "datacards")
    try:
        CutSettings.from_text(text)
    except ValueError as error:
        raise UsageError(f"{path}: {error}") from None
    for warning in datacards_warnings(text):
        log.warning("datacards %s: %s", path, warning)
    return text


def _write_report(path: Path, pipeline: Any) -> None:
    import json

    from reconcuts.io._atomic_file import write_text_atomically

    if path.name.endswith(".csv"):
        write_text_atomically(path, pipeline.flow.to_csv())
        return
    report = pipeline.flow.to_dict()
    report["run"] = pipeline.summary.to_dict()
    write_text_atomically(path, json.dumps(report, indent=2) + "\n")


def _check_executor(args: argparse.Namespace) -> None:
    if args.executor != "dask":
        for option, value in (("--scheduler", args.scheduler), ("--workers", args.workers),
                              ("--scheduler-file", args.scheduler_file),
                              ("--threads-per-worker", args.threads_per_worker),
                              ("--spills-per-partition", args.spills_per_partition)):
            if value is not None:
                raise UsageError(f"{option} needs --executor dask")
        return
    if args.scheduler is not None and args.scheduler_file is not None:
        raise UsageError("--scheduler and --scheduler-file both name the scheduler; give one")
    if args.scheduler is not None and args.workers is not None:
        raise UsageError("--workers starts a local cluster; with --scheduler, the scheduler's "
                         "workers do the work")
    if args.scheduler_file is not None and args.workers is not None:
        raise UsageError("--workers starts a local cluster; with --scheduler-file, the "
                         "scheduler's workers do the work")
    for option, value in (("--workers", args.workers),
                          ("--threads-per-worker", args.threads_per_worker),
                          ("--spills-per-partition", args.spills_per_partition)):
        if value is not None and value < 1:
            raise UsageError(f"{option} must be at least 1, not {value}")
    import importlib.util

    if importlib.util.find_spec("distributed") is None:
        raise UsageError("--executor dask needs the packages dask and distributed "
                         "(pip install 'reconcuts[dask]')")
    from reconcuts.dask._client import scheduler_address

    args.scheduler = scheduler_address(args.scheduler, args.scheduler_file,
                                       use_config=args.workers is None)


def _run(args: argparse.Namespace, stop: StopRequest) -> int:
    from reconcuts.io.data_files import default_datacards_path, sample_path
    from reconcuts.io.formats import JSON_LINES, format_of
    from reconcuts.io._json_lines_writer import metadata_path

    _check_executor(args)
    if args.threads is not None and args.threads < 1:
        raise UsageError(f"--threads must be at least 1, not {args.threads}")
    threads = args.threads or len(os.sched_getaffinity(0))
    inputs: list[Path] = list(args.inputs) or [sample_path()]
    for path in inputs:
        _check_input(path)
    datacards_path = args.datacards or default_datacards_path()
    files: list[tuple[str, Path]] = []
    if args.output is not None:
        _check_format(args.output, "output")
        files.append(("output", args.output))
        if format_of(args.output) == JSON_LINES:
            files.append(("output's metadata file", metadata_path(args.output)))
    if args.report is not None:
        files.append(("report", args.report))
    folders: list[tuple[str, Path]] = []
    if args.plots is not None:
        folders.append(("plots folder", args.plots))
        files += _plot_files(args.plots)
    _check_outputs([*(("input", path) for path in inputs), ("datacards", datacards_path)],
                   files, folders)
    datacards = _read_datacards(datacards_path)
    if args.log_y and args.plots is None:
        raise UsageError("--log-y needs --plots")

    from reconcuts.flow.cut_histograms import CutHistograms
    from reconcuts.run.pipeline import Pipeline
    from reconcuts.cli._report import ProblemPrinter
    from reconcuts.run._progress import ProgressBar

    progress = ProgressBar(enabled=not args.quiet)
    printer = ProblemPrinter(progress)
    pipeline = Pipeline(datacards, on_problem=printer, strict=args.strict, stop=stop,
                        keep_earlier_cuts=args.keep_earlier_cuts, threads=threads)
    # A ROOT output stores the histograms; those of a JSON-lines output are filled
    # again from its spills when asked for, so they cost nothing here.
    from reconcuts.io.formats import ROOT_FILE

    if args.plots is not None or (args.output is not None and format_of(args.output) == ROOT_FILE):
        pipeline.histograms = CutHistograms(pipeline.settings)
    if args.executor == "dask":
        status = _process_on_dask(args, pipeline, inputs, progress, printer, stop)
    else:
        status = _process_here(args, pipeline, inputs, progress, stop)
    if status is not None:
        return status

    try:
        if args.report is not None:
            _write_report(args.report, pipeline)
        if args.plots is not None:
            from reconcuts.flow._plotting import write_plots

            write_plots(pipeline.histograms, args.plots, log_y=args.log_y,
                        sample=_describe_inputs(inputs),
                        datacards=args.datacards.name if args.datacards else "the module's defaults")
    except OSError as error:
        print(f"reconcuts: {error}", file=sys.stderr)
        return EXIT_IO

    if not args.quiet:
        print(pipeline.flow.format_table())
        print(f"reconcuts: {pipeline.summary.describe()}", file=sys.stderr)
        emptied = pipeline.flow.describe_empty_selection()
        if emptied is not None:
            print(f"reconcuts: {emptied}", file=sys.stderr)
    return EXIT_OK if pipeline.summary.ok else EXIT_PROBLEMS


def _describe_inputs(inputs: Sequence[Path]) -> str:
    names = [path.name for path in inputs]
    return ", ".join(names) if len(names) <= 3 else f"{', '.join(names[:2])} and {len(names) - 2} more"


def _process_here(args: argparse.Namespace, pipeline: Any, inputs: list[Path],
                  progress: Any, stop: StopRequest) -> int | None:
    """Runs the pipeline over the inputs in this process and writes the output;
    returns an exit status when the run cannot go on to its reports."""
    from reconcuts.io.formats import open_writer
    from reconcuts.run.summary import StrictStop

    writer = None
    if args.output is not None:
        try:
            writer = open_writer(args.output, pipeline.output_cut_names())
        except (OSError, ValueError) as error:
            print(f"reconcuts: cannot create {args.output}: {error}", file=sys.stderr)
            return EXIT_IO
        pipeline.writer = writer
    try:
        try:
            pipeline.run(inputs, progress)
        except ValueError as error:
            raise UsageError(f"MapCppReconCuts refused the datacards: {error}") from None
        stop.check()
        if writer is not None:
            writer.close(pipeline.metadata(), pipeline.histograms)
            writer = None
    except StrictStop as first:
        print(f"reconcuts: stopped at the first problem (--strict): {first.problem.location}",
              file=sys.stderr)
        return EXIT_PROBLEMS
    except OSError as error:
        print(f"reconcuts: {error}", file=sys.stderr)
        return EXIT_IO
    finally:
        if writer is not None:
            writer.abort()
    return None


def _process_on_dask(args: argparse.Namespace, pipeline: Any, inputs: list[Path],
                     progress: Any, printer: Any, stop: StopRequest) -> int | None:
    """Runs the partitions of the inputs on a Dask cluster, adds their counts to the
    pipeline and writes the output from their parts; returns an exit status when the
    run cannot go on to its reports."""
    from reconcuts.dask.api import ClusterLost
    from reconcuts.dask._client import dask_client
    from reconcuts.dask._run import DaskRun
    from reconcuts.io.formats import open_writer
    from reconcuts.dask._output_parts import OutputParts
    from reconcuts.dask._partitions import DEFAULT_SPILLS_PER_PARTITION, plan_partitions

    try:
        size = args.spills_per_partition or DEFAULT_SPILLS_PER_PARTITION
        partitions = plan_partitions(inputs, size)
    except (OSError, ValueError) as error:
        raise UsageError(f"input {error}") from None
    pipeline.summary.inputs.extend(str(path) for path in inputs)
    names = pipeline.output_cut_names()
    parts = None
    if args.output is not None:
        try:
            open_writer(args.output, names).abort()  # refuses what the parts could not hold
            parts = OutputParts(args.output, names)
        except (OSError, ValueError) as error:
            print(f"reconcuts: cannot create {args.output}: {error}", file=sys.stderr)
            return EXIT_IO

    def tell(text: str) -> None:
        progress.clear()
        print(f"reconcuts: {text}", file=sys.stderr)

    threads_per_worker = args.threads_per_worker or 1
    workers = args.workers or max(1, len(os.sched_getaffinity(0)) // threads_per_worker)
    try:
        stop.check()
        with dask_client(args.scheduler, workers, args.verbose, stop) as client:
            run = DaskRun(client, pipeline, parts=parts, cut_names=names, strict=args.strict,
                          stop=stop, progress=progress, on_problem=printer, on_message=tell,
                          module_log_level=os.environ.get("VORN_VERBOSE_LEVEL"),
                          threads_per_worker=threads_per_worker)
            try:
                try:
                    run.check_workers(partitions)
                    run.start()
                except ValueError as error:  # a worker misses files or cannot birth
                    raise UsageError(str(error)) from None
                try:
                    stopped_at = run.run(partitions)
                except OSError as error:  # the output could not be written from its parts
                    print(f"reconcuts: {error}", file=sys.stderr)
                    return EXIT_IO
            finally:
                run.close()
    except ClusterLost as error:
        tell(f"{error}; the run is abandoned and no output was written")
        return EXIT_CLUSTER
    finally:
        if parts is not None:
            parts.discard()
    if stopped_at is not None:
        print(f"reconcuts: stopped at the first problem (--strict): {stopped_at.location}",
              file=sys.stderr)
        return EXIT_PROBLEMS
    return None


def _simulate(args: argparse.Namespace, stop: StopRequest) -> int:
    _check_format(args.output, "output")
    files = [("output", args.output)]
    if args.truth is not None:
        files.append(("truth table", args.truth))
    _check_outputs([], files)
    beam = [_field_name(option) for option, _, _ in _SIMULATION_OPTIONS]
    try:
        config = SimulationConfig(
            spills=args.spills, events_per_spill=args.events_per_spill, seed=args.seed,
            run_number=args.run_number, **{name: getattr(args, name) for name in beam},
        )
    except ValueError as error:
        raise UsageError(str(error)) from None

    import csv
    from dataclasses import astuple

    from reconcuts.io._atomic_file import AtomicFile
    from reconcuts.io.formats import open_writer
    from reconcuts.sim.spill_simulator import ParticleTruth
    from reconcuts.run._progress import ProgressBar, ProgressCounts
    from reconcuts.sim.spill_simulator import SpillSimulator

    progress = ProgressBar(enabled=not args.quiet)
    events = 0
    truth_output = truth_stream = None
    writer = None
    try:
        writer = open_writer(args.output)
        if args.truth is not None:
            truth_output = AtomicFile(args.truth)
            truth_stream = open(truth_output.path, "w", newline="", encoding="utf-8")
            table = csv.writer(truth_stream, lineterminator="\n")
            table.writerow(ParticleTruth.CSV_FIELDS)
        for index, spill in enumerate(SpillSimulator(config, stop)):
            stop.check()
            writer.write_document(spill.document)
            events += len(spill.truth)
            if truth_stream is not None:
                try:
                    table.writerows(astuple(particle) for particle in spill.truth)
                except OSError as error:
                    raise OSError(f"cannot write {args.truth}: {error.strerror or error}") from error
            progress(ProgressCounts(0, 1, index + 1, events, (index + 1) / max(config.spills, 1),
                                    args.output.name))
        writer.close()
        writer = None
        if truth_output is not None:
            try:
                truth_stream.close()
            except OSError as error:
                raise OSError(f"cannot write {args.truth}: {error.strerror or error}") from error
            truth_output.commit()
            truth_output = None
    except OSError as error:
        progress.clear()
        print(f"reconcuts: {error}", file=sys.stderr)
        return EXIT_IO
    finally:
        progress.clear()
        if writer is not None:
            writer.abort()
        if truth_output is not None:
            try:
                truth_stream.close()
            except OSError:  # what it could not write is dropped with the file
                pass
            truth_output.discard()
    if not args.quiet:
        print(f"reconcuts: wrote {config.spills} spills with {events} events to {args.output}",
              file=sys.stderr)
    return EXIT_OK


def _plot(args: argparse.Namespace, stop: StopRequest) -> int:
    from reconcuts.io._json_lines_writer import metadata_path

    _check_input(args.input)
    inputs = [("input", args.input), ("input's metadata file", metadata_path(args.input))]
    if args.datacards is not None:
        inputs.append(("datacards", args.datacards))
    _check_outputs(inputs, _plot_files(args.output), [("plots folder", args.output)])
    import json

    from reconcuts.flow._plotting import write_plots
    from reconcuts.flow.results import read_histograms, read_metadata

    metadata = read_metadata(args.input)
    datacards = None
    if args.datacards is not None:
        datacards = _read_datacards(args.datacards)
        described = args.datacards.name
    else:
        described = "the module's defaults"
        if "datacards" in metadata and metadata["datacards"] != json.loads(_read_datacards(None)):
            described = f"stored in {args.input.name}"
    sources = [Path(name) for name in metadata.get("cutflow", {}).get("run", {}).get("inputs", [])]
    sample = args.input.name + (f" (from {_describe_inputs(sources)})" if sources else "")
    histograms = read_histograms(args.input, datacards, between_spills=stop.check)
    if histograms.events == 0:
        raise UsageError(f"{args.input} holds no cut results: no event of a physics spill "
                         "carries the records of MapCppReconCuts; run 'reconcuts run "
                         f"{args.input} -o OUTPUT' and plot OUTPUT")
    try:
        written = write_plots(histograms, args.output, log_y=args.log_y, sample=sample,
                              datacards=described)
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
    parser = _build_parser()
    args = parser.parse_args(argv)
    _configure_logging(args.verbose)
    command = {"run": _run, "simulate": _simulate, "plot": _plot}[args.command]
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
