"""Files shipped with the package."""

from __future__ import annotations

from pathlib import Path

# The package's own folder. Its extension modules and shared libraries mean it is
# never imported from a zip file, so its files are plain files beside this module
# (and importlib.resources, slow to import, is not needed to find them).
_PACKAGE = Path(__file__).parent.parent


def _data(name: str) -> Path:
    return _PACKAGE / "data" / name


def default_datacards_path() -> Path:
    """The shipped datacards file, which spells out every default of the module."""
    return _data("default_datacards.json")


#: The arguments of ``reconcuts simulate`` that made the bundled sample.
SAMPLE_ARGUMENTS = ("--spills", "40", "--events-per-spill", "100", "--seed", "2024")


def sample_path() -> Path:
    """The bundled sample of simulated spills, made by ``reconcuts simulate -o
    sample.jsonl.gz`` with :data:`SAMPLE_ARGUMENTS`."""
    return _data("sample.jsonl.gz")


def library_path() -> Path:
    """The installed core library ``libVornCpp.so``, which holds the ROOT dictionary of
    ``VORN::Data``; ROOT's C++ loads it to read the ``spills`` tree of an output."""
    return _PACKAGE / "lib" / "libVornCpp.so"
