"""Fixtures: the local service (dataaccess-service) on free loopback ports."""

from __future__ import annotations

import os
import selectors
import socket
import subprocess
import threading
import time
from pathlib import Path
from typing import Iterator, List

import pytest

START_SECONDS = 10


def start_service(args: List[str]) -> Iterator[str]:
    """Runs dataaccess-service with args until the fixture ends; yields its base URL."""
    service = os.environ.get("DATAACCESS_SERVICE")
    if not service:
        pytest.fail("DATAACCESS_SERVICE names no dataaccess-service program")
    process = subprocess.Popen([service, "--port", "0", *args], stdout=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, text=True)
    try:
        with selectors.DefaultSelector() as selector:
            selector.register(process.stdout, selectors.EVENT_READ)
            ready = selector.select(timeout=START_SECONDS)
        line = process.stdout.readline() if ready else ""
        if not line.startswith("listening on "):
            pytest.fail(f"dataaccess-service did not start: {line!r}")
        yield line[len("listening on "):].strip()
    finally:
        process.terminate()
        try:
            process.wait(timeout=START_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        process.stdout.close()


@pytest.fixture(scope="session")
def service_url() -> Iterator[str]:
    yield from start_service([])


@pytest.fixture(scope="session")
def https_service(tmp_path_factory: pytest.TempPathFactory) -> Iterator[tuple]:
    """(base URL, CA file) of the service over TLS."""
    ca = tmp_path_factory.mktemp("pki") / "ca.pem"
    for url in start_service(["--https", "--ca-out", str(ca)]):
        yield url, ca


@pytest.fixture()
def refused_url() -> Iterator[str]:
    """A loopback port that is bound but not listening: every connection is refused."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        yield f"http://127.0.0.1:{sock.getsockname()[1]}/"


def pattern_file(directory: Path, name: str, size: int) -> Path:
    """A file of size bytes of a repeating pattern that holds zero bytes."""
    block = bytes(range(256))
    path = directory / name
    path.write_bytes((block * (size // len(block) + 1))[:size])
    return path


class SilentServer:
    """Accepts connections on loopback and never answers; with ``read`` False it does not read
    either, so that a sender stalls once the socket buffers are full. ``connected`` is set at
    the first connection."""

    def __init__(self, read: bool) -> None:
        self.read = read
        self.connected = threading.Event()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.1)
        self._stop = threading.Event()
        self._accepted: List[socket.socket] = []
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self._listener.getsockname()[1]}/"

    def wait_for_connections(self, count: int, timeout: float = 10) -> bool:
        deadline = time.monotonic() + timeout
        while len(self._accepted) < count and time.monotonic() < deadline:
            time.sleep(0.01)
        return len(self._accepted) >= count

    def _serve(self) -> None:
        while not self._stop.is_set():
            try:
                connection, _ = self._listener.accept()
            except socket.timeout:
                continue
            connection.settimeout(0.1)
            self._accepted.append(connection)
            self.connected.set()
            if self.read:
                threading.Thread(target=self._drain, args=(connection,), daemon=True).start()

    def _drain(self, connection: socket.socket) -> None:
        while not self._stop.is_set():
            try:
                if not connection.recv(65536):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def close(self) -> None:
        self._stop.set()
        self._thread.join()
        for connection in self._accepted:
            connection.close()
        self._listener.close()


@pytest.fixture()
def silent_server() -> Iterator[SilentServer]:
    """Reads requests and never answers."""
    server = SilentServer(read=True)
    yield server
    server.close()


@pytest.fixture()
def deaf_server() -> Iterator[SilentServer]:
    """Never reads what it is sent."""
    server = SilentServer(read=False)
    yield server
    server.close()


@pytest.fixture()
def big_file(tmp_path: Path) -> Path:
    """A sparse file of 256 MiB, far more than the socket buffers hold."""
    path = tmp_path / "big.bin"
    with open(path, "wb") as file:
        file.truncate(256 * 1024 * 1024)
    return path
