"""The cut thresholds that a datacards document gives the selection module."""

from __future__ import annotations

import json
import math
import struct
from dataclasses import dataclass, fields
from typing import Any, Iterator, Mapping

from reconcuts._constants import DEFAULT_GOOD_PARTICLE, SUMMARY_CUT, module_defaults

_FLOAT_MAX = 3.4028234663852886e38

#: How deep the module's JSON reader lets arrays and objects nest: it refuses a value
#: that starts inside more open arrays and objects than this.
JSON_NESTING_LIMIT = 256

#: Tracker thresholds, in the module's order, and their values when the
#: "Tracker_cuts" section is absent (the module's float32 values).
TRACKER_DEFAULTS: dict[str, float] = dict(module_defaults()["recon_cuts"]["Tracker_cuts"])

#: The time-of-flight window when the "TOF_cuts" section is absent.
_TOF_DEFAULTS: dict[str, float] = dict(module_defaults()["recon_cuts"]["TOF_cuts"])


def _as_float32(value: Any, where: str) -> float:
    """A JSON value converted as the module converts it: to the nearest float32."""
    if value is None:
        return 0.0
    if isinstance(value, bool):
        return 1.0 if value else 0.0
    if not isinstance(value, (int, float)):
        raise ValueError(f"datacards: {where} should be a number, found {type(value).__name__}")
    try:
        value = float(value)
    except OverflowError:
        raise ValueError(f"datacards: {where}: {_number_text(str(value))} is beyond the "
                         "range of a double") from None
    if not math.isfinite(value) or abs(value) > _FLOAT_MAX * (1 + 2**-25):
        return math.copysign(math.inf, value) if not math.isnan(value) else math.nan
    return struct.unpack("f", struct.pack("f", value))[0]


def _shortest_decimal(value: float) -> float:
    """The number with the fewest significant digits that converts to the same float32
    as `value` (itself a float32 widened to double)."""
    if not math.isfinite(value):
        return value
    for digits in range(1, 10):
        candidate = float(f"{value:.{digits}g}")
        if _as_float32(candidate, "") == value:
            return candidate
    return value


def _as_cut_name(value: Any, where: str) -> str:
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return ""
    if isinstance(value, int):
        return str(value)
    raise ValueError(f"datacards: {where} should be a cut name, found {type(value).__name__}")


