"""What a worker is asked to do with one partition."""

from __future__ import annotations

from dataclasses import dataclass

from reconcuts.partition import Partition


@dataclass(frozen=True)
class PartitionJob:
    """A partition and how to process it; plain values only, so that it pickles."""

    partition: Partition
    plugin_name: str  #: the worker plugin holding the run's born module
    part_path: str | None = None  #: where to write the processed spills, if anywhere
    cut_names: tuple[str, ...] = ()  #: columns of a ROOT part's flat cut tree
    histograms: bool = False  #: whether to fill the cut histograms
    strict: bool = False  #: stop at the first problem and keep no part
    #: keep the records that spills bring from an earlier run of the module
    keep_earlier_cuts: bool = False
    threads: int = 1  #: threads of a native run of the partition
