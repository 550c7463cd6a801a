"""The end of a run whose Dask scheduler went away."""

from __future__ import annotations


class ClusterLost(RuntimeError):
    """The connection to the run's Dask scheduler was lost; the run cannot go on and
    writes nothing."""
