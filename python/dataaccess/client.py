"""Client: requests and uploads against one base address."""

from __future__ import annotations

import ctypes
import math
import numbers
import os
from dataclasses import dataclass, field
from typing import Callable, Dict, Mapping, Optional, Sequence, Tuple, Type, Union

from ._native import PROGRESS, lib
from .actions import Action
from .calls import (Buffer, Text, describe_action, param_set, record_call, thread_call_info,
                    thread_response_head, to_bytes, to_c_int)
from .cancelling import call_tag, run_cancellable
from .errors import (CertificateError, DataAccessError, InvalidArgument, RequestFailed,
                     UploadError, UploadStopped)
from .headers import Headers
from .info import CallInfo
from .keys import NAMED_KEYS, REQUEST_KEYS, UPLOAD_KEYS
from .network import PinnedKey, network_params, refuse_request_keys

ActionRef = Union[Action, int, str]
Progress = Callable[[int], object]
FilePath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_REQUEST_ERRORS: Dict[int, Type[DataAccessError]] = {
    1: RequestFailed,
    2: CertificateError,
    3: InvalidArgument,
}
_ABORTED_BY_CALLBACK = 42


@dataclass(frozen=True)
class Response:
    """A call that completed: ``code`` is 0, ``body`` the response bytes (zero bytes kept),
    ``info`` the call's details, ``info.http_status`` the HTTP status (not examined),
    ``headers`` the final response's head (after redirects the last response's)."""

    code: int
    body: bytes
    info: CallInfo
    headers: Headers = field(default_factory=Headers)


def action_number(action: ActionRef) -> int:
    """An action given as Action, number or name ("SP7_API_USER_LOGIN")."""
    if isinstance(action, str):
        try:
            return int(Action[action])
        except KeyError:
            raise InvalidArgument(f"no action is named {action!r}", 3) from None
    if isinstance(action, bool) or not isinstance(action, int):
        raise TypeError(f"action must be an Action, int or str, not {type(action).__name__}")
    return to_c_int(int(action), "action")


def action_info(action: ActionRef) -> Tuple[str, str]:
    """The URL path and the method name ("get", "post", "postbody") of an action; the path
    is empty for a number outside the catalogue."""
    return describe_action(action_number(action))


def _failure(kind: Type[DataAccessError], what: str, code: int, call: "_Call") -> DataAccessError:
    info = call.info
    detail = f": curl code {info.curl_code}: {info.error_text}" if info.curl_code > 0 else ""
    return kind(f"{what} failed with {code}{detail}", code, info, call.body, call.headers)


# The parameter set's keys that each kind of call takes as keyword arguments come from the
# keys' table (keys.py). Uploads take their own CA bundle, proxy and DNS servers; capath,
# httpproxy and domainip would be ignored, so they are refused (see network.py).
_NETWORK_KEYWORDS = ("header_lines", "pinned_public_key", "compressed")
_MAX_MILLISECONDS = 2**31 - 1


def _check_keywords(what: str, params: Mapping[str, object], keys: Tuple[str, ...],
                    own: Tuple[str, ...]) -> None:
    for key in params:
        if key not in keys:
            known = ", ".join(own + keys)
            raise TypeError(f"{what}() got an unexpected keyword argument {key!r} "
                            f"(it takes {known})")


def _milliseconds(seconds: Optional[float], what: str) -> Optional[str]:
    """A bound in seconds as the library's milliseconds text; None: the library's default.
    Fractions are kept to the millisecond; a positive bound below one is one."""
    if seconds is None:
        return None
    if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real):
        raise TypeError(f"{what} must be a number of seconds, not {type(seconds).__name__}")
    value = float(seconds)
    limit = _MAX_MILLISECONDS / 1000
    if not (math.isfinite(value) and 0 < value <= limit):
        raise InvalidArgument(f"{what} must be more than 0 and at most {limit} seconds, "
                              f"not {seconds!r}", 3)
    return str(min(max(1, round(value * 1000)), _MAX_MILLISECONDS))


