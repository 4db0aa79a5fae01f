"""Call tags, cancel(), and running a call so that Ctrl-C ends it.

Python runs signal handlers on the main thread only, between bytecodes; a call blocked in the
library would hold Ctrl-C back until it ends. A call made on the main thread therefore runs on a
worker thread (one for all of them, started at the first; ctypes releases the GIL for the call)
while the main thread waits in short steps. A KeyboardInterrupt, or any exception a signal handler raises, cancels the call by its
tag, waits until the worker has ended, and goes on to the caller. Calls on other threads cannot
receive signals and run on their own thread.
"""

from __future__ import annotations

import itertools
import os
import queue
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


class _Job(Generic[Result]):
    """One call for the worker thread: run once, unless abandoned before it began."""

    def __init__(self, work: Callable[[], Result]) -> None:
        self.work = work
        self.lock = threading.Lock()
        self.began = False
        self.abandoned = False
        self.ended = threading.Lock()  # held until the job has ended
        self.ended.acquire()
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
            self.ended.release()

    def wait(self) -> bool:
        """Whether the job has ended, after waiting one step at most."""
        if self.ended.acquire(timeout=_STEP_SECONDS):
            self.ended.release()
            return True
        return False

    def outcome(self) -> Result:
        if self.error is not None:
            raise self.error
        return self.result  # type: ignore[return-value]


class _Worker:
    """The thread that runs the main thread's calls, one at a time, started at the first."""

    def __init__(self) -> None:
        self.jobs: "queue.SimpleQueue[_Job]" = queue.SimpleQueue()
        threading.Thread(target=self._serve, name="dataaccess calls", daemon=True).start()

    def _serve(self) -> None:
        while True:
            self.jobs.get().run()


_worker: Optional[_Worker] = None


def _forget_worker() -> None:
    global _worker
    _worker = None  # a child made with fork has the main thread only


os.register_at_fork(after_in_child=_forget_worker)


def _cancel_until_ended(job: _Job[Result], tag: bytes) -> None:
    """Cancels the job's call until the job has ended. The cancel is repeated because a call
    that had not yet begun when one came would not see it. A further Ctrl-C meanwhile is
    absorbed: the call ends within milliseconds anyway."""
    while True:
        try:
            with job.lock:
                job.abandoned = True
                began = job.began
            if not began:
                return
            while True:
                lib.dataaccess_cancel(tag)
                if job.wait():
                    return
        except BaseException:
            continue


def run_cancellable(tag: bytes, work: Callable[[], Result]) -> Result:
    """work(), which runs the call tagged ``tag``, such that Ctrl-C cancels it (see above)."""
    global _worker
    if threading.current_thread() is not threading.main_thread():
        return work()
    if _worker is None:
        _worker = _Worker()
    job: _Job[Result] = _Job(work)
    try:
        _worker.jobs.put(job)
        while not job.wait():
            pass
    except BaseException:
        _cancel_until_ended(job, tag)
        raise
    return job.outcome()
