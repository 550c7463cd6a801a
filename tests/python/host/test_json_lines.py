"""JSON-lines input and output, and files that appear only when complete.

Behaviours covered:
- every readable spill line is read as the core library's text of it; a malformed line
  anywhere is reported with its file and line number and the lines after it are still
  read;
- blank lines are skipped; lines that are not JSON objects or not UTF-8 are problems;
- a truncated gzip stream reports where reading stopped, after yielding what it could;
- a .gz name that holds no gzip data is refused when the reader is made;
- reading streams: the first spill arrives before the file is read to its end;
- a file the engine writes appears under its name only once complete, with the mode
  open() gives; a discarded one leaves no file at all, not even the temporary one; gzip
  output is reproducible; metadata goes to NAME.meta.json.
"""

from __future__ import annotations

import gzip
import json
import os
import stat

import pytest

from reconcuts.io._atomic_file import AtomicFile
from reconcuts.io._json_lines_reader import JsonLinesReader
from reconcuts.io._json_lines_output import PendingJsonLines, metadata_path
from reconcuts.io.outputs import spill_text_writer

SPILL = {"run_number": 1, "spill_number": 1, "daq_event_type": "physics_event", "recon_events": []}


def _spill(number: int) -> str:
    return json.dumps(dict(SPILL, spill_number=number))


def _lines(tmp_path, lines: list[bytes], name: str = "spills.jsonl"):
    path = tmp_path / name
    data = b"".join(lines)
    path.write_bytes(gzip.compress(data) if name.endswith(".gz") else data)
    return path


@pytest.mark.parametrize("name", ["spills.jsonl", "spills.jsonl.gz"])
@pytest.mark.parametrize(
    ("bad_line", "problem"),
    [
        (b'{"run_number": 1, "spill_number": \n', "malformed JSON"),
        (b"[1, 2, 3]\n", "expected a spill object, found an array"),
        (b"\xff\xfe not text\n", "not UTF-8 text"),
        (b'{"a": 1}{"b": 2}\n', "malformed JSON"),
    ],
    ids=["truncated-object", "array", "binary", "two-documents"],
)
def test_a_bad_line_is_reported_with_its_number_and_the_rest_is_read(tmp_path, name, bad_line, problem):
    lines = [(_spill(n) + "\n").encode() for n in range(1, 6)]
    lines.insert(2, bad_line)
    path = _lines(tmp_path, lines, name)
    items = list(JsonLinesReader(path))
    problems = [item for item in items if item.problem]
    assert len(problems) == 1
    assert problems[0].location == f"{path}:3"
    assert problem in problems[0].problem
    spills = [json.loads(item.text)["spill_number"] for item in items if item.text]
    assert spills == [1, 2, 3, 4, 5]
    assert [item.location for item in items if item.text][2] == f"{path}:4"


def test_blank_lines_are_skipped_and_line_numbers_stay_true(tmp_path):
    path = _lines(tmp_path, [b"\n", (_spill(1) + "\n").encode(), b"   \n", (_spill(2) + "\r\n").encode()])
    items = list(JsonLinesReader(path))
    assert [item.location for item in items] == [f"{path}:2", f"{path}:4"]
    assert all(item.problem is None for item in items)


def test_truncated_gzip_stream_reports_where_reading_stopped(tmp_path):
    data = gzip.compress(b"".join((_spill(n) + "\n").encode() for n in range(1, 200)))
    path = tmp_path / "cut.jsonl.gz"
    path.write_bytes(data[: len(data) // 2])
    items = list(JsonLinesReader(path))
    assert items[-1].problem and "cannot read further" in items[-1].problem
    assert len(items) > 2 and all(item.text for item in items[:-1])


def test_gz_name_without_gzip_data_is_refused(tmp_path):
    path = _lines(tmp_path, [(_spill(1) + "\n").encode()], "plain.jsonl")
    renamed = path.rename(tmp_path / "plain.jsonl.gz")
    with pytest.raises(ValueError, match="not gzip data"):
        JsonLinesReader(renamed)


def test_reading_streams_instead_of_loading_the_file(tmp_path):
    big = _spill(1) + " " * 4000
    path = _lines(tmp_path, [(big + "\n").encode()] * 2000)  # about 8 MB
    iterator = iter(JsonLinesReader(path))
    first = next(iterator)
    assert first.text is not None
    # A line added once the first spill has arrived is read too: the file was not
    # loaded before it.
    with open(path, "ab") as stream:
        stream.write((_spill(2) + "\n").encode())
    assert json.loads(list(iterator)[-1].text)["spill_number"] == 2


@pytest.mark.parametrize("name", ["out.jsonl", "out.jsonl.gz"])
def test_output_appears_only_when_complete(tmp_path, name):
    path = tmp_path / name
    pending = PendingJsonLines(path)
    writer = spill_text_writer(pending.output)
    writer.write(_spill(1))
    writer.close()
    assert not path.exists()
    pending.complete({"cutflow": '{"events": 3}', "datacards": '{"recon_cuts": {}}'})
    opener = gzip.open if name.endswith(".gz") else open
    with opener(path, "rt") as stream:
        assert [json.loads(line) for line in stream] == [json.loads(_spill(1))]
    assert json.loads(metadata_path(path).read_text()) == {
        "cutflow": {"events": 3}, "datacards": {"recon_cuts": {}}}
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([name, name + ".meta.json"])


def test_discarded_output_leaves_nothing(tmp_path):
    pending = PendingJsonLines(tmp_path / "out.jsonl.gz")
    writer = spill_text_writer(pending.output)
    writer.write(_spill(1))
    writer.discard()
    pending.discard()
    assert list(tmp_path.iterdir()) == []


def test_gzip_output_is_reproducible(tmp_path):
    contents = []
    for name in ("a.jsonl.gz", "b.jsonl.gz"):
        pending = PendingJsonLines(tmp_path / name)
        writer = spill_text_writer(pending.output)
        writer.write(_spill(1))
        writer.close()
        pending.complete()
        contents.append((tmp_path / name).read_bytes())
    assert contents[0] == contents[1]


def test_atomic_file_gets_the_mode_of_a_plain_file_and_replaces_an_old_one(tmp_path):
    final = tmp_path / "report.json"
    final.write_text("old")
    with AtomicFile(final) as output:
        output.path.write_text("new")
        assert final.read_text() == "old"
    assert final.read_text() == "new"
    plain = tmp_path / "plain"
    plain.write_text("")
    assert stat.S_IMODE(final.stat().st_mode) == stat.S_IMODE(plain.stat().st_mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["plain", "report.json"]


def test_atomic_file_discards_on_error(tmp_path):
    with pytest.raises(RuntimeError):
        with AtomicFile(tmp_path / "x.json") as output:
            output.path.write_text("partial")
            raise RuntimeError("failed half way")
    assert list(tmp_path.iterdir()) == []


def test_atomic_file_in_a_missing_directory_fails_at_once(tmp_path):
    with pytest.raises(FileNotFoundError, match="no such directory"):
        AtomicFile(tmp_path / "missing" / "x.json")
    assert os.listdir(tmp_path) == []