def _call_params(params: Mapping[str, Optional[Text]], tag: bytes, timeout: Optional[float],
                 connect_timeout: Optional[float]) -> Dict[str, Optional[Text]]:
    added: Dict[str, Optional[Text]] = {NAMED_KEYS["tag"]: tag}
    for seconds, what in ((timeout, "timeout"), (connect_timeout, "connect_timeout")):
        milliseconds = _milliseconds(seconds, what)
        if milliseconds is not None:
            added[NAMED_KEYS[what]] = milliseconds
    return {**params, **added}


class _Call:
    """What one call left: its result, the details, the body and the response head, each taken
    on the thread that ran it, right after it; the body buffer is released whatever happens."""

    def __init__(self) -> None:
        self.rc = -1
        self.info = CallInfo(-1, 0, 0, False, 0, 0, 0, 0, 0, 0, 0, "")
        self.body = b""
        self.headers = Headers()
        self.done = False

    def run(self, params: Mapping[str, Optional[Text]], call: Callable[..., int]) -> None:
        buffer = Buffer()
        try:
            with param_set(params) as handle:
                self.rc = call(handle, ctypes.byref(buffer.pointer), ctypes.byref(buffer.length))
                self.info = thread_call_info()
                self.headers = Headers(thread_response_head())
                self.done = True
        finally:
            self.body = buffer.take()


def _perform(tag: bytes, params: Mapping[str, Optional[Text]],
             call: Callable[..., int]) -> _Call:
    """Runs call(params handle, body pointer, length pointer) so that Ctrl-C cancels it, and
    records its details for last_call_info() on the calling thread."""
    outcome = _Call()
    try:
        run_cancellable(tag, lambda: outcome.run(params, call))
    finally:
        if outcome.done:
            record_call(outcome.info)
    return outcome


class _ProgressRelay:
    """The C progress callback of one upload. A progress function that raises cancels that
    upload alone, by its tag; its exception is kept for the caller and it is not called again."""

    def __init__(self, progress: Optional[Progress], tag: bytes) -> None:
        self.progress = progress
        self.tag = tag
        self.error: Optional[BaseException] = None
        self.function = PROGRESS(self._report) if progress is not None else PROGRESS()

    def _report(self, _first: int, sent: int, _user_data: Optional[int]) -> None:
        if self.error is not None or self.progress is None:
            return
        try:
            self.progress(sent)
        except BaseException as error:  # KeyboardInterrupt too: it must not unwind C frames
            self.error = error
            lib.dataaccess_cancel(self.tag)


