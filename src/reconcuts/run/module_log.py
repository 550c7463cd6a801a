"""The level of the selection module's own log messages.

The module and its core library log through one logger (``VORN::Squeak``) that writes
to standard error: at level 2 (warning) a "not found" line for every event that lacks
a result the "good_particle" list names, and a line at birth for every section the
datacards leave out. In a notebook or a script these bury what the user asked for, so
the package keeps only errors unless told otherwise: by :func:`set_log_level`, or by
the environment variable ``VORN_VERBOSE_LEVEL`` set before the module loads.

The level is that of the process: the native run applies it when it starts, and a run
on a Dask cluster takes the client's level to its workers.
"""

from __future__ import annotations

import logging
import os
import sys
from typing import Any

log = logging.getLogger(__name__)

#: The environment variable that the core library's logger reads when it starts.
ENVIRONMENT_VARIABLE = "VORN_VERBOSE_LEVEL"

#: Levels by name: messages at or above the level are written; "silent" writes none.
LEVELS = {"debug": 0, "info": 1, "warning": 2, "error": 3, "fatal": 4, "silent": 5}

#: The level when neither set_log_level nor the environment chose one: errors only.
DEFAULT_LEVEL = LEVELS["error"]

_chosen: int | None = None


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
    from reconcuts import _native

    if _native.loaded_root() is not None:
        apply_log_level(_native.loaded_root())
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
    from reconcuts import _engine

    _engine.set_log_level(effective_level() if level is None else _level_number(level))
