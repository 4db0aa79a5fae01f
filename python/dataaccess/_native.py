"""The shared library and the declarations of its C interface (DataAccessC.h).

The library is looked for, in this order:

1. the file named by the environment variable ``DATAACCESS_LIBRARY``, when set (a failure to
   load it is an error, not a reason to look elsewhere);
2. the library installed with this module, at the place recorded in ``_location.py`` when the
   module was built or installed;
3. the system's loader, by the library's soname (``LD_LIBRARY_PATH``, the loader cache).

Loaded once at import; nothing here changes afterwards, so every thread may use it.
"""

from __future__ import annotations

import ctypes
import os

from . import _location

LIBRARY_ENV = "DATAACCESS_LIBRARY"

# void (*)(int first, int sent, void* user_data)
PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_int, ctypes.c_void_p)


class CallInfoStruct(ctypes.Structure):
    """DataAccessCallInfo of DataAccessCallInfo.h."""

    _fields_ = [
        ("size", ctypes.c_int),
        ("curlCode", ctypes.c_int),
        ("httpStatus", ctypes.c_int),
        ("redirects", ctypes.c_int),
        ("connectionReused", ctypes.c_int),
        ("bytesSent", ctypes.c_longlong),
        ("bytesReceived", ctypes.c_longlong),
        ("nameLookupMicros", ctypes.c_longlong),
        ("connectMicros", ctypes.c_longlong),
        ("tlsMicros", ctypes.c_longlong),
        ("firstByteMicros", ctypes.c_longlong),
        ("totalMicros", ctypes.c_longlong),
        ("errorText", ctypes.c_char * 256),
    ]


def _find() -> str:
    override = os.environ.get(LIBRARY_ENV)
    if override:
        return override
    here = os.path.dirname(os.path.abspath(__file__))
    installed = os.path.normpath(os.path.join(here, _location.LIBRARY_DIR, _location.LIBRARY_NAME))
    if os.path.exists(installed):
        return installed
    return _location.LIBRARY_NAME


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    c_int, c_char_p, c_void_p = ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p
    buffer_out = ctypes.POINTER(ctypes.POINTER(ctypes.c_char))
    int_out = ctypes.POINTER(c_int)
    signatures = {
        "dataaccess_params_new": (c_void_p, []),
        "dataaccess_params_free": (None, [c_void_p]),
        "dataaccess_params_add": (c_int, [c_void_p, c_char_p, c_char_p]),
        "dataaccess_request": (c_int, [c_int, c_void_p, c_char_p, buffer_out, int_out]),
        "dataaccess_upload": (c_int, [c_int, c_void_p, c_char_p, c_char_p, c_int, PROGRESS,
                                      c_void_p, buffer_out, int_out]),
        "dataaccess_free": (None, [ctypes.POINTER(ctypes.c_char)]),
        "dataaccess_stop_uploads": (c_int, []),
        "dataaccess_action_info": (c_int, [c_int, buffer_out, int_out, buffer_out, int_out]),
        "dataaccess_last_call_info": (c_int, [ctypes.POINTER(CallInfoStruct)]),
        "dataaccess_version": (c_char_p, []),
        "dataaccess_cancel": (c_int, [c_char_p]),
        "dataaccess_last_response_headers": (c_int, [buffer_out, int_out]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


LIBRARY_PATH: str = _find()
lib: ctypes.CDLL = _declare(ctypes.CDLL(LIBRARY_PATH))
