"""Call tags, cancel(), and running a call so that Ctrl-C ends it.

Python runs signal handlers on the main thread only, between bytecodes; a call blocked in the
library would hold Ctrl-C back until it ends. A call made on the main thread therefore runs on a
worker thread of its own (ctypes releases the GIL for it) while the main thread waits in short
steps. A KeyboardInterrupt, or any exception a signal handler raises, cancels the call by its
tag, waits until the worker has ended, and goes on to the caller. Calls on other threads cannot
receive signals and run on their own thread.
"""

from __future__ import annotations

import itertools
import os
import threading
from typing import Callable, Generic, Optional, TypeVar

from ._native import lib
from .calls import Text, to_bytes
from .errors import InvalidArgument

Result = TypeVar("Result")

# How long the main thread waits at a time: the bound on how late it sees a signal delivered to
# another thread, and the pace of repeated cancels while a cancelled call ends.
_STEP_SECONDS = 0.02

_numbers = itertools.count(1)


def new_tag() -> bytes:
    """A tag no other call of this process has: "python-<pid>-<n>"."""
    return f"python-{os.getpid()}-{next(_numbers)}".encode()


def call_tag(tag: Optional[Text]) -> bytes:
    """The tag of a call: the caller's, else a new one."""
    if tag is None:
        return new_tag()
    value = to_bytes(tag, "tag")
    if not value:
        raise InvalidArgument("tag must not be empty", 3)
    return value


def cancel(tag: Optional[Text]) -> None:
    """Ends every call running now whose tag equals ``tag`` (None: every call running now).

    A cancelled request raises RequestFailed, an upload UploadStopped (curl code 42). Calls
    that start afterwards, also with the same tag, run normally. Safe from any thread, also
    from a progress function.
    """
    value = to_bytes(tag, "tag")
    if value is not None and not value:
        raise InvalidArgument("tag must not be empty", 3)
    rc = lib.dataaccess_cancel(value)
    if rc != 0:
        raise InvalidArgument(f"dataaccess_cancel refused the tag ({rc})", rc)


class _Worker(threading.Thread, Generic[Result]):
    """Runs work once, unless abandoned before it began."""

    def __init__(self, work: Callable[[], Result]) -> None:
        super().__init__(name="dataaccess call", daemon=True)
        self.work = work
        self.lock = threading.Lock()
        self.began = False
        self.abandoned = False
        self.ended = threading.Event()
        self.result: Optional[Result] = None
        self.error: Optional[BaseException] = None

    def run(self) -> None:
        try:
            with self.lock:
                if self.abandoned:
                    return
                self.began = True
            self.result = self.work()
        except BaseException as error:  # handed to the waiting thread
            self.error = error
        finally:
            self.ended.set()

    def outcome(self) -> Result:
        if self.error is not None:
            raise self.error
        return self.result  # type: ignore[return-value]


def _cancel_until_ended(worker: _Worker[Result], tag: bytes) -> None:
    """Cancels the worker's call until the worker has ended. The cancel is repeated because a
    call that had not yet begun when one came would not see it. A further Ctrl-C meanwhile is
    absorbed: the call ends within milliseconds anyway."""
    while True:
        try:
            with worker.lock:
                worker.abandoned = True
                began = worker.began
            if not began:
                return
            while not worker.ended.is_set():
                lib.dataaccess_cancel(tag)
                worker.ended.wait(_STEP_SECONDS)
            return
        except BaseException:
            continue


def run_cancellable(tag: bytes, work: Callable[[], Result]) -> Result:
    """work(), which runs the call tagged ``tag``, such that Ctrl-C cancels it (see above)."""
    if threading.current_thread() is not threading.main_thread():
        return work()
    worker: _Worker[Result] = _Worker(work)
    try:
        worker.start()
        while not worker.ended.wait(_STEP_SECONDS):
            pass
    except BaseException:
        _cancel_until_ended(worker, tag)
        raise
    return worker.outcome()
