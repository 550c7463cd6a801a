"""The lock that a run holds on its output while it writes it.

An output can be more than one file (a JSON-lines file and the ``.meta.json`` beside
it), each renamed into place on its own; two runs writing one output at once could
leave the spills of one with the metadata of the other. So a run locks its output
before it begins: an advisory ``flock`` on a hidden file beside it, ``.NAME.lock``,
which holds the process id and host of the run. A second run is refused at once,
naming the first. The kernel releases the lock when its process ends, however it
ends, so a lock file left by a killed run is taken over by the next.
"""

from __future__ import annotations

import errno
import fcntl
import logging
import os
from pathlib import Path

from reconcuts.io._path_checks import UnwritableOutput

log = logging.getLogger(__name__)

#: Errors of file systems that keep no locks: the run goes on without one.
_NO_LOCKS = {errno.ENOLCK, errno.EOPNOTSUPP, errno.ENOSYS, errno.EINVAL}


class OutputInUse(UnwritableOutput, OSError):
    """The output is locked by another run, which the message names."""


def lock_path(output: Path | str) -> Path:
    """The lock file of an output: ``.NAME.lock`` beside it."""
    output = Path(output)
    return output.with_name(f".{output.name}.lock")


def _holder(path: Path) -> str:
    """Who holds the lock at `path`, as its file says."""
    try:
        text = path.read_text(encoding="utf-8", errors="replace").strip()
    except OSError:
        text = ""
    return text or "a process that has not yet said which"


class OutputLock:
    """An exclusive lock on an output, taken when made and released by :meth:`release`
    (or at the end of a ``with`` block). OutputInUse, naming the holder, when another
    run holds it; OSError when no lock file can be made beside the output."""

    def __init__(self, output: Path | str) -> None:
        self.output = Path(output)
        self.path = lock_path(self.output)
        self._descriptor: int | None = None
        while True:
            descriptor = self._open()
            if not self._lock(descriptor):
                return  # a file system that keeps no locks
            if self._still_named(descriptor):
                break
            os.close(descriptor)  # locked a file that a run ending removed: lock anew
        self._descriptor = descriptor
        try:
            os.ftruncate(descriptor, 0)
            os.write(descriptor, f"pid {os.getpid()} on {os.uname().nodename}\n".encode())
        except OSError as error:  # a full disk, a file of another account: it says less
            log.debug("could not say who holds %s: %s", self.path, error)
        log.debug("locked %s", self.output)

    def _open(self) -> int:
        try:
            return os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        except PermissionError:
            pass  # the file of another account's run: it locks as well read-only
        try:
            return os.open(self.path, os.O_RDONLY | os.O_CLOEXEC)
        except OSError as error:
            raise OSError(f"cannot lock {self.output}: cannot create {self.path}: "
                          f"{error.strerror or error}") from None

    def _lock(self, descriptor: int) -> bool:
        """Locks the open lock file; False, with the file closed and removed, when the
        file system keeps no locks. OutputInUse when another run holds the lock."""
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            os.close(descriptor)
            raise OutputInUse(
                f"cannot write {self.output}: another run is writing it "
                f"({_holder(self.path)}); let it finish, or give this run another "
                "output") from None
        except OSError as error:
            os.close(descriptor)
            if error.errno not in _NO_LOCKS:
                raise OSError(f"cannot lock {self.output}: {error.strerror or error}") from None
            log.warning("cannot lock %s (%s): a run writing it at the same time would "
                        "not be stopped", self.output, error.strerror or error)
            self._remove()
            return False

    def _still_named(self, descriptor: int) -> bool:
        """Whether the locked file is the one under the lock file's name: a run that
        releases its lock removes the file first, and a run that opened it before that
        then locks a file that is no longer there, beside which another run may have
        made and locked a new one."""
        try:
            named = os.stat(self.path)
        except FileNotFoundError:
            return False
        opened = os.fstat(descriptor)
        return (named.st_dev, named.st_ino) == (opened.st_dev, opened.st_ino)

    def _remove(self) -> None:
        try:
            self.path.unlink()
        except OSError as error:
            log.debug("could not remove %s: %s", self.path, error)

    def release(self) -> None:
        """Removes the lock file and releases the lock; nothing when released already."""
        if self._descriptor is None:
            return
        self._remove()
        os.close(self._descriptor)  # releases the lock
        self._descriptor = None
        log.debug("unlocked %s", self.output)

    def __enter__(self) -> OutputLock:
        return self

    def __exit__(self, kind: object, value: object, traceback: object) -> None:
        self.release()
