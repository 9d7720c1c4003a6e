"""Common services of the package: configuration, HTTP client and project context."""

from kestrun.common.http import HTTPClient, make_request
