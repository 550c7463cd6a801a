"""A partition that failed on a worker, and which worker that was."""

from __future__ import annotations


class PartitionError(Exception):
    """Raised by a partition's task for any error, so that the client learns which
    worker failed it and can try it again elsewhere."""

    def __init__(self, worker: str, message: str) -> None:
        super().__init__(worker, message)
        self.worker = worker  #: address of the worker that failed the partition
        self.message = message  #: the error, as "OSError: cannot write ..."

    def __str__(self) -> str:
        return self.message
