"""Exceptions raised for calls that did not succeed.

Every failure is a DataAccessError carrying the call's result, libcurl's code and its error
text. A request that completed is never an error, whatever its HTTP status: a 404 with its body
is a Response with ``info.http_status == 404``.
"""

from __future__ import annotations

from typing import Optional

from .headers import Headers
from .info import CallInfo


class DataAccessError(Exception):
    """A call that did not succeed.

    ``code`` is the library's result (for uploads libcurl's code), ``curl_code`` and
    ``error_text`` come from the call's details (``-1`` and ``""`` when no transfer was
    attempted), ``info`` holds all of them, ``body`` the bytes handed over with the failure,
    ``headers`` the head of a response that arrived (empty when none did).
    """

    def __init__(self, message: str, code: int, info: Optional[CallInfo] = None,
                 body: bytes = b"", headers: Optional[Headers] = None) -> None:
        super().__init__(message)
        self.code = code
        self.info = info
        self.body = body
        self.headers = headers if headers is not None else Headers()

    @property
    def curl_code(self) -> int:
        return self.info.curl_code if self.info is not None else -1

    @property
    def error_text(self) -> str:
        return self.info.error_text if self.info is not None else ""


class RequestFailed(DataAccessError):
    """Result 1: connection, name resolution, time-out, a reply cut short, a body past 2 GiB,
    a cancelled request (``curl_code`` 42)."""


class CertificateError(DataAccessError):
    """Result 2: the server's certificate or host name was refused, or the CA bundle is bad."""


class InvalidArgument(DataAccessError, ValueError):
    """Result 3: an argument the library cannot take; nothing was sent."""


class UploadError(DataAccessError):
    """An upload that failed; ``code`` is libcurl's result code (7, 26, 28, 60, ...)."""


class UploadStopped(UploadError):
    """An upload cancelled (cancel(), Ctrl-C) or stopped (stop_uploads()): libcurl code 42."""
