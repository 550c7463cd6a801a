"""The compression of the ROOT files a run writes: names a physicist types
(``zstd``, ``zstd:7``, ``lz4``, ``zlib:1``, ``lzma``, ``none``) or ROOT's own
integer settings (100 x algorithm + level, as ``TFile`` takes them: 505, 101, 404).

Every setting accepted here is read back by ROOT and by uproot as installed: uproot
decompresses zlib and LZMA with Python's own modules, and LZ4 and ZSTD through
``cramjam`` and ``xxhash``, packages it depends on.
"""

from __future__ import annotations

#: ROOT's compression algorithms by the names this package accepts.
ALGORITHMS: dict[str, int] = {"zlib": 1, "lzma": 2, "lz4": 4, "zstd": 5}
#: The level of an algorithm named without one: the fastest to write.
DEFAULT_LEVEL = 1
#: The setting of a run's ROOT files unless asked otherwise: ZSTD at level 1. It takes
#: half the CPU of zlib at level 1 to write and makes files a fifth smaller
#: (benchmarks/README.md).
DEFAULT_ROOT_COMPRESSION = 501
#: No compression.
NONE = 0

_NAMES = {number: name for name, number in ALGORITHMS.items()}
_FORMS = ("zstd, lz4, zlib or lzma, each with an optional level 1 to 9 (zstd:1), none, "
          "or ROOT's 100 x algorithm + level (501)")


def root_compression(setting: str | int | None) -> int:
    """ROOT's integer setting for `setting`: a name with an optional level
    (``"zstd:5"``), ``"none"``, ROOT's integer (or its text), or None for the default.
    ValueError saying what is accepted for anything else."""
    if setting is None:
        return DEFAULT_ROOT_COMPRESSION
    if isinstance(setting, bool) or not isinstance(setting, (int, str)):
        raise ValueError(f"compression must be a name or ROOT's integer setting, not {setting!r}")
    if isinstance(setting, int):
        return _checked_code(setting, repr(setting))
    text = setting.strip().lower()
    if text.isdigit():
        return _checked_code(int(text), repr(setting))
    if text == "none":
        return NONE
    name, colon, level_text = text.partition(":")
    if name not in ALGORITHMS:
        raise ValueError(f"unknown compression {setting!r}: expected {_FORMS}")
    if not colon:
        return 100 * ALGORITHMS[name] + DEFAULT_LEVEL
    if not level_text.isdigit() or not 1 <= int(level_text) <= 9:
        raise ValueError(f"compression {setting!r}: the level of {name} must be 1 to 9")
    return 100 * ALGORITHMS[name] + int(level_text)


def _checked_code(code: int, shown: str) -> int:
    if code == NONE:
        return NONE
    algorithm, level = divmod(code, 100)
    if algorithm not in _NAMES or not 1 <= level <= 9:
        raise ValueError(f"compression {shown} is no ROOT setting this package writes: "
                         f"expected {_FORMS}")
    return code


def describe_root_compression(code: int) -> str:
    """The name of ROOT's integer setting `code` as :func:`root_compression` takes it
    (``505`` gives ``"zstd:5"``, ``0`` gives ``"none"``)."""
    if code == NONE:
        return "none"
    algorithm, level = divmod(code, 100)
    if algorithm in _NAMES:
        return f"{_NAMES[algorithm]}:{level}"
    return str(code)
