"""A partition that failed on every attempt."""

from __future__ import annotations

from dataclasses import dataclass

from reconcuts.partition import Partition


@dataclass(frozen=True)
class PartitionFailure:
    """Which partition, how often it was tried, and the last error."""

    partition: Partition
    attempts: int
    error: str

    def __str__(self) -> str:
        return (f"partition {self.partition.index} ({self.partition.describe()}) failed "
                f"{self.attempts} times: {self.error}")
