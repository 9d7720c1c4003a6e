"""Configuration: the merged configuration map, the `.kestrunrc` file and the output directories."""

from kestrun._native import expose

expose(__name__, "prefstore")
