"""Shared by every Python test: the tests that cannot run against a build with
AddressSanitizer are skipped there."""

import os

import pytest

UNDER_ASAN = os.environ.get("RECONCUTS_UNDER_ASAN") == "1"


def pytest_collection_modifyitems(config, items):
    if not UNDER_ASAN:
        return
    skip = pytest.mark.skip(reason="not meaningful under AddressSanitizer: its allocator "
                                   "keeps freed memory in quarantine and its shadow memory "
                                   "needs more address space than the test allows")
    for item in items:
        if item.get_closest_marker("not_under_asan"):
            item.add_marker(skip)
