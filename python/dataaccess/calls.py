"""Thin wrappers of the C calls: parameter sets, returned buffers, call details."""

from __future__ import annotations

import ctypes
import threading
from contextlib import contextmanager
from typing import Iterator, Mapping, Optional, Tuple, Union

from ._native import CallInfoStruct, lib
from .errors import InvalidArgument
from .info import CallInfo

Text = Union[str, bytes]

_INT_MIN, _INT_MAX = -(2**31), 2**31 - 1


def to_bytes(value: Optional[Text], what: str) -> Optional[bytes]:
    """UTF-8 for str, bytes unchanged, None as a null pointer (the library answers 3)."""
    if value is None:
        return None
    if isinstance(value, str):
        value = value.encode("utf-8")
    elif not isinstance(value, bytes):
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    if b"\0" in value:
        # The library takes zero-terminated texts: the rest would be dropped unseen.
        raise InvalidArgument(f"{what} holds a zero byte", 3)
    return value


def to_c_int(number: int, what: str) -> int:
    if not _INT_MIN <= number <= _INT_MAX:
        raise InvalidArgument(f"{what} {number} does not fit a C int", 3)
    return number


@contextmanager
def param_set(params: Mapping[str, Optional[Text]]) -> Iterator[Optional[int]]:
    """A dataaccess_params holding params, freed on leaving; None (no set) when empty."""
    if not params:
        yield None
        return
    handle = lib.dataaccess_params_new()
    if not handle:
        raise MemoryError("dataaccess_params_new")
    try:
        for key, value in params.items():
            rc = lib.dataaccess_params_add(handle, to_bytes(key, "parameter name"),
                                           to_bytes(value, f"parameter {key!r}"))
            if rc == 3:
                raise InvalidArgument(f"parameter {key!r} has no value", rc)
            if rc != 0:
                raise MemoryError(f"dataaccess_params_add returned {rc}")
        yield handle
    finally:
        lib.dataaccess_params_free(handle)


class Buffer:
    """An output buffer of the library: read once with take(), which releases it."""

    def __init__(self) -> None:
        self.pointer = ctypes.POINTER(ctypes.c_char)()
        self.length = ctypes.c_int(0)

    def take(self) -> bytes:
        if not self.pointer:
            return b""
        try:
            return ctypes.string_at(self.pointer, max(self.length.value, 0))
        finally:
            lib.dataaccess_free(self.pointer)
            self.pointer = ctypes.POINTER(ctypes.c_char)()


# The details of each thread's last call through this module. A call made on the main thread
# runs on a worker thread (see cancelling.py), whose own record in the library is lost with it.
_last = threading.local()


def record_call(info: CallInfo) -> None:
    _last.info = info


def last_call_info() -> CallInfo:
    """The details of the calling thread's last request or upload through this module; before
    any, the library's record of the thread."""
    info = getattr(_last, "info", None)
    return info if info is not None else thread_call_info()


def thread_call_info() -> CallInfo:
    """The library's details of this thread's last call."""
    raw = CallInfoStruct()
    raw.size = ctypes.sizeof(CallInfoStruct)
    if lib.dataaccess_last_call_info(ctypes.byref(raw)) != 0:
        raise RuntimeError("dataaccess_last_call_info refused the record")
    return CallInfo(
        curl_code=raw.curlCode,
        http_status=raw.httpStatus,
        redirects=raw.redirects,
        connection_reused=bool(raw.connectionReused),
        bytes_sent=raw.bytesSent,
        bytes_received=raw.bytesReceived,
        name_lookup_micros=raw.nameLookupMicros,
        connect_micros=raw.connectMicros,
        tls_micros=raw.tlsMicros,
        first_byte_micros=raw.firstByteMicros,
        total_micros=raw.totalMicros,
        error_text=raw.errorText.decode("utf-8", "replace"),
    )


def thread_response_head() -> bytes:
    """The final response head of this thread's last call (status line and header lines, each
    ended by CRLF); empty when no response arrived."""
    head = Buffer()
    rc = lib.dataaccess_last_response_headers(ctypes.byref(head.pointer),
                                              ctypes.byref(head.length))
    raw = head.take()
    if rc != 0:
        raise RuntimeError(f"dataaccess_last_response_headers returned {rc}")
    return raw


def describe_action(action: int) -> Tuple[str, str]:
    """The URL path and the method name ("get", "post", "postbody") of an action number."""
    path, method = Buffer(), Buffer()
    rc = lib.dataaccess_action_info(to_c_int(action, "action"), ctypes.byref(path.pointer),
                                    ctypes.byref(path.length), ctypes.byref(method.pointer),
                                    ctypes.byref(method.length))
    try:
        if rc != 0:
            raise InvalidArgument("dataaccess_action_info refused its arguments", rc)
        # Outside the catalogue no path buffer is handed out: the path reads empty.
        return path.take().decode("utf-8"), method.take().decode("utf-8")
    finally:
        path.take()
        method.take()


def version() -> str:
    return lib.dataaccess_version().decode("utf-8", "replace")


def stop_uploads() -> None:
    """Ends every upload of the process running now with code 42 (UploadStopped)."""
    lib.dataaccess_stop_uploads()
