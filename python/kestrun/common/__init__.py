"""Common services of the package: configuration, HTTP client and project context."""
