"""Client: requests and uploads against one base address."""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from typing import Callable, Dict, Mapping, Optional, Tuple, Type, Union

from ._native import PROGRESS, lib
from .actions import Action
from .calls import (Buffer, Text, describe_action, last_call_info, param_set, stop_uploads,
                    to_bytes, to_c_int)
from .errors import (CertificateError, DataAccessError, InvalidArgument, RequestFailed,
                     UploadError, UploadStopped)
from .info import CallInfo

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
    ``info`` the call's details, ``info.http_status`` the HTTP status (not examined)."""

    code: int
    body: bytes
    info: CallInfo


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


def _failure(kind: Type[DataAccessError], what: str, code: int, info: CallInfo,
             body: bytes) -> DataAccessError:
    detail = f": curl code {info.curl_code}: {info.error_text}" if info.curl_code > 0 else ""
    return kind(f"{what} failed with {code}{detail}", code, info, body)


def _run(params: Mapping[str, Optional[Text]],
         call: Callable[..., int]) -> Tuple[int, CallInfo, bytes]:
    """Calls call(params handle, body pointer, length pointer) and takes the call's details
    on this thread right after it; the body buffer is released whatever happens."""
    buffer = Buffer()
    try:
        with param_set(params) as handle:
            rc = call(handle, ctypes.byref(buffer.pointer), ctypes.byref(buffer.length))
            info = last_call_info()
    finally:
        body = buffer.take()
    return rc, info, body


class _ProgressRelay:
    """The C progress callback of one upload. A progress function that raises stops the
    upload (through dataaccess_stop_uploads: every upload of the process running at that
    moment ends with 42); its exception is kept for the caller and it is not called again."""

    def __init__(self, progress: Optional[Progress]) -> None:
        self.progress = progress
        self.error: Optional[BaseException] = None
        self.function = PROGRESS(self._report) if progress is not None else PROGRESS()

    def _report(self, _first: int, sent: int, _user_data: Optional[int]) -> None:
        if self.error is not None or self.progress is None:
            return
        try:
            self.progress(sent)
        except BaseException as error:  # KeyboardInterrupt too: it must not unwind C frames
            self.error = error
            stop_uploads()


class Client:
    """Calls of the library against ``base_url``.

    The URL of a call is the base address, the action's path and the ``pathparam`` value
    joined with nothing in between: end the base address with ``/``. Parameters are the keys
    of the library's parameter set as keyword arguments (``url``, ``header``, ``domainip``,
    ``pathparam``, ``httpproxy``, ``contentType``, ``capath``); values are str (sent as UTF-8)
    or bytes. A Client holds nothing that changes: threads may share one.
    """

    def __init__(self, base_url: Text) -> None:
        self.base_url = base_url
        self._base = to_bytes(base_url, "base_url")

    def __repr__(self) -> str:
        return f"Client({self.base_url!r})"

    def request(self, action: ActionRef, /, **params: Optional[Text]) -> Response:
        """Performs the request of action; blocks (without the GIL) until it has ended.

        Raises RequestFailed (1), CertificateError (2) or InvalidArgument (3). Any HTTP
        status is a Response.
        """
        number = action_number(action)
        rc, info, body = _run(params, lambda handle, body, length: lib.dataaccess_request(
            number, handle, self._base, body, length))
        if rc != 0:
            raise _failure(_REQUEST_ERRORS.get(rc, RequestFailed), "request", rc, info, body)
        return Response(rc, body, info)

    def upload(self, action: ActionRef, path: Optional[FilePath], /, image_flag: int = 0,
               progress: Optional[Progress] = None, **params: Optional[Text]) -> Response:
        """Uploads the file at path as the one part of a multipart form; blocks.

        path is a str, bytes or path object (sent in the file system's encoding).
        progress(sent) is called on this thread with the body bytes sent so far. When it
        raises, the upload is stopped and its exception re-raised here; the stop ends every
        upload of the process running at that moment (the library has no stop of its own
        per upload). Failures raise UploadError with libcurl's code (UploadStopped for 42),
        or InvalidArgument (3).
        """
        number = action_number(action)
        file_path = to_bytes(os.fsencode(path) if path is not None else None, "path")
        relay = _ProgressRelay(progress)
        flag = to_c_int(image_flag, "image_flag")
        rc, info, body = _run(params, lambda handle, body, length: lib.dataaccess_upload(
            number, handle, self._base, file_path, flag, relay.function, None, body, length))
        if relay.error is not None:
            raise relay.error
        if rc == 3:
            raise _failure(InvalidArgument, "upload", rc, info, body)
        if rc == _ABORTED_BY_CALLBACK:
            raise _failure(UploadStopped, "upload", rc, info, body)
        if rc != 0:
            raise _failure(UploadError, "upload", rc, info, body)
        return Response(rc, body, info)
