"""The details of one call, as the library records them for the calling thread."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass(frozen=True)
class CallInfo:
    """What the last request or upload on a thread did.

    Times are libcurl's phase times in microseconds, each counted from the start of the
    transfer. ``curl_code`` is -1 when no transfer was attempted; ``http_status`` is 0 when no
    response arrived.
    """

    curl_code: int
    http_status: int
    redirects: int
    connection_reused: bool
    bytes_sent: int
    bytes_received: int
    name_lookup_micros: int
    connect_micros: int
    tls_micros: int
    first_byte_micros: int
    total_micros: int
    error_text: str
