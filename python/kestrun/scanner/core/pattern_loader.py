"""Detection pattern catalogue: which dotted call names belong to which LLM provider,
framework, agent library or safety library, with wrapper attribution and tracing level."""

from kestrun._native import expose

_m = expose(__name__, "motifbank")
