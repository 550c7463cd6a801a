"""The arguments of the ``reconcuts`` command and the exit statuses it reports.

Nothing here imports ROOT, NumPy or matplotlib, so that ``--help`` is instant.
"""

from __future__ import annotations

import argparse
from dataclasses import fields
from pathlib import Path
from typing import Any

from reconcuts._constants import DEFAULT_MAX_LINE_SIZE, MAX_EVENTS_PER_SPILL, MAX_THREADS
from reconcuts.sim.simulation_config import SimulationConfig

EXIT_OK = 0
EXIT_PROBLEMS = 1  #: the run finished, but some records or spills had problems
EXIT_USAGE = 2  #: bad arguments, inputs or datacards; nothing was done
EXIT_IO = 3  #: a file could not be written (disk full, permissions, another run writing it)
EXIT_CLUSTER = 4  #: (--executor dask) the Dask scheduler was lost; nothing was written
EXIT_INTERRUPTED = 130

_EXIT_TEXT = """\
exit status:
  0    every spill was processed and nothing went wrong
  1    the run finished, but input records could not be read, spills came
       back with errors, or (--executor dask) a partition failed on its retry
       too; or --strict stopped at the first of these
  2    bad arguments, inputs or datacards; nothing was done
  3    an output could not be written (disk full, no permission), another run
       is writing it, or the system could not start the run's threads; nothing
       was done then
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


_SIZE_UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}


def byte_size(text: str) -> int:
    """A number of bytes written as digits with an optional K, M or G (powers of 1024)."""
    number, unit = text.strip(), ""
    if number and number[-1].upper() in "KMG":
        number, unit = number[:-1], number[-1].upper()
    if not number.isdigit() or int(number) < 1:
        raise argparse.ArgumentTypeError(
            f"expected a size in bytes of at least 1, such as 256M or 1G, not {text!r}")
    return int(number) * _SIZE_UNITS[unit]


def _size_text(size: int) -> str:
    for unit in ("G", "M", "K"):
        if size % _SIZE_UNITS[unit] == 0:
            return f"{size // _SIZE_UNITS[unit]}{unit}"
    return str(size)


def _field_name(option: str) -> str:
    return option.lstrip("-").replace("-", "_")


def beam_settings(args: argparse.Namespace) -> dict[str, float]:
    """The fields of SimulationConfig that the beamline and detector options of
    `simulate` set, by name."""
    return {_field_name(option): getattr(args, _field_name(option))
            for option, _, _ in _SIMULATION_OPTIONS}


_PLOT_EXIT_TEXT = """\
exit status:
  0    done
  2    bad arguments, or an input without cut results; nothing was done
  3    an output could not be written (disk full, no permission)
  130  interrupted or terminated
"""

# What each command does, as its --help says.
_RUN_TEXT = (
    "Birth one MapCppReconCuts from the datacards, process every spill of\n"
    "every input in order, let it die, and print the cut flow. With no\n"
    "input, runs on the bundled sample. With --executor dask, the inputs\n"
    "are split into partitions (whole files and ranges of spills) that\n"
    "run on Dask workers; the counts add up exactly and the output holds\n"
    "the spills in input order."
)

_SIMULATE_TEXT = (
    "Write deterministic simulated spills: a muon beam with pion and\n"
    "electron admixture, TOF and SciFi tracker response, detector\n"
    "inefficiencies and some spills that are not physics spills."
)

_RECUT_EXIT_TEXT = """\
exit status:
  0    done
  2    bad arguments or datacards, a skim without cut results, or a skim
       written before outputs stored what re-cutting needs; nothing was done
  3    an output could not be written (disk full, no permission)
  130  interrupted or terminated