@dataclass(frozen=True)
class CutSettings:
    """Thresholds of every cut, read from datacards by the rules the module follows.

    A missing section gives that cut set's defaults; a key missing from a present
    section reads as 0, as it does in the module. Values are float32, as stored there.
    """

    dt_min: float = _TOF_DEFAULTS["dt_min"]  #: lowest passing TOF1 - TOF0 time difference [ns]
    dt_max: float = _TOF_DEFAULTS["dt_max"]  #: highest passing time difference [ns]
    min_p_value: float = TRACKER_DEFAULTS["min_p_value"]
    TKU_min_mom: float = TRACKER_DEFAULTS["TKU_min_mom"]  #: [MeV/c]
    TKU_max_mom: float = TRACKER_DEFAULTS["TKU_max_mom"]  #: [MeV/c]
    TKD_min_mom: float = TRACKER_DEFAULTS["TKD_min_mom"]  #: [MeV/c]
    TKD_max_mom: float = TRACKER_DEFAULTS["TKD_max_mom"]  #: [MeV/c]
    min_mom_loss: float = TRACKER_DEFAULTS["min_mom_loss"]  #: [MeV/c]
    max_mom_loss: float = TRACKER_DEFAULTS["max_mom_loss"]  #: [MeV/c]
    mom_correction: float = TRACKER_DEFAULTS["mom_correction"]  #: [MeV/c]
    min_mass: float = TRACKER_DEFAULTS["min_mass"]  #: [MeV/c^2]
    max_mass: float = TRACKER_DEFAULTS["max_mass"]  #: [MeV/c^2]
    #: Names of the results that "good_particle" requires, in the order it tests them.
    good_particle: tuple[str, ...] = DEFAULT_GOOD_PARTICLE

    @classmethod
    def from_datacards(cls, document: Any) -> CutSettings:
        """Settings of a parsed datacards document; ValueError when the module would
        refuse it (no "recon_cuts" object, a "Misc_cuts" without a "good_particle" list)."""
        if not isinstance(document, Mapping):
            raise ValueError("datacards: the document should be a JSON object")
        if "recon_cuts" not in document:
            import difflib

            near = difflib.get_close_matches("recon_cuts", [str(key) for key in document], n=1)
            hint = f" (found {near[0]}: did you mean recon_cuts?)" if near else ""
            raise ValueError('datacards: "recon_cuts" is missing: the module needs that object, '
                             f"which holds the sections TOF_cuts, Tracker_cuts and Misc_cuts{hint}")
        recon_cuts = document["recon_cuts"]
        if not isinstance(recon_cuts, Mapping):
            raise ValueError('datacards: "recon_cuts" should be an object')
        values: dict[str, Any] = {}

        # A section that is not an object is treated by the module like a missing one.
        tof = recon_cuts.get("TOF_cuts")
        if isinstance(tof, Mapping):
            for key in ("dt_min", "dt_max"):
                values[key] = _as_float32(tof.get(key), f"TOF_cuts.{key}")

        tracker = recon_cuts.get("Tracker_cuts")
        if isinstance(tracker, Mapping):
            for key in TRACKER_DEFAULTS:
                values[key] = _as_float32(tracker.get(key), f"Tracker_cuts.{key}")

        misc = recon_cuts.get("Misc_cuts")
        if isinstance(misc, Mapping):
            names = misc.get("good_particle")
            if not isinstance(names, list):
                raise ValueError('datacards: "Misc_cuts" needs a "good_particle" array')
            values["good_particle"] = tuple(
                _as_cut_name(name, f"Misc_cuts.good_particle[{i}]") for i, name in enumerate(names)
            )
        return cls(**values)

    @classmethod
    def from_text(cls, text: str) -> CutSettings:
        """Settings of datacards text; ValueError for text that is not JSON or that the
        module's reader refuses: nesting deeper than it reads, a number beyond the range
        of a double (naming the key that holds it)."""
        return cls.from_datacards(parse_datacards(text))

    def as_datacards(self) -> dict[str, Any]:
        """The thresholds as the module holds them, as a datacards document that gives
        the same thresholds: every section spelt out, each number the shortest
        decimal that converts to the module's float32 value (infinities and NaN as
        Python's json writes them)."""
        tracker = {key: _shortest_decimal(getattr(self, key)) for key in TRACKER_DEFAULTS}
        return {"recon_cuts": {
            "TOF_cuts": {"dt_min": _shortest_decimal(self.dt_min),
                         "dt_max": _shortest_decimal(self.dt_max)},
            "Tracker_cuts": tracker,
            "Misc_cuts": {"good_particle": list(self.good_particle)},
        }}

    def first_difference(self, other: CutSettings) -> tuple[str, str, str] | None:
        """The first threshold, in datacards order, that differs between these and
        `other`: its key as "section.key" and both values as short decimals;
        None when every one agrees (NaN agrees with NaN)."""
        for f in fields(self):
            mine, theirs = getattr(self, f.name), getattr(other, f.name)
            if f.name == "good_particle":
                if mine != theirs:
                    return "Misc_cuts.good_particle", str(list(mine)), str(list(theirs))
                continue
            if mine == theirs or (math.isnan(mine) and math.isnan(theirs)):
                continue
            section = next(name for name, keys in SECTION_KEYS.items() if f.name in keys)
            return (f"{section}.{f.name}", f"{_shortest_decimal(mine):.9g}",
                    f"{_shortest_decimal(theirs):.9g}")
        return None

    def as_dict(self) -> dict[str, Any]:
        """Every threshold by its datacards key, and the "good_particle" list."""
        out = {f.name: getattr(self, f.name) for f in fields(self)}
        out["good_particle"] = list(self.good_particle)
        return out


class _OutOfRange:
    """A number in the text that no double can hold; the module's reader refuses it."""

    def __init__(self, text: str) -> None:
        self.text = text


