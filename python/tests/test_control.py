"""Ending a call: Ctrl-C, cancel(tag), a raising progress function, time-outs; the response
head; keyword checks."""

from __future__ import annotations

import http.server
import os
import signal
import threading
import time
from typing import Callable, Iterator, List, Optional

import pytest

import dataaccess
from dataaccess import Client
from conftest import SilentServer

DEVICES_INFO = 33  # v3/devices/info, GET
UPLOAD = 135  # v3/varloPro/file/upload

# Generous against the 0.2 s the module aims at, for a loaded machine.
INTERRUPT_BOUND_SECONDS = 1.0
# Bounds the failing case: a call that Ctrl-C did not end ends by itself.
CALL_TIMEOUT = 15.0


class Background:
    """A call on a thread of its own; ``error`` is what it raised, ``ended`` when it has."""

    def __init__(self, call: Callable[[], object]) -> None:
        self.error: Optional[BaseException] = None
        self.ended = threading.Event()

        def run() -> None:
            try:
                call()
            except BaseException as error:  # handed to the test's thread
                self.error = error
            finally:
                self.ended.set()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()


def interrupt_when(ready: threading.Event, sent_at: List[float]) -> threading.Thread:
    """Sends SIGINT to this process once ready is set and a little time has passed."""

    def send() -> None:
        if ready.wait(timeout=10):
            time.sleep(0.2)  # the call is waiting now
            sent_at.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=send, daemon=True)
    thread.start()
    return thread


@pytest.mark.parametrize("kind", ["request", "upload"])
def test_ctrl_c_cancels_the_waiting_call_alone(kind: str, silent_server: SilentServer,
                                               deaf_server: SilentServer, big_file) -> None:
    # Another call, on another thread, waits on the same kind of server all along.
    other_server = SilentServer(read=True)
    try:
        other = Background(lambda: Client(other_server.url).request(
            DEVICES_INFO, tag="other", timeout=CALL_TIMEOUT))
        assert other_server.connected.wait(timeout=10)

        server = silent_server if kind == "request" else deaf_server
        client = Client(server.url)
        call = {
            "request": lambda: client.request(DEVICES_INFO, timeout=CALL_TIMEOUT),
            "upload": lambda: client.upload(UPLOAD, big_file, timeout=CALL_TIMEOUT),
        }[kind]
        sent_at: List[float] = []
        sender = interrupt_when(server.connected, sent_at)
        with pytest.raises(KeyboardInterrupt):
            call()
        raised_at = time.monotonic()
        sender.join()
        assert sent_at, "the call never reached the server"
        assert raised_at - sent_at[0] < INTERRUPT_BOUND_SECONDS
        # The interrupted call was cancelled, not left running.
        info = dataaccess.last_call_info()
        assert info.curl_code == 42, info

        assert not other.ended.is_set(), f"the other call ended too: {other.error!r}"
        dataaccess.cancel("other")
        assert other.ended.wait(timeout=5)
        assert isinstance(other.error, dataaccess.RequestFailed)
        assert other.error.curl_code == 42
    finally:
        other_server.close()


def test_raising_progress_cancels_its_own_upload_alone(tmp_path, deaf_server: SilentServer,
                                                       big_file) -> None:
    # A second upload, stalled on a server that does not read, before and after.
    stalled = Background(lambda: Client(deaf_server.url).upload(
        UPLOAD, big_file, tag="stalled", timeout=CALL_TIMEOUT))
    assert deaf_server.connected.wait(timeout=10)

    class Refusal(Exception):
        pass

    def refuse(sent: int) -> None:
        raise Refusal(sent)

    server = SilentServer(read=True)  # reads everything: the progress comes
    try:
        with pytest.raises(Refusal):
            Client(server.url).upload(UPLOAD, big_file, progress=refuse, timeout=CALL_TIMEOUT)
    finally:
        server.close()
    assert dataaccess.last_call_info().curl_code == 42
    time.sleep(0.3)
    assert not stalled.ended.is_set(), f"the other upload ended too: {stalled.error!r}"
    dataaccess.cancel("stalled")
    assert stalled.ended.wait(timeout=5)
    assert isinstance(stalled.error, dataaccess.UploadStopped)


def test_cancel_from_another_thread_and_the_tag_again(silent_server: SilentServer) -> None:
    waiting = Background(lambda: Client(silent_server.url).request(
        DEVICES_INFO, tag=b"job-7", timeout=CALL_TIMEOUT))
    assert silent_server.connected.wait(timeout=10)
    time.sleep(0.1)
    dataaccess.cancel("job-7")
    assert waiting.ended.wait(timeout=5)
    assert isinstance(waiting.error, dataaccess.RequestFailed)
    assert (waiting.error.code, waiting.error.curl_code) == (1, 42)
    assert "cancel" in waiting.error.error_text.lower()
    # The same tag names a later call that runs normally.
    with pytest.raises(dataaccess.RequestFailed) as timed_out:
        Client(silent_server.url).request(DEVICES_INFO, tag="job-7", timeout=0.3)
    assert timed_out.value.curl_code == 28
    with pytest.raises(dataaccess.InvalidArgument):
        dataaccess.cancel("")