"""

_RECUT_TEXT = (
    "Print the cut flow that other datacards give on the events of skims\n"
    "that 'run -o' wrote, as 'run' prints it, without running the module:\n"
    "every cut is judged again from the values the skims store (the\n"
    "mass with the new mom_correction), exactly as a run with those\n"
    "datacards on the same spills judges it. A ROOT skim is read from its\n"
    "flat tree cut_results; a JSON-lines skim from its spills. The skim's\n"
    "records are taken to be those of the run that wrote it, as a run\n"
    "writes them by default; for a skim of 'run --keep-earlier-cuts' on\n"
    "spills that brought records of an earlier run, run again instead."
)

_PLOT_TEXT = (
    "Draw the PNG plots of 'run --plots' from a file that 'run -o' wrote.\n"
    "A ROOT file holds its histograms; those of a JSON-lines file are\n"
    "filled again from its spills. The cut flow and the efficiency curve\n"
    "come from the stored verdicts of every event. A file without cut\n"
    "results is refused."
)


def build_parser() -> argparse.ArgumentParser:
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
    _add_run(commands)
    _add_simulate(commands)
    _add_plot(commands)
    _add_recut(commands)
    return parser


def _command(commands: Any, name: str, summary: str, description: str,
             epilog: str) -> argparse.ArgumentParser:
    """A subcommand whose description and exit statuses keep their line breaks."""
    return commands.add_parser(name, help=summary, description=description, epilog=epilog,
                               formatter_class=argparse.RawDescriptionHelpFormatter)


def _add_run(commands: Any) -> None:
    run = _command(commands, "run", "run the selection and print the cut flow",
                   _RUN_TEXT, _EXIT_TEXT)
    run.add_argument("inputs", nargs="*", metavar="INPUT", type=Path,
                     help="spill files: .jsonl, .jsonl.gz (one spill document per line) "
                          "or .root (a 'spills' tree of VORN::Data); default: the bundled sample")
    run.add_argument("--datacards", type=Path, metavar="FILE",
                     help="datacards JSON with a 'recon_cuts' object; default: the "
                          "module's defaults, spelt out in the shipped default_datacards.json")
    run.add_argument("-o", "--output", type=Path, metavar="OUTPUT",
                     help="write the processed spills here (.jsonl, .jsonl.gz or .root), "
                          "with the cut flow and datacards stored alongside; JSON lines "
                          "keep each input spill's text with the cut records and errors "
                          "put in, a ROOT file holds the event model only")
    run.add_argument("--report", type=Path, metavar="FILE",
                     help="write the cut flow as JSON, or as CSV when FILE ends in .csv")
    run.add_argument("--plots", type=Path, metavar="DIR",
                     help="write PNG plots into DIR: the cut variables and the mass, the "
                          "cut flow (cut_flow.png) and the efficiency against the tracker-0 "
                          "momentum (efficiency_TKU_mom_cut.png)")
    run.add_argument("--truth", type=Path, metavar="CSV",
                     help="the truth table of 'reconcuts simulate --truth': print the cut "
                          "flow, efficiency and purity per particle species after the cut "
                          "flow, add them to --report and stack the species in --plots; "
                          "events it does not hold count as 'no truth'. Without -o the run "
                          "keeps a temporary ROOT output to match events by their numbers "
                          "(with --executor dask, -o is needed)")
    run.add_argument("--log-y", action="store_true",
                     help="with --plots: draw the counts on a logarithmic scale")
    run.add_argument("-q", "--quiet", action="store_true",
                     help="no progress bar, no cut-flow table and no summary; "
                          "problems are still reported")
    run.add_argument("--strict", action="store_true",
                     help="stop at the first unreadable record or spill with errors, "
                          "and write no output; before any work, refuse datacards that "
                          "name a section, key or good_particle cut the module does not "
                          "know (status 2; without it they are warned of)")
    run.add_argument("--compression", metavar="SETTING",
                     help="compression of a ROOT output: zstd, lz4, zlib or lzma, each with "
                          "an optional level 1 to 9 (zstd:5; default level 1), none, or ROOT's 100 x "
                          "algorithm + level (505); default zstd:1 (501), which writes with "
                          "half the CPU of zlib:1 and makes smaller files; ROOT and uproot "
                          "read every one")
    run.add_argument("--keep-earlier-cuts", action="store_true",
                     help="keep the cut records that spills bring from an earlier run of "
                          "the module (by default they are removed before processing, "
                          "because good_particle judges the earliest record of each name)")
    run.add_argument("--threads", type=int, metavar="N",
                     help="threads of a run on JSON lines (default: the cores this process "
                          "may use); each has its own MapCppReconCuts, and the output keeps "
                          f"the input order; at most {MAX_THREADS}")
    run.add_argument("--max-line-size", type=byte_size, default=DEFAULT_MAX_LINE_SIZE,
                     metavar="SIZE",
                     help="the longest line of a JSON-lines input that is read, in bytes, or "
                          f"with K, M or G (default {_size_text(DEFAULT_MAX_LINE_SIZE)}, a "
                          "spill of some 85,000 events); a longer line is reported with its "
                          "file, line and size as a bad record, without being read whole")
    run.add_argument("-v", "--verbose", action="count", default=0,
                     help="more log messages (the module's own from -v on); repeat for more")
    scale_out = run.add_argument_group(
        "scale-out", "With --executor dask, partitions of the inputs run on Dask workers. A\n"
                     "partition that fails is tried once more, then reported with its inputs\n"
                     "while the others go on.")
    scale_out.add_argument("--executor", choices=("local", "dask"), default="local",
                           help="where the spills are processed: 'local' (default), in "
                                "this process; 'dask', in partitions on the workers of a Dask "
                                "cluster, each partition (a range of lines of a JSON-lines "
                                "file, of entries of a ROOT file) by the native run of the "
                                "worker that takes it")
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
                                f"JSON-lines partition (default 1, at most {MAX_THREADS}); a "
                                "local cluster then "
                                "starts one worker per N available cores unless --workers "
                                "says otherwise")
    scale_out.add_argument("--spills-per-partition", type=int, metavar="N",
                           help="with --executor dask: split .root and .jsonl inputs into "
                                "partitions of N spills (default 100; for .jsonl, ranges of "
                                "bytes of about N lines, judged from the lines at the file's "
                                "head); a .jsonl.gz file is one partition. The last "
                                "partitions, one per worker thread, are cut in halves so "
                                "that the workers finish together")


def _add_simulate(commands: Any) -> None:
    simulate = _command(commands, "simulate", "write simulated spills",
                        _SIMULATE_TEXT, _SIMPLE_EXIT_TEXT)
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


def _add_plot(commands: Any) -> None:
    plot = _command(commands, "plot", "plot the cut variables of a processed file",
                    _PLOT_TEXT, _PLOT_EXIT_TEXT)
    plot.add_argument("input", type=Path, metavar="FILE", help="a processed .jsonl, .jsonl.gz or .root file")
    plot.add_argument("-o", "--output", type=Path, default=Path("plots"), metavar="DIR",
                      help="directory for the PNG files (default: plots)")
    plot.add_argument("--truth", type=Path, metavar="CSV",
                      help="the truth table of 'reconcuts simulate --truth': stack the "
                           "particle species in the plots of the cut variables and draw the "
                           "efficiency per species")
    plot.add_argument("--datacards", type=Path, metavar="FILE",
                      help="datacards for the windows; default: those stored with the file, "
                           "else the module's defaults")
    plot.add_argument("--log-y", action="store_true",
                      help="draw the counts on a logarithmic scale")
    plot.add_argument("-v", "--verbose", action="count", default=0, help="more log messages")


def _add_recut(commands: Any) -> None:
    recut = _command(commands, "recut", "print the cut flow of other datacards on skims",
                     _RECUT_TEXT, _RECUT_EXIT_TEXT)
    recut.add_argument("skims", nargs="+", metavar="SKIM", type=Path,
                       help="outputs of 'reconcuts run -o': .root, .jsonl or .jsonl.gz")
    recut.add_argument("--datacards", type=Path, metavar="FILE",
                       help="the datacards to judge the events under; default: the module's "
                            "defaults")
    recut.add_argument("--report", type=Path, metavar="FILE",
                       help="write the cut flow as JSON, or as CSV when FILE ends in .csv")
    recut.add_argument("--plots", type=Path, metavar="DIR",
                       help="write PNG plots into DIR, as 'run --plots' does: the cut "
                            "variables and the mass, the cut flow (cut_flow.png) and the "
                            "efficiency against the tracker-0 momentum "
                            "(efficiency_TKU_mom_cut.png)")
    recut.add_argument("--log-y", action="store_true",
                       help="with --plots: draw the counts on a logarithmic scale")
    recut.add_argument("--truth", type=Path, metavar="CSV",
                       help="the truth table of 'reconcuts simulate --truth' of the skims' "
                            "spills: print the cut flow per particle species (each cut's "
                            "efficiency for mu, pi, e) and the selection's efficiency and "
                            "purity per species after the cut flow, in --report too, and "
                            "stack the species in --plots; events it does not hold count "
                            "as 'no truth'")
    recut.add_argument("--strict", action="store_true",
                       help="refuse datacards that name a section, key or good_particle cut "
                            "the module does not know (status 2; without it they are warned of)")
    recut.add_argument("-q", "--quiet", action="store_true",
                       help="no cut-flow table and no summary")
    recut.add_argument("-v", "--verbose", action="count", default=0, help="more log messages")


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
