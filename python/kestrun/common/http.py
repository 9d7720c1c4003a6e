"""The cloud API client: bearer key, JSON bodies, time-outs, one retry, error mapping."""

from kestrun._native import expose

expose(__name__, "wirecall")
