"""The customer project context: git facts, fingerprint, project id and the local scan state."""

from kestrun._native import expose

expose(__name__, "originmark")