def test_cancel_of_none_ends_every_call(silent_server: SilentServer) -> None:
    calls = [Background(lambda: Client(silent_server.url).request(DEVICES_INFO,
                                                                   timeout=CALL_TIMEOUT))
             for _ in range(2)]
    assert silent_server.wait_for_connections(2)
    time.sleep(0.1)
    dataaccess.cancel(None)
    for call in calls:
        assert call.ended.wait(timeout=5)
        assert isinstance(call.error, dataaccess.RequestFailed)
        assert call.error.curl_code == 42


@pytest.mark.parametrize("kind", ["request", "upload"])
def test_timeout_ends_the_call(kind: str, silent_server: SilentServer,
                               deaf_server: SilentServer, big_file) -> None:
    started = time.monotonic()
    if kind == "request":
        with pytest.raises(dataaccess.RequestFailed) as failed:
            Client(silent_server.url).request(DEVICES_INFO, timeout=0.3)
    else:
        with pytest.raises(dataaccess.UploadError) as failed:
            Client(deaf_server.url).upload(UPLOAD, big_file, timeout=0.3)
    assert 0.25 < time.monotonic() - started < 5
    assert failed.value.curl_code == 28
    assert failed.value.headers.status_line == "" and len(failed.value.headers) == 0


def test_connect_timeout_bounds_the_tls_handshake(silent_server: SilentServer) -> None:
    # TCP connects, the TLS handshake gets no answer: only the connect bound ends it.
    https_url = silent_server.url.replace("http://", "https://")
    started = time.monotonic()
    with pytest.raises(dataaccess.RequestFailed) as failed:
        Client(https_url).request(DEVICES_INFO, connect_timeout=0.3, timeout=CALL_TIMEOUT)
    assert time.monotonic() - started < 5
    assert failed.value.curl_code == 28


@pytest.mark.parametrize("keyword, value, error", [
    ("timeout", 0, dataaccess.InvalidArgument),
    ("timeout", -1.5, dataaccess.InvalidArgument),
    ("timeout", float("nan"), dataaccess.InvalidArgument),
    ("timeout", float("inf"), dataaccess.InvalidArgument),
    ("connect_timeout", 2147483.648, dataaccess.InvalidArgument),
    ("connect_timeout", "3", TypeError),
    ("timeout", True, TypeError),
    ("tag", "", dataaccess.InvalidArgument),
    ("tag", 7, TypeError),
])
def test_bad_bounds_and_tags_are_refused_before_any_call(service_url: str, keyword, value,
                                                         error) -> None:
    with pytest.raises(error) as refused:
        Client(service_url).request(DEVICES_INFO, **{keyword: value})
    assert keyword in str(refused.value)


def test_bounds_in_range_are_taken(service_url: str) -> None:
    reply = Client(service_url).request(DEVICES_INFO, timeout=2147483.647,
                                        connect_timeout=0.0001)  # a millisecond at least
    assert reply.info.http_status == 200


@pytest.mark.parametrize("call, named", [
    (lambda client: client.request(DEVICES_INFO, headr="X: 1"), "'headr'"),
    (lambda client: client.request(DEVICES_INFO, calltag="mine"), "'calltag'"),
    (lambda client: client.request(DEVICES_INFO, uploadcapath="ca.pem"), "'uploadcapath'"),
    (lambda client: client.upload(UPLOAD, "x", timeoutMs="5"), "'timeoutMs'"),
])
def test_unknown_keyword_raises_type_error_naming_the_known_ones(service_url: str, call,
                                                                 named) -> None:
    with pytest.raises(TypeError) as refused:
        call(Client(service_url))
    message = str(refused.value)
    assert named in message
    for known in ("timeout", "connect_timeout", "tag", "url", "header", "capath"):
        assert known in message


class _Redirecting(http.server.BaseHTTPRequestHandler):
    """/moved/... answers 302 to /final; every other path 200 with repeated fields."""

    protocol_version = "HTTP/1.1"

    def do_GET(self) -> None:  # noqa: N802 (the handler's name is http.server's)
        if self.path.startswith("/moved/"):
            self.send_response(302)
            self.send_header("Location", "/final")
            self.send_header("X-First-Hop", "yes")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = b"done"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("X-Multi", "one")
        self.send_header("x-multi", "two")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *_args) -> None:
        pass


@pytest.fixture()
def redirecting_url() -> Iterator[str]:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Redirecting)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}/"
    finally:
        server.shutdown()
        server.server_close()


def test_headers_of_a_redirected_call_are_the_last_responses(redirecting_url: str) -> None:
    reply = Client(redirecting_url + "moved/").request(DEVICES_INFO)
    assert reply.body == b"done" and reply.info.redirects == 1
    headers = reply.headers
    assert headers.status_line == "HTTP/1.1 200 OK"
    assert headers["content-type"] == headers.get("CONTENT-TYPE") == "text/plain"
    assert headers.get_all("X-MULTI") == ["one", "two"]
    assert headers.get("X-Multi") == "one"
    assert "location" not in headers and "X-First-Hop" not in headers
    assert headers.get("Location", "none") == "none" and headers.get_all("Location") == []
    with pytest.raises(KeyError):
        headers["Location"]
    assert [name.lower() for name in headers].count("x-multi") == 1
    assert ("x-multi", "two") in headers.items()
    assert headers.raw.startswith(b"HTTP/1.1 200 OK\r\n") and headers.raw.endswith(b"\r\n")
