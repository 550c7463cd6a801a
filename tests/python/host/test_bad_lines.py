"""A run judges the lines that the core library cannot read in C++, in its own words.

- blank lines of any white space are skipped; lines that are no JSON object are
  problems of their input at FILE:LINE, worded by the engine (columns in characters
  from the line's start, the first byte that is no UTF-8 text); a JSON object that is
  no readable spill goes to the module, which records what is wrong with it; the same
  on one thread and on several;
- the JSON-lines reader words a bad line as the run does: both ask ``judge_line``;
- the run asks Python about no line: the engine's ``run`` takes no callback but the
  progress poll (and the table blocks), and calls it only on the thread that called
  the run.
"""

from __future__ import annotations

import json
import threading
from pathlib import Path

import pytest

from reconcuts.cli import EXIT_PROBLEMS, main
from reconcuts.io._json_lines_reader import JsonLinesReader

_SPILL = {"run_number": 1, "spill_number": 1, "daq_event_type": "physics_event", "recon_events": []}
_GOOD = json.dumps(_SPILL, separators=(",", ":")).encode()
_WRONG_TYPE = json.dumps(dict(_SPILL, run_number="one")).encode()
_SPILL_PROBLEM = "came back with"

#: (line, what the run says of it: None for nothing, a problem, or _SPILL_PROBLEM)
LINES = [
    (_GOOD, None),
    (b"", None),
    (b" \t\x0b\x0c\x1c\r", None),
    ("\u00a0\u3000\u2028".encode(), None),
    (b"\r" + _GOOD + "\u2003".encode(), None),
    (b"not json", "malformed JSON at column 1: expected a value, found 'not'"),
    (b'{"run_number": 1, "spill_number": ',
     "malformed JSON at column 34: expected a value, found the end of the line"),
    (b'  {"a": 1}{"b": 2}',
     "malformed JSON at column 11: expected the end of the line after the document, found '{'"),
    (_GOOD + b"\x00garbage",
     f"malformed JSON at column {len(_GOOD) + 1}: expected the end of the line after the "
     "document, found a zero byte"),
    (b'{"a": "\xc3\xa9\tb"}',
     "malformed JSON at column 9: the control character 0x09 in a string (JSON writes it as "
     "an escape)"),
    (b"\xff\xfe not text", "not UTF-8 text at byte 1 (0xff)"),
    (b"  \xc3\xa9\xed\xa0\x80", "not UTF-8 text at byte 5 (0xed)"),
    (b"[1, 2, 3]", "expected a spill object, found an array"),
    (b'"a string"', "expected a spill object, found a string"),
    (b"-1e400", "expected a spill object, found a number"),
    (b"null", "expected a spill object, found null"),
    (b"[" * 300 + b"]" * 300, "expected a spill object, found an array"),
    (b"[" * 2000 + b"]" * 2000,
     "JSON nested too deeply at column 1001: more than 1000 levels of arrays and objects"),
    (b'{"x": NaN}', _SPILL_PROBLEM),
    (_WRONG_TYPE, _SPILL_PROBLEM),
    (_GOOD, None),
]


def _bad_lines(tmp_path: Path) -> Path:
    path = tmp_path / "bad.jsonl"
    path.write_bytes(b"\n".join(line for line, _ in LINES) + b"\n")
    return path


@pytest.mark.parametrize("threads", [1, 3])
def test_every_bad_line_is_judged_and_worded_by_the_run(tmp_path, threads):
    path = _bad_lines(tmp_path)
    report = tmp_path / "report.json"
    status = main(["run", "--quiet", str(path), "--threads", str(threads), "--report", str(report)])
    assert status == EXIT_PROBLEMS
    problems = json.loads(report.read_text())["run"]["problems"]
    expected = [f"{path}:{number}: {said}" for number, (_, said) in enumerate(LINES, start=1)
                if said not in (None, _SPILL_PROBLEM)]
    assert [text for text in problems if _SPILL_PROBLEM not in text] == expected
    spill_lines = [f"{path}:{number}:" for number, (_, said) in enumerate(LINES, start=1)
                   if said == _SPILL_PROBLEM]
    assert [text.split(" ", 1)[0] for text in problems if _SPILL_PROBLEM in text] == spill_lines


def test_the_reader_words_a_bad_line_as_the_run_does(tmp_path):
    path = _bad_lines(tmp_path)
    found = {item.location: item.problem for item in JsonLinesReader(path)
             if item.problem}
    assert found == {f"{path}:{number}": said for number, (_, said) in enumerate(LINES, start=1)
                     if said not in (None, _SPILL_PROBLEM)}


def test_the_run_asks_python_about_no_line(tmp_path, monkeypatch):
    from reconcuts import _engine
    from reconcuts.run import _native_run

    assert "examine" not in _engine.run.__doc__
    passed: dict = {}
    polled_on: set[int] = set()

    class WatchedEngine:
        """The extension, with what its run is given kept."""

        def __getattr__(self, name):
            return getattr(_engine, name)

        def run(self, options, poll, tables=None):
            passed.update(options=options, poll=poll, tables=tables)

            def watched_poll(*args):
                polled_on.add(threading.get_ident())
                return poll(*args)

            return _engine.run(options, watched_poll, tables)

    monkeypatch.setattr(_native_run, "engine", WatchedEngine)
    status = main(["run", "--quiet", str(_bad_lines(tmp_path)), "--threads", "3"])
    assert status == EXIT_PROBLEMS
    assert sorted(name for name, value in passed.items() if callable(value)) == ["poll"]
    assert not any(callable(getattr(passed["options"], field)) for field in dir(passed["options"])
                   if not field.startswith("_"))
    assert polled_on == {threading.get_ident()}