def _number_text(text: str) -> str:
    digits = sum(c.isdigit() for c in text)
    return text if len(text) <= 30 else f"{text[:12]}...{text[-6:]} ({digits} digits)"


def _checked_int(text: str) -> int | _OutOfRange:
    # JSON integers have no leading zeros: more than 309 digits is beyond any double,
    # and is not converted at all (Python limits the digits an int conversion takes).
    if len(text.lstrip("-")) > 309:
        return _OutOfRange(text)
    value = int(text)
    try:
        float(value)
    except OverflowError:
        return _OutOfRange(text)
    return value


def _checked_float(text: str) -> float | _OutOfRange:
    value = float(text)
    return _OutOfRange(text) if math.isinf(value) else value


def _walk(value: Any, path: str) -> Iterator[tuple[str, Any]]:
    """Every value inside a parsed document with its path, depth first, in order."""
    stack = [(path, value)]
    while stack:
        where, item = stack.pop()
        yield where, item
        if isinstance(item, dict):
            children = [(f"{where}.{key}" if where else str(key), child)
                        for key, child in item.items()]
        elif isinstance(item, list):
            children = [(f"{where}[{i}]", child) for i, child in enumerate(item)]
        else:
            continue
        stack.extend(reversed(children))


def _path_text(path: list[str]) -> str:
    text = ""
    for part in path[:8]:
        text += part if part.startswith("[") or not text else f".{part}"
    return (text or "the document") + ("..." if len(path) > 8 else "")


def _too_deep(text: str) -> str | None:
    """Where `text` nests deeper than the module's reader takes it, or None.

    Follows the reader's rule: a value may not start inside JSON_NESTING_LIMIT open
    arrays and objects. Lines and columns are counted as the reader counts them.
    """
    if text.count("[") + text.count("{") < JSON_NESTING_LIMIT:
        return None
    kinds: list[str] = []  # the open arrays and objects
    path: list[str] = []  # per open container: the key or index of its current value
    indices: list[int] = []
    key = ""
    expect_value = True
    line, line_start = 1, 0
    i = 0
    while i < len(text):
        c = text[i]
        if c in " \t\r\n":
            if c == "\r" and text.startswith("\n", i + 1):
                i += 1
            if c in "\r\n":
                line, line_start = line + 1, i + 1
            i += 1
            continue
        if expect_value and c != "]" and len(kinds) >= JSON_NESTING_LIMIT:
            return f"line {line}, column {i - line_start + 1}, in {_path_text(path)}"
        if c in "[{":
            kinds.append(c)
            indices.append(0)
            path.append("[0]" if c == "[" else "")
            expect_value = c == "["
        elif c in "]}":
            if kinds:
                kinds.pop()
                indices.pop()
                path.pop()
            expect_value = False
        elif c == ",":
            if kinds and kinds[-1] == "[":
                indices[-1] += 1
                path[-1] = f"[{indices[-1]}]"
            expect_value = bool(kinds) and kinds[-1] == "["
        elif c == ":":
            if kinds and kinds[-1] == "{":
                path[-1] = key
            expect_value = True
        elif c == '"':
            start = i + 1
            i += 1
            while i < len(text) and text[i] != '"':
                i += 2 if text[i] == "\\" else 1
            key = text[start:i]
            expect_value = False
        else:
            expect_value = False
        i += 1
    return None


def parse_datacards(text: str) -> Any:
    """The parsed datacards text; ValueError, saying where, for text that the module's
    reader refuses: not JSON, nested deeper than it reads, or holding a number beyond
    the range of a double."""
    where = _too_deep(text)
    if where is not None:
        raise ValueError(f"datacards: nested deeper than {JSON_NESTING_LIMIT} levels at {where}")
    try:
        document = json.loads(text, parse_int=_checked_int, parse_float=_checked_float)
    except json.JSONDecodeError as error:
        raise ValueError(f"datacards: not valid JSON: {error}") from None
    except RecursionError:  # deeper than Python's own limit, which the check above is not
        raise ValueError("datacards: nested too deeply") from None
    for path, value in _walk(document, ""):
        if isinstance(value, _OutOfRange):
            raise ValueError(f"datacards: {path or 'the document'}: {_number_text(value.text)} "
                             "is beyond the range of a double") from None
    return document


