"""The part files that the partitions of a distributed run write for one output, and
their merge into that output: JSON-lines parts as the partitions finish, in input
order, beside the run; ROOT parts at the end."""

from __future__ import annotations

import concurrent.futures
import errno
import logging
import os
import shutil
import tempfile
import time
from pathlib import Path
from typing import Any, BinaryIO, Mapping, Sequence

from reconcuts.io._atomic_file import AtomicFile
from reconcuts.io._output_lock import OutputLock
from reconcuts.io.formats import ROOT_FILE, format_of
from reconcuts.io.outputs import begin_output, spill_text_writer
from reconcuts.io._json_lines_output import metadata_path, metadata_text
from reconcuts.dask._partitions import Partition

log = logging.getLogger(__name__)

_COPY_BUFFER = 16 * 1024 * 1024
#: Tries at removing the parts' directory, and the seconds between them.
_REMOVAL_ATTEMPTS = 5
_REMOVAL_PAUSE = 0.1
_NO_KERNEL_COPY = {errno.EXDEV, errno.ENOSYS, errno.EINVAL, errno.EOPNOTSUPP, errno.EBADF,
                   errno.ETXTBSY}


def _append(source: Path, target: BinaryIO) -> None:
    """Appends the bytes of the file `source` to the unbuffered `target`, copied by the
    kernel where it can (no trip through this process's memory)."""
    with open(source, "rb", buffering=0) as stream:
        size = os.fstat(stream.fileno()).st_size
        copied = 0
        kernel_copy = getattr(os, "copy_file_range", None)  # Linux only
        try:
            while kernel_copy is not None and copied < size:
                done = kernel_copy(stream.fileno(), target.fileno(), size - copied)
                if done == 0:
                    break
                copied += done
        except OSError as error:
            # Kernels and file systems that cannot copy between these files say so at
            # once; anything else is a real failure to write.
            if copied or error.errno not in _NO_KERNEL_COPY:
                raise
        if copied < size:
            stream.seek(copied)
            shutil.copyfileobj(stream, target, _COPY_BUFFER)


def _suffix(path: Path) -> str:
    for suffix in (".jsonl.gz", ".jsonl", ".root"):
        if path.name.endswith(suffix):
            return suffix
    raise ValueError(f"{path}: unknown file type")


class _GrowingOutput:
    """A JSON-lines output under its temporary name, to which parts are appended in
    order by a thread of its own, each part removed once it is in."""

    def __init__(self, final: Path) -> None:
        self.final = final
        self._file = AtomicFile(final)
        self._stream = open(self._file.path, "wb", buffering=0)  # noqa: SIM115 (closed in finish/discard)
        self._appender = concurrent.futures.ThreadPoolExecutor(max_workers=1)
        self._appended: list[concurrent.futures.Future[None]] = []
        self.parts: list[Path] = []  #: the parts handed over, in order

    def append(self, part: Path) -> None:
        self.parts.append(part)
        self._appended.append(self._appender.submit(self._take, part))

    def _take(self, part: Path) -> None:
        _append(part, self._stream)
        part.unlink(missing_ok=True)

    def finish(self) -> AtomicFile:
        """Waits for every part to be in and closes the file; OSError naming the output
        when one could not be written. The file is committed by the caller."""
        try:
            for appended in self._appended:
                appended.result()
        except OSError as error:
            raise OSError(f"cannot write {self.final}: {error.strerror or error}") from error
        finally:
            self._appender.shutdown(wait=True)
            self._stream.close()
        return self._file

    def discard(self) -> None:
        self._appender.shutdown(wait=True, cancel_futures=True)
        self._stream.close()
        self._file.discard()


