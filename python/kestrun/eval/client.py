"""The evaluation API's client: projects, metrics, runs, items, trends and jobs."""

from kestrun._native import expose

expose(__name__, "gradewire")
