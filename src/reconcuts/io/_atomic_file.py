"""A file that appears under its name only once it is complete."""

from __future__ import annotations

import logging
import os
import tempfile
from pathlib import Path

log = logging.getLogger(__name__)


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


class AtomicFile:
    """A temporary file beside `final`, renamed to `final` by :meth:`commit`.

    An interrupted or failed run leaves at most a hidden ``.NAME.*.part`` file, never
    a truncated file under the final name. Creating the object creates the temporary
    file, so an unwritable directory is found before any work is done.
    """

    def __init__(self, final: Path | str, durable: bool = True) -> None:
        """Creates the temporary file; OSError when the directory cannot hold it. A
        `durable` file is flushed to the disk before it takes its name, so that a
        crash of the machine leaves the old file or the whole new one; files that
        live only until the run merges them need not be."""
        self.final = Path(final)
        self._durable = durable
        directory = self.final.parent
        if not directory.is_dir():
            raise FileNotFoundError(f"{directory}: no such directory")
        descriptor, name = tempfile.mkstemp(prefix=f".{self.final.name}.", suffix=".part",
                                            dir=directory)
        os.close(descriptor)
        self.path = Path(name)  #: where to write until the commit
        self._done = False

    @property
    def durable(self) -> bool:
        """Whether :meth:`commit` flushes the file to the disk."""
        return self._durable

    def commit(self) -> None:
        """Gives the written file its final name, replacing any file of that name."""
        if self._done:
            raise RuntimeError(f"{self.final}: already committed or discarded")
        try:
            # mkstemp makes the file private; give it the mode that open() would have.
            os.chmod(self.path, 0o666 & ~_umask())
            if self._durable:
                with open(self.path, "rb+") as stream:
                    os.fsync(stream.fileno())
            os.replace(self.path, self.final)
        except OSError as error:
            raise OSError(f"cannot write {self.final}: {error.strerror or error}") from error
        self._done = True
        log.debug("wrote %s", self.final)

    def discard(self) -> None:
        """Removes the temporary file; a committed file is left alone."""
        if self._done:
            return
        self._done = True
        try:
            self.path.unlink()
        except FileNotFoundError:
            pass

    def __enter__(self) -> AtomicFile:
        return self

    def __exit__(self, kind: object, value: object, traceback: object) -> None:
        if kind is None:
            self.commit()
        else:
            self.discard()


def write_text_atomically(path: Path | str, text: str) -> None:
    """Writes `text` to `path` through an :class:`AtomicFile`."""
    with AtomicFile(path) as output:
        try:
            output.path.write_text(text, encoding="utf-8")
        except OSError as error:
            raise OSError(f"cannot write {path}: {error.strerror or error}") from error