class OutputParts:
    """A hidden directory beside the output, holding one part file per partition in
    the output's format; :meth:`merge` writes the output from the parts in input
    order, with the run's metadata. Workers elsewhere must see the directory under
    the same path (a shared file system). The output is locked from the start of
    the run until :meth:`discard` (:class:`OutputLock`)."""

    def __init__(self, output: Path | str, cut_names: Sequence[str],
                 compression: str | int | None = None) -> None:
        """Locks the output and creates the directory; the parts of a ROOT output,
        and so the output, are compressed with `compression` (see :func:`begin_output`;
        ValueError for a bad setting, or one for JSON lines); OutputInUse, naming the other
        run, when another run holds the output; OSError when the output's directory
        cannot hold the directory."""
        self.output = Path(output).absolute()
        self._cut_names = tuple(cut_names)
        #: ROOT's setting of the parts' compression; None for a JSON-lines output
        self.compression: int | None = None
        if format_of(self.output) == ROOT_FILE:
            from reconcuts.io.root_compression import root_compression

            self.compression = root_compression(compression)
        elif compression is not None:
            raise ValueError(f"{output}: a compression setting is for ROOT outputs")
        self._suffix = _suffix(self.output)
        self._lock = OutputLock(output)
        try:
            self.directory = Path(tempfile.mkdtemp(prefix=f".{self.output.name}.",
                                                   suffix=".parts", dir=self.output.parent))
        except BaseException:
            self._lock.release()
            raise
        # mkdtemp makes the directory private; workers running under another account
        # need the access that the output's own directory would give them.
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(self.directory, 0o777 & ~mask)
        self._growing: _GrowingOutput | None = None

    def path_for(self, partition: Partition) -> str:
        """The part file of a partition."""
        return str(self.directory / f"{partition.index:06d}{self._suffix}")

    def part_done(self, partition: Partition) -> None:
        """Takes the part of the next finished partition in input order (skipping those
        that failed): a JSON-lines part goes into the output at once, beside the run,
        so that little is left to merge at the end."""
        if format_of(self.output) == ROOT_FILE:
            return
        if self._growing is None:
            self._growing = _GrowingOutput(self.output)
        self._growing.append(Path(self.path_for(partition)))

    def merge(self, partitions: Sequence[Partition], metadata: Mapping[str, str],
              histograms: Any = None) -> None:
        """Writes the output from the parts of `partitions`, in their order, and stores
        `metadata` (object name to JSON text) and the run's `histograms` with it, as a
        single-process run does. OSError, naming the output, when it cannot be written."""
        parts = [Path(self.path_for(partition)) for partition in partitions]
        if not parts:
            self._write_empty(metadata, histograms)
        elif format_of(self.output) == ROOT_FILE:
            self._merge_root(parts, metadata, histograms)
        else:
            self._merge_json_lines(parts, metadata)
        log.info("merged %d parts into %s", len(parts), self.output)

    def _write_empty(self, metadata: Mapping[str, str], histograms: Any) -> None:
        # No partition wrote a part: the output holds no spills, in its format.
        pending = begin_output(self.output, self._cut_names, compression=self.compression)
        try:
            spill_text_writer(pending.output).close()
        except BaseException:
            pending.discard()
            raise
        pending.complete(metadata, histograms)

    def _merge_json_lines(self, parts: Sequence[Path], metadata: Mapping[str, str]) -> None:
        # Parts of a .jsonl.gz output are gzip members; one after another they are one
        # valid gzip file, so no part is decompressed here.
        growing = self._growing or _GrowingOutput(self.output)
        self._growing = None
        sidecar = None
        try:
            if parts[: len(growing.parts)] != growing.parts:
                raise RuntimeError(f"{self.output}: parts taken out of order")
            for part in parts[len(growing.parts):]:
                growing.append(part)
            output = growing.finish()
        except BaseException:
            growing.discard()
            raise
        try:
            if metadata:
                sidecar = AtomicFile(metadata_path(self.output))
                sidecar.path.write_text(metadata_text(metadata), encoding="utf-8")
                sidecar.commit()
            output.commit()
        except BaseException:
            output.discard()
            if sidecar is not None:
                sidecar.discard()
            raise

    def _merge_root(self, parts: Sequence[Path], metadata: Mapping[str, str],
                    histograms: Any) -> None:
        from reconcuts._native import engine
        from reconcuts.io._root_output import add_run_objects

        output = AtomicFile(self.output)
        try:
            engine().merge_root_parts([str(part) for part in parts], str(output.path),
                                      str(self.output))
            add_run_objects(output.path, self.output, metadata, histograms)
            output.commit()
        except BaseException:
            output.discard()
            raise

    def discard(self) -> None:
        """Removes the directory and every part in it, and an output begun from them."""
        if self._growing is not None:
            self._growing.discard()
            self._growing = None
        # A partition cancelled while it ran goes on on its worker and may create its
        # part while the directory is being emptied, which then stays: empty it again.
        # Once the directory is gone no worker can create a part in it.
        try:
            for _ in range(_REMOVAL_ATTEMPTS):
                shutil.rmtree(self.directory, ignore_errors=True)
                if not self.directory.exists():
                    return
                time.sleep(_REMOVAL_PAUSE)
            log.warning("could not remove %s", self.directory)
        finally:
            self._lock.release()