#: The keys that each section of "recon_cuts" knows.
SECTION_KEYS: dict[str, tuple[str, ...]] = {
    "TOF_cuts": ("dt_min", "dt_max"),
    "Tracker_cuts": tuple(TRACKER_DEFAULTS),
    "Misc_cuts": ("good_particle",),
}


def _closest(key: str, known: Iterator[str] | tuple[str, ...] | list[str]) -> str:
    import difflib

    known = list(known)
    folded = {name.lower(): name for name in known}
    match = folded.get(key.lower()) or next(
        iter(difflib.get_close_matches(key, known, n=1, cutoff=0.6)), None)
    return f" (did you mean {match}?)" if match else ""


@dataclass(frozen=True)
class DatacardsFinding:
    """Something in datacards that the module's rules treat otherwise than a reader
    may expect."""

    message: str
    #: whether it names something the module does not know (a section, a key, a cut):
    #: ``reconcuts run --strict`` refuses such datacards
    unknown: bool


def _good_particle_findings(names: list[Any]) -> list[DatacardsFinding]:
    """An entry of the "good_particle" list that no cut of the module writes fails
    every event at it, unless the spills bring a record of that name."""
    from reconcuts._constants import MODULE_CUT_NAMES

    written = [name for name in MODULE_CUT_NAMES if name != SUMMARY_CUT]
    findings = []
    for i, entry in enumerate(names):
        name = _as_cut_name(entry, f"Misc_cuts.good_particle[{i}]")
        if name in written:
            continue
        where = f"Misc_cuts.good_particle[{i}]"
        if name == SUMMARY_CUT:
            findings.append(DatacardsFinding(
                f"{where} is {SUMMARY_CUT} itself, which the module appends after it judges the "
                f"list: {SUMMARY_CUT} fails every event at it", unknown=True))
            continue
        hint = _closest(name, written) or f" (the module writes {', '.join(written)})"
        findings.append(DatacardsFinding(
            f"{where} is {name!r}, which is no cut the module writes{hint}: {SUMMARY_CUT} "
            "fails every event at it (unless the spills bring a record of that name)",
            unknown=True))
    return findings


def datacards_findings(text: str) -> list[DatacardsFinding]:
    """What datacards text leaves to the module's rules that a reader may not expect:
    each key inside "recon_cuts" that no section knows, each key a section does not
    know (with the closest known name), each entry of the "good_particle" list that
    names no cut the module writes (with the closest one), and each key a present
    section leaves out whose default is not 0 (it reads as 0). The text must be
    datacards that :meth:`CutSettings.from_text` takes."""
    recon_cuts = parse_datacards(text)["recon_cuts"]
    defaults = CutSettings()
    findings: list[DatacardsFinding] = []
    for key in recon_cuts:
        if key not in SECTION_KEYS:
            findings.append(DatacardsFinding(
                f"unknown section recon_cuts.{key}{_closest(key, SECTION_KEYS)}: it is ignored",
                unknown=True))
    for section, keys in SECTION_KEYS.items():
        values = recon_cuts.get(section)
        if not isinstance(values, Mapping):
            continue
        missing = [key for key in keys if key not in values and getattr(defaults, key) != 0]
        if missing:
            each = "each reads" if len(missing) > 1 else "it reads"
            findings.append(DatacardsFinding(
                f"{section} leaves out {', '.join(missing)}: {each} as 0, not its default (a "
                "key missing from a present section reads as 0)", unknown=False))
        for key in values:
            if key in keys:
                continue
            home = [name for name, known in SECTION_KEYS.items() if key in known]
            hint = f" (a key of {home[0]})" if home else _closest(key, keys)
            findings.append(DatacardsFinding(f"unknown key {section}.{key}{hint}: it is ignored",
                                             unknown=True))
        if section == "Misc_cuts" and isinstance(values.get("good_particle"), list):
            findings += _good_particle_findings(values["good_particle"])
    return findings


def datacards_warnings(text: str) -> list[str]:
    """The messages of :func:`datacards_findings`."""
    return [finding.message for finding in datacards_findings(text)]
