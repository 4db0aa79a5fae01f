"""Uploads through the Python module: progress, stops, failures."""

from __future__ import annotations

import hashlib
import json
import threading
from typing import Iterator, List

import pytest

import dataaccess
from dataaccess import Client
from conftest import pattern_file, start_service

UPLOAD = 135  # v3/varloPro/file/upload


@pytest.fixture(scope="module")
def slow_service_url() -> Iterator[str]:
    """The service reading request bodies at about 1 MiB a second."""
    yield from start_service(["--read-rate", "1M"])


@pytest.mark.parametrize("image_flag, content_type", [(0, "application/octet-stream"),
                                                      (1, "image/jpeg")])
def test_upload_reports_progress_and_sends_the_file(service_url: str, tmp_path, image_flag,
                                                    content_type) -> None:
    size = 1024 * 1024
    path = pattern_file(tmp_path, "upload.bin", size)
    reports: List[int] = []
    reply = Client(service_url).upload(UPLOAD, path, image_flag=image_flag,
                                       progress=reports.append, url="never=1")
    assert reply.code == 0 and reply.info.http_status == 200
    seen = json.loads(reply.body)
    assert (seen["method"], seen["path"], seen["query"]) == ("POST", "/v3/varloPro/file/upload",
                                                             None)
    [part] = seen["multipart"]["parts"]
    assert (part["name"], part["fileName"], part["contentType"]) == ("file", "upload.bin",
                                                                     content_type)
    assert (part["length"], part["sha256"]) == (size, hashlib.sha256(path.read_bytes()).hexdigest())
    # Counts of the whole multipart body, never falling, ending past the file's size.
    assert reports and reports == sorted(reports)
    assert size < reports[-1] == seen["body"]["length"]


class Refusal(Exception):
    pass


@pytest.mark.parametrize("raised", [Refusal("enough"), KeyboardInterrupt()],
                         ids=["exception", "keyboard interrupt"])
def test_progress_that_raises_stops_the_upload_and_reraises(service_url: str, tmp_path,
                                                            raised) -> None:
    size = 16 * 1024 * 1024
    path = pattern_file(tmp_path, "big.bin", size)
    calls: List[int] = []

    def progress(sent: int) -> None:
        calls.append(sent)
        raise raised

    with pytest.raises(type(raised)) as caught:
        Client(service_url).upload(UPLOAD, str(path), progress=progress)
    assert caught.value is raised
    assert len(calls) == 1  # not called again once it raised
    assert dataaccess.last_call_info().curl_code == 42  # stopped, not run to its end
    # The stop ended that upload only: the next one runs to its end.
    assert Client(service_url).upload(UPLOAD, str(path)).code == 0


def test_stop_uploads_from_another_thread(slow_service_url: str, tmp_path) -> None:
    path = pattern_file(tmp_path, "slow.bin", 64 * 1024 * 1024)
    started = threading.Event()
    outcome: List[BaseException] = []

    def upload() -> None:
        try:
            Client(slow_service_url).upload(UPLOAD, str(path),
                                            progress=lambda sent: sent and started.set())
        except BaseException as error:  # handed to the test's thread
            outcome.append(error)

    uploader = threading.Thread(target=upload)
    uploader.start()
    try:
        assert started.wait(timeout=20)
    finally:
        dataaccess.stop_uploads()
        uploader.join(timeout=30)
    assert not uploader.is_alive()
    [error] = outcome
    assert isinstance(error, dataaccess.UploadStopped)
    assert (error.code, error.curl_code) == (42, 42)


def test_upload_failures_raise_with_libcurl_codes(service_url: str, refused_url: str,
                                                  tmp_path) -> None:
    missing = tmp_path / "missing.bin"
    with pytest.raises(dataaccess.UploadError) as unreadable:
        Client(service_url).upload(UPLOAD, str(missing))
    assert (unreadable.value.code, unreadable.value.curl_code) == (26, 26)
    assert str(missing) in unreadable.value.error_text

    present = pattern_file(tmp_path, "present.bin", 10)
    with pytest.raises(dataaccess.UploadError) as refused:
        Client(refused_url).upload(UPLOAD, str(present))
    assert (refused.value.code, refused.value.curl_code) == (7, 7)
    assert not isinstance(refused.value, dataaccess.UploadStopped)
