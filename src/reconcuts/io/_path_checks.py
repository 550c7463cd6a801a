"""Checks of the files a command reads and writes, made before any work is done.

Inputs must be regular files: a directory, a FIFO or a device is named as what it is,
and a FIFO is never opened, so that the check cannot wait for a writer. Outputs must
be regular files or not exist yet, in a folder where a file can be created, and no
output may be an input or another output: every output is written under a temporary
name and renamed over its final name, which would replace an input, or a device node
such as ``/dev/full`` when run as root. A check that fails raises UsageError, or
UnwritableOutput where nothing can be created.
"""

from __future__ import annotations

import os
import stat
from pathlib import Path
from typing import Iterable, Sequence


class UsageError(Exception):
    """A problem with the command line, its inputs or datacards, found before any work."""


class UnwritableOutput(Exception):
    """An output location where no file can be created (no permission, a read-only
    or full file system); the command fails with the input/output status."""


_KINDS = (
    (stat.S_ISDIR, "a directory"),
    (stat.S_ISFIFO, "a FIFO (named pipe)"),
    (stat.S_ISSOCK, "a socket"),
    (stat.S_ISCHR, "a character device"),
    (stat.S_ISBLK, "a block device"),
)


def kind_of(mode: int) -> str | None:
    """What a file of `mode` is, or None for a regular file."""
    for test, kind in _KINDS:
        if test(mode):
            return kind
    return None if stat.S_ISREG(mode) else "not a regular file"


def _refuse_kind(mode: int, path: Path, what: str, after_directory: str, why_regular: str) -> None:
    """UsageError unless a file of `mode` is a regular file: for a directory, "is a
    directory" and `after_directory`; for any other kind, that it is no regular file,
    and `why_regular` it must be."""
    kind = kind_of(mode)
    if kind == "a directory":
        raise UsageError(f"{what} {path} is a directory{after_directory}")
    if kind is not None:
        raise UsageError(f"{what} {path} is {kind}, not a regular file; {why_regular}")


def _missing(path: Path, what: str) -> UsageError:
    if path.is_symlink():
        return UsageError(f"{what} {path}: a symbolic link to {os.readlink(path)}, "
                          "which does not exist")
    return UsageError(f"{what} {path}: no such file")


def check_regular_input(path: Path, what: str = "input") -> None:
    """UsageError unless `path` is a regular file (or a link to one) that can be read.
    Nothing is opened."""
    try:
        mode = os.stat(path).st_mode
    except (FileNotFoundError, NotADirectoryError):
        raise _missing(path, what) from None
    except OSError as error:
        raise UsageError(f"{what} {path}: {error.strerror}") from None
    _refuse_kind(mode, path, what, ", not a file; name the files in it",
                 "inputs are read more than once, so write the spills to a file first")
    if not os.access(path, os.R_OK):
        raise UsageError(f"{what} {path}: not readable")


def read_text_once(path: Path, what: str) -> str:
    """The UTF-8 text of a file read once from start to end: a regular file, or a pipe
    such as the one of a shell's process substitution. A FIFO without a writer reads
    as empty instead of blocking. UsageError for directories, devices and sockets."""
    try:
        mode = os.stat(path).st_mode
    except OSError as error:
        if path.is_symlink():
            raise _missing(path, what) from None
        raise UsageError(f"{what} {path}: {error.strerror}") from None
    kind = kind_of(mode)
    if kind is not None and not stat.S_ISFIFO(mode):
        raise UsageError(f"{what} {path} is {kind}, not a file")
    try:
        # Opening a FIFO for reading waits for a writer unless asked not to; once open,
        # reads may block again, and give end of file when no one writes.
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        os.set_blocking(descriptor, True)
        with open(descriptor, "rb") as stream:
            raw = stream.read()
    except OSError as error:
        raise UsageError(f"{what} {path}: {error.strerror or error}") from None
    if not raw and stat.S_ISFIFO(mode):
        raise UsageError(f"{what} {path} is a FIFO (named pipe) that nobody wrote to")
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError as error:
        raise UsageError(f"{what} {path}: not UTF-8 text ({error})") from None


def check_output_file(path: Path, what: str) -> None:
    """UsageError when `path` exists as something other than a regular file, or its
    folder does not exist."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        mode = None
    except NotADirectoryError:
        raise UsageError(f"{what} {path}: {_first_non_directory(path.parent)} is not a "
                         "directory") from None
    except OSError as error:
        raise UsageError(f"{what} {path}: {error.strerror}") from None
    if mode is not None:
        _refuse_kind(mode, path, what, "", "outputs are written to a new file that replaces it")
    directory = path.parent
    if not directory.is_dir():
        if directory.exists():
            raise UsageError(f"{what} {path}: {directory} is not a directory")
        raise UsageError(f"{what} {path}: directory {directory} does not exist")


def check_output_directory(path: Path, what: str) -> None:
    """UsageError unless `path` is a directory or can be made as one: it does not exist
    and its nearest existing ancestor is a directory."""
    if path.exists():
        if not path.is_dir():
            raise UsageError(f"{what} {path} exists and is not a directory")
        return
    ancestor = _nearest_existing(path)
    if not ancestor.is_dir():
        raise UsageError(f"{what} {path}: {ancestor} is not a directory")


def _nearest_existing(path: Path) -> Path:
    path = Path(os.path.abspath(path))
    while not path.exists() and path != path.parent:
        path = path.parent
    return path


def _first_non_directory(path: Path) -> Path:
    path = Path(os.path.abspath(path))
    for parent in reversed([path, *path.parents]):
        if parent.exists() and not parent.is_dir():
            return parent
    return path


def check_can_create_in(directories: Iterable[tuple[str, Path]]) -> None:
    """UnwritableOutput unless a file can be created, and removed again, in each
    `(what, folder)`: the folder of a file output, or the nearest existing ancestor
    of an output folder that is still to be made."""
    import tempfile

    probed: set[Path] = set()
    for what, directory in directories:
        directory = _nearest_existing(directory)
        if directory in probed:
            continue
        probed.add(directory)
        try:
            descriptor, name = tempfile.mkstemp(prefix=".reconcuts-", suffix=".probe",
                                                dir=directory)
        except OSError as error:
            raise UnwritableOutput(f"cannot write {what}: no file can be created in "
                                   f"{directory}: {error.strerror or error}") from None
        os.close(descriptor)
        os.unlink(name)


def _same_file(a: Path, b: Path) -> bool:
    """Whether two names are one file: by identity when both exist (hard links and
    symbolic links too), else by their resolved paths."""
    try:
        if a.exists() and b.exists():
            return os.path.samefile(a, b)
    except OSError:
        pass
    return a.resolve() == b.resolve()


def check_distinct(inputs: Sequence[tuple[str, Path]], outputs: Sequence[tuple[str, Path]]) -> None:
    """UsageError when an output is one of the inputs or another output. Each entry is
    `(what, path)`, `what` saying what the path is for ("report", "input", ...)."""
    for index, (what, path) in enumerate(outputs):
        for source, source_path in inputs:
            if _same_file(path, source_path):
                raise UsageError(f"{what} {path} is also an input ({source} {source_path}); "
                                 "it would be replaced")
        for other, other_path in outputs[:index]:
            if _same_file(path, other_path):
                raise UsageError(f"{what} {path} is the same file as the {other} "
                                 f"{other_path}; give each output a name of its own")
