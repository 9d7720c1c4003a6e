"""kestrun: scanning and evaluation core for applications built on large language models."""

__version__ = "0.1.0"
