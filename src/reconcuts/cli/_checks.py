"""The checks of a command's arguments, inputs, outputs and datacards, made before any
work: each raises UsageError (or UnwritableOutput) with the message the command
reports."""

from __future__ import annotations

import argparse
import importlib.util
import logging
from pathlib import Path
from typing import Any

from reconcuts.io._path_checks import UsageError

log = logging.getLogger("reconcuts.cli")


def check_format(path: Path, what: str) -> None:
    """UsageError unless the name of `path` says a file format."""
    from reconcuts.io.formats import format_of

    try:
        format_of(path)
    except ValueError as error:
        raise UsageError(f"{what} {error}") from None


def check_compression(args: argparse.Namespace) -> None:
    """UsageError for a --compression setting that is no ROOT compression, or that is
    given for an output that is no ROOT file."""
    if args.compression is None:
        return
    from reconcuts.io.formats import ROOT_FILE, format_of
    from reconcuts.io.root_compression import root_compression

    try:
        root_compression(args.compression)
    except ValueError as error:
        raise UsageError(f"--compression: {error}") from None
    try:
        root_output = args.output is None or format_of(args.output) == ROOT_FILE
    except ValueError:
        return  # the output's name is refused on its own
    if not root_output:
        raise UsageError(f"--compression is for ROOT outputs, not {args.output}; a "
                         "JSON-lines output is compressed with gzip when named .jsonl.gz")


def check_input(path: Path) -> None:
    """UsageError unless `path` is a readable file of spills: a ROOT file whose spills
    tree the engine finds, or a JSON-lines file that opens (and, named .gz, starts as
    gzip data)."""
    from reconcuts.io._path_checks import check_regular_input

    check_regular_input(path, "input")
    check_format(path, "input")
    from reconcuts.io.formats import ROOT_FILE, format_of

    try:
        if format_of(path) == ROOT_FILE:
            from reconcuts._native import engine

            engine().root_spill_entries(str(path))
        else:
            from reconcuts.io._json_lines_reader import JsonLinesReader

            JsonLinesReader(path)
    except (OSError, ValueError) as error:
        raise UsageError(f"input {error}") from None


def check_outputs(inputs: list[tuple[str, Path]], files: list[tuple[str, Path]],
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


def plot_files(directory: Path) -> list[tuple[str, Path]]:
    """Every file that the plots may write into `directory`, when it exists; in a
    folder still to be made, no file exists yet."""
    if not directory.is_dir():
        return []
    from reconcuts.flow.cut_histograms import CutHistograms
    from reconcuts.flow.cut_settings import CutSettings
    from reconcuts.flow._plotting import plot_paths

    from reconcuts.flow._analysis_plotting import analysis_plot_paths

    return [("plot", path) for path in [*plot_paths(CutHistograms(CutSettings()), directory),
                                         *analysis_plot_paths(directory)]]


def report_and_plot_outputs(args: argparse.Namespace
                            ) -> tuple[list[tuple[str, Path]], list[tuple[str, Path]]]:
    """The files and the folder that `--report` and `--plots` write, as
    :func:`check_outputs` takes them."""
    files: list[tuple[str, Path]] = []
    if args.report is not None:
        files.append(("report", args.report))
    folders: list[tuple[str, Path]] = []
    if args.plots is not None:
        folders.append(("plots folder", args.plots))
        files += plot_files(args.plots)
    return files, folders


def read_truth_table(path: Path) -> Any:
    """The truth table at `path`, read before any work; UsageError saying what is
    wrong with it and where."""
    from reconcuts.flow.truth import BadTruthFile, read_truth

    if not path.is_file():
        problem = ("is a directory" if path.is_dir() else "not a regular file" if path.exists()
                   else "no such file")
        raise UsageError(f"truth file {path}: {problem}")
    try:
        return read_truth(path)
    except BadTruthFile as error:
        raise UsageError(str(error)) from None
    except OSError as error:
        raise UsageError(f"truth file {path}: cannot read it: {error.strerror or error}") from None


def read_datacards(path: Path | None, strict: bool = False) -> str:
    """The datacards text at `path` (default: the shipped defaults), checked as the
    module would read it; warns of keys that a present section leaves out, of
    sections, keys and "good_particle" entries the module does not know, and, when
    `strict`, refuses datacards with any of the latter."""
    from reconcuts.flow.cut_settings import CutSettings, datacards_findings
    from reconcuts.io.data_files import default_datacards_path
    from reconcuts.io._path_checks import read_text_once

    path = path or default_datacards_path()
    text = read_text_once(path, "datacards")
    try:
        CutSettings.from_text(text)
    except ValueError as error:
        raise UsageError(f"{path}: {error}") from None
    findings = datacards_findings(text)
    for finding in findings:
        log.warning("datacards %s: %s", path, finding.message)
    unknown = sum(finding.unknown for finding in findings)
    if strict and unknown:
        raise UsageError(f"datacards {path}: --strict refuses datacards that name what the "
                         f"module does not know ({unknown} of the warnings above)")
    return text


def check_thread_count(option: str, value: int | None) -> None:
    """UsageError unless `value` (None: not given) is a number of threads that one
    native run may start."""
    from reconcuts._constants import MAX_THREADS

    if value is None:
        return
    if value < 1:
        raise UsageError(f"{option} must be at least 1, not {value}")
    if value > MAX_THREADS:
        raise UsageError(f"{option} must be at most {MAX_THREADS}, not {value}: a run gains "
                         "nothing from more threads than cores, and each takes memory")


def check_executor(args: argparse.Namespace) -> None:
    """UsageError for scale-out options without --executor dask, or that contradict
    each other; with it, finds the scheduler's address (into ``args.scheduler``)."""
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
                          ("--spills-per-partition", args.spills_per_partition)):
        if value is not None and value < 1:
            raise UsageError(f"{option} must be at least 1, not {value}")
    check_thread_count("--threads-per-worker", args.threads_per_worker)
    if importlib.util.find_spec("distributed") is None:
        raise UsageError("--executor dask needs the packages dask and distributed "
                         "(pip install 'reconcuts[dask]')")
    from reconcuts.dask._client import scheduler_address

    args.scheduler = scheduler_address(args.scheduler, args.scheduler_file,
                                       use_config=args.workers is None)
