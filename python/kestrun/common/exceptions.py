"""The package's error classes. The text of every error is exactly its message."""


class KestrunError(Exception):
    """Base of every error the package raises."""

    def __init__(self, message="", **details):
        super().__init__(message)
        self.message = message
        for name, value in details.items():
            setattr(self, name, value)

    def __str__(self):
        return str(self.message)


class APIError(KestrunError):
    def __init__(self, message, status_code=None, response=None):
        super().__init__(message, status_code=status_code, response=response)


class AuthenticationError(KestrunError):
    pass


class AccountDeactivatedError(KestrunError):
    pass


class ValidationError(KestrunError):
    pass


class DatasetTooLargeError(KestrunError):
    def __init__(self, message, dataset_size=None, max_allowed=None):
        super().__init__(message, dataset_size=dataset_size, max_allowed=max_allowed)


class RateLimitError(KestrunError):
    def __init__(self, message, retry_after=None):
        super().__init__(message, retry_after=retry_after)


class QuotaExceededError(KestrunError):
    def __init__(self, message, current_usage=None, quota_limit=None, service=None):
        super().__init__(
            message, current_usage=current_usage, quota_limit=quota_limit, service=service
        )


class TokenQuotaExceededError(KestrunError):
    def __init__(
        self, message, current_tokens=None, predicted_tokens=None, token_limit=None, service=None
    ):
        super().__init__(
            message,
            current_tokens=current_tokens,
            predicted_tokens=predicted_tokens,
            token_limit=token_limit,
            service=service,
        )


class ServiceUnavailableError(KestrunError):
    def __init__(self, message, retry_after=None, response=None):
        super().__init__(message, retry_after=retry_after, response=response)


class TimeoutError(KestrunError):  # noqa: A001 - the package's own, not the built-in
    pass


class NetworkError(KestrunError):
    pass


class ConfigurationError(KestrunError):
    pass


class ScanError(KestrunError):
    pass


class UploadError(KestrunError):
    pass
