"""Fixtures the catalogue's test modules import (kept beside them rather than in a conftest,
which would reach every test of this directory)."""

import logging

import pytest

from kestrun.scanner.core import pattern_loader

CATALOGUE_LOGGER = "kestrun.scanner.core.pattern_loader"


@pytest.fixture(autouse=True)
def no_catalogue_environment(monkeypatch):
    """No catalogue file named by the environment, and a fresh shared loader per test."""
    monkeypatch.delenv("KESTRUN_LLM_PATTERNS_FILE", raising=False)
    monkeypatch.setattr(pattern_loader, "_default_loader", None)


@pytest.fixture
def catalogue_log(caplog):
    """The catalogue's log lines so far, as (level name, message) pairs."""
    caplog.set_level(logging.DEBUG, logger=CATALOGUE_LOGGER)
    return lambda: [(r.levelname, r.getMessage()) for r in caplog.records
                    if r.name == CATALOGUE_LOGGER]
