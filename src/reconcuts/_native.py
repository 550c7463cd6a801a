"""Access to ROOT with the dictionary of the event model (``VORN::Data`` and friends).

Importing ROOT takes about a second, so nothing in the package imports it at module
level; every user calls :func:`load_vorn` when it first needs ROOT.
"""

from __future__ import annotations

import logging
import os
import warnings
from pathlib import Path
from types import ModuleType

log = logging.getLogger(__name__)

#: Environment variable naming a libVornCpp to load, for work on an uninstalled tree.
LIBRARY_ENV = "RECONCUTS_VORN_LIB"

_root: ModuleType | None = None


def loaded_root() -> ModuleType | None:
    """ROOT when :func:`load_vorn` has loaded it, else None (without loading it)."""
    return _root


def _loaded(root: ModuleType) -> ModuleType:
    """Records ROOT as loaded and gives the module's logger its level."""
    global _root
    from reconcuts.run.module_log import apply_log_level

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
    are then kept to the level of :mod:`reconcuts.run.module_log` (errors only unless
    chosen otherwise). Raises ImportError naming what it tried.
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
