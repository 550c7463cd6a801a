"""The error of a command line that cannot be run."""

from __future__ import annotations


class UsageError(Exception):
    """A problem with the command line, its inputs or datacards, found before any work."""
