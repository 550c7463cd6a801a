"""The package's native libraries: ROOT with the dictionary of the event model
(``VORN::Data`` and friends), the native run's extension ``reconcuts._engine``, and
the level of the selection module's own log messages, which both share.

Importing ROOT takes about a second, so nothing in the package imports it at module
level; every user calls :func:`load_vorn` when it first needs ROOT, and
:func:`engine` when it first needs the native run.

The module and its core library log through one logger (``VORN::Squeak``) that writes
to standard error: at level 2 (warning) a "not found" line for every event that lacks
a result the "good_particle" list names, and a line at birth for every section the
datacards leave out. In a notebook or a script these bury what the user asked for, so
the package keeps only errors unless told otherwise: by :func:`set_log_level`, or by
the environment variable ``VORN_VERBOSE_LEVEL`` set before the module loads. The
level is that of the process: the native run applies it when it starts, and a run on
a Dask cluster takes the client's level to its workers.
"""

from __future__ import annotations

import logging
import os
import sys
import warnings
from pathlib import Path
from types import ModuleType
from typing import Any

log = logging.getLogger(__name__)

#: Environment variable naming a libVornCpp to load, for work on an uninstalled tree.
LIBRARY_ENV = "RECONCUTS_VORN_LIB"

#: The environment variable that the core library's logger reads when it starts.
ENVIRONMENT_VARIABLE = "VORN_VERBOSE_LEVEL"

#: Levels by name: messages at or above the level are written; "silent" writes none.
LEVELS = {"debug": 0, "info": 1, "warning": 2, "error": 3, "fatal": 4, "silent": 5}

#: The level when neither set_log_level nor the environment chose one: errors only.
DEFAULT_LEVEL = LEVELS["error"]

_root: ModuleType | None = None
_chosen: int | None = None


def engine() -> ModuleType:
    """The extension module of the native run, ``reconcuts._engine`` (described by its
    stub ``_engine.pyi``), imported on first use."""
    from reconcuts import _engine

    return _engine


def loaded_root() -> ModuleType | None:
    """ROOT when :func:`load_vorn` has loaded it, else None (without loading it)."""
    return _root


def _loaded(root: ModuleType) -> ModuleType:
    """Records ROOT as loaded and gives the module's logger its level."""
    global _root
    _root = root
    apply_log_level(root)
    return root


def _mapped_library() -> Path | None:
    """The libVornCpp that the process has mapped already, if any (Linux only)."""
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                fields = line.split(maxsplit=5)
                if len(fields) == 6 and Path(fields[5].strip()).name == "libVornCpp.so":
                    return Path(fields[5].strip())
    except OSError:
        pass
    return None


def _dictionary_loaded(root: ModuleType) -> bool:
    cls = root.TClass.GetClass("VORN::Data")
    return bool(cls) and bool(cls.HasDictionary())


def load_vorn() -> ModuleType:
    """ROOT, with the VORN event-model dictionary loaded; the same module on every call.

    The dictionary comes from the first of: the library that ``_MapCppReconCuts``
    links (an installed package), then the library named by ``RECONCUTS_VORN_LIB`` when
    it is set (and only that one: a library asked for by name is never replaced by
    another copy), else the copy under ``reconcuts/lib``. The module's log messages
    are then kept to the level of :func:`set_log_level` (errors only unless chosen
    otherwise). Raises ImportError naming what it tried.
    """
    if _root is not None:
        return _root
    with warnings.catch_warnings():
        # The PyPI build of ROOT announces itself as alpha on every import; that says
        # nothing about this run.
        warnings.filterwarnings("ignore", message=r"\s*This distribution of ROOT", category=UserWarning)
        import ROOT  # noqa: N811 (ROOT's own name)
    ROOT.PyConfig.IgnoreCommandLineOptions = True
    ROOT.gROOT.SetBatch(True)

    tried: list[str] = []
    try:
        # The extension links libVornCpp; importing it loads the library that the
        # module itself uses, so that there is never a second copy in the process.
        import _MapCppReconCuts  # noqa: F401
    except ImportError as error:
        tried.append(f"import _MapCppReconCuts ({error})")
    else:
        if _dictionary_loaded(ROOT):
            # A library mapped before ROOT started (by the native run's extension) is
            # unknown to its interpreter, which then cannot call into it; loading it
            # through ROOT tells the interpreter, and gives the same copy.
            mapped = _mapped_library()
            if mapped is not None and ROOT.gSystem.Load(str(mapped)) < 0:
                tried.append(f"{mapped} (mapped, but gSystem.Load refused it)")
            else:
                return _loaded(ROOT)
        tried.append("import _MapCppReconCuts (the VORN dictionary was not registered)")

    if os.environ.get(LIBRARY_ENV):
        candidates = [Path(os.environ[LIBRARY_ENV])]
    else:
        candidates = [Path(__file__).resolve().parent / "lib" / "libVornCpp.so"]
    for path in candidates:
        if not path.is_file():
            tried.append(f"{path} (no such file)")
            continue
        status = ROOT.gSystem.Load(str(path))
        if status >= 0 and _dictionary_loaded(ROOT):
            log.debug("loaded the VORN dictionary from %s", path)
            return _loaded(ROOT)
        tried.append(f"{path} (gSystem.Load gave {status})")
    raise ImportError(
        "cannot load the VORN event-model library; tried: " + "; ".join(tried)
        + f". Install the package, or set {LIBRARY_ENV} to the path of libVornCpp.so"
    )


def _level_number(level: int | str) -> int:
    if isinstance(level, str) and level.strip().lower() in LEVELS:
        return LEVELS[level.strip().lower()]
    if isinstance(level, int) and not isinstance(level, bool) and 0 <= level <= 5:
        return level
    raise ValueError(f"log level should be 0 to 5 or one of {', '.join(LEVELS)}, not {level!r}")


def _environment_level() -> int | None:
    text = os.environ.get(ENVIRONMENT_VARIABLE, "").strip()
    if text.isdigit() and 0 <= int(text) <= 5:
        return int(text)
    return None


def effective_level() -> int:
    """The level the module logs at: the one set with :func:`set_log_level`, else that
    of ``VORN_VERBOSE_LEVEL``, else :data:`DEFAULT_LEVEL`."""
    if _chosen is not None:
        return _chosen
    from_environment = _environment_level()
    return DEFAULT_LEVEL if from_environment is None else from_environment


def set_log_level(level: int | str | None) -> None:
    """Chooses which of the module's log messages reach standard error: those at
    `level` and above, given as 0 (debug) to 4 (fatal), 5 (silent) or a name of
    :data:`LEVELS`. None goes back to ``VORN_VERBOSE_LEVEL``, or errors only when it
    is unset. Takes effect at once, also on a module already born."""
    global _chosen
    _chosen = None if level is None else _level_number(level)
    if _root is not None:
        apply_log_level(_root)
    if "reconcuts._engine" in sys.modules:
        apply_to_engine()


def apply_log_level(root: Any) -> None:
    """Gives the core library's logger the effective level (called once ROOT and the
    library are loaded)."""
    try:
        root.VORN.Squeak.setVerboseLevel(effective_level())
    except AttributeError as error:  # a library built without the logger in its dictionary
        log.warning("cannot set the level of the module's log messages: %s", error)


def apply_to_engine(level: int | None = None) -> None:
    """Gives the core library's logger `level` (default: the effective level) through
    the native run's extension, which shares the library with the module; the native
    run calls it as it starts, since it may run before ROOT is ever loaded."""
    engine().set_log_level(effective_level() if level is None else _level_number(level))
