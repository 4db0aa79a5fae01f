"""LibDataAccess from Python: requests and uploads through the library's C interface.

    from dataaccess import Action, Client
    client = Client("http://127.0.0.1:8080/")
    reply = client.request(Action.SP7_V3_DEVICES_INFO, url="deviceSerial=C123&channel=1")
    reply.body, reply.info.http_status, reply.headers.get("Content-Type")

Standard library only (ctypes); the shared library is found as _native describes.
"""

from ._native import LIBRARY_PATH
from .actions import Action
from .calls import last_call_info, stop_uploads, version
from .cancelling import cancel
from .client import Client, Response, action_info
from .errors import (CertificateError, DataAccessError, InvalidArgument, RequestFailed,
                     UploadError, UploadStopped)
from .headers import Headers
from .info import CallInfo

__all__ = [
    "LIBRARY_PATH",
    "Action",
    "CallInfo",
    "CertificateError",
    "Client",
    "DataAccessError",
    "Headers",
    "InvalidArgument",
    "RequestFailed",
    "Response",
    "UploadError",
    "UploadStopped",
    "action_info",
    "cancel",
    "last_call_info",
    "stop_uploads",
    "version",
]