class Client:
    """Calls of the library against ``base_url``.

    The URL of a call is the base address, the action's path and the ``pathparam`` value
    joined with nothing in between: end the base address with ``/``. Parameters are the keys
    of the library's parameter set as keyword arguments (``url``, ``header``, ``domainip``,
    ``pathparam``, ``httpproxy``, ``contentType``, ``capath``, for uploads ``uploadcapath``);
    values are str (sent as UTF-8) or bytes. Any other keyword raises TypeError. Uploads take
    ``uploadcapath``, ``uploadhttpproxy`` and ``uploaddomainip`` in place of ``capath``,
    ``httpproxy`` and ``domainip``, which upload() refuses (TypeError naming the upload's key).
    ``httpproxy="system"`` (uploads: ``uploadhttpproxy="system"``) takes the system's proxy
    settings: on Linux the environment's proxy variables, as libcurl reads them.

    Every call also takes ``header_lines`` (a list of header lines, each sent as written, "&"
    included, after the ``header`` lines), ``pinned_public_key`` (libcurl's pinned-key text:
    ``"sha256//<base64>"`` entries joined by ";", or the path of a PEM or DER public key) and
    ``compressed=True`` (every content encoding the library decodes; the body arrives
    decoded).

    Every call also takes ``timeout`` (the whole call, name lookup to last byte) and
    ``connect_timeout`` (until the connection and its TLS handshake are made), in seconds,
    fractions to the millisecond, at most 2147483.647; without them the library's bounds hold.
    A call hitting one fails as a time-out (RequestFailed; UploadError with code 28).
    ``tag`` names the call for cancel(); by default each call has a tag of its own.

    Ctrl-C during a call cancels that call alone and raises KeyboardInterrupt once it has
    ended (within milliseconds). A Client holds nothing that changes: threads may share one.
    """

    def __init__(self, base_url: Text) -> None:
        self.base_url = base_url
        self._base = to_bytes(base_url, "base_url")

    def __repr__(self) -> str:
        return f"Client({self.base_url!r})"

    def request(self, action: ActionRef, /, *, timeout: Optional[float] = None,
                connect_timeout: Optional[float] = None, tag: Optional[Text] = None,
                header_lines: Optional[Sequence[Text]] = None,
                pinned_public_key: Optional[PinnedKey] = None, compressed: bool = False,
                **params: Optional[Text]) -> Response:
        """Performs the request of action; blocks until it has ended.

        Raises RequestFailed (1; also when cancelled), CertificateError (2) or InvalidArgument
        (3). Any HTTP status is a Response.
        """
        _check_keywords("request", params, REQUEST_KEYS,
                        ("timeout", "connect_timeout", "tag") + _NETWORK_KEYWORDS)
        params = {**params, **network_params(header_lines, pinned_public_key, compressed)}
        number = action_number(action)
        own_tag = call_tag(tag)
        call = _perform(own_tag, _call_params(params, own_tag, timeout, connect_timeout),
                        lambda handle, body, length: lib.dataaccess_request(
                            number, handle, self._base, body, length))
        if call.rc != 0:
            raise _failure(_REQUEST_ERRORS.get(call.rc, RequestFailed), "request", call.rc, call)
        return Response(call.rc, call.body, call.info, call.headers)

    def upload(self, action: ActionRef, path: Optional[FilePath], /, image_flag: int = 0,
               progress: Optional[Progress] = None, *, timeout: Optional[float] = None,
               connect_timeout: Optional[float] = None, tag: Optional[Text] = None,
               header_lines: Optional[Sequence[Text]] = None,
               pinned_public_key: Optional[PinnedKey] = None, compressed: bool = False,
               **params: Optional[Text]) -> Response:
        """Uploads the file at path as the one part of a multipart form; blocks.

        path is a str, bytes or path object (sent in the file system's encoding).
        progress(sent) is called with the body bytes sent so far, on the thread that runs the
        transfer (for a call from the main thread the worker thread). When it raises,
        this upload alone is cancelled and the exception re-raised here. Failures raise
        UploadError with libcurl's code (UploadStopped for 42: cancelled or stopped), or
        InvalidArgument (3).
        """
        refuse_request_keys(params)
        _check_keywords("upload", params, UPLOAD_KEYS,
                        ("image_flag", "progress", "timeout", "connect_timeout", "tag") +
                        _NETWORK_KEYWORDS)
        params = {**params, **network_params(header_lines, pinned_public_key, compressed)}
        number = action_number(action)
        file_path = to_bytes(os.fsencode(path) if path is not None else None, "path")
        flag = to_c_int(image_flag, "image_flag")
        own_tag = call_tag(tag)
        relay = _ProgressRelay(progress, own_tag)
        call = _perform(own_tag, _call_params(params, own_tag, timeout, connect_timeout),
                        lambda handle, body, length: lib.dataaccess_upload(
                            number, handle, self._base, file_path, flag, relay.function, None,
                            body, length))
        if relay.error is not None:
            raise relay.error
        if call.rc == 3:
            raise _failure(InvalidArgument, "upload", call.rc, call)
        if call.rc == _ABORTED_BY_CALLBACK:
            raise _failure(UploadStopped, "upload", call.rc, call)
        if call.rc != 0:
            raise _failure(UploadError, "upload", call.rc, call)
        return Response(call.rc, call.body, call.info, call.headers)
