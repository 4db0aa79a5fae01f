"""The network keywords through the Python module: header_lines, pinned_public_key, compressed,
the upload's own uploadhttpproxy/uploaddomainip, "system", and the request keys upload()
refuses."""

from __future__ import annotations

import base64
import gzip
import hashlib
import http.server
import json
import os
import shutil
import ssl
import subprocess
import threading
from typing import Iterator, List
from urllib.parse import urlsplit

import pytest

import dataaccess
from dataaccess import Client

DEVICES_INFO = 33  # v3/devices/info, GET
LOGIN = 1          # api/user/login, POST
UPLOAD = 135       # v3/varloPro/file/upload

BODY = json.dumps([{"device": f"cam-{i}", "status": "online"} for i in range(300)]).encode()


def _headers(reply) -> List[tuple]:
    return [(h["name"], h["value"]) for h in json.loads(reply.body)["headers"]]


def test_header_lines_arrive_as_written_after_the_header_lines(service_url: str) -> None:
    reply = Client(service_url).request(LOGIN, header="X-First: 1",
                                        header_lines=["X-Signature: t=1&v1=ab",
                                                      b"Cookie: a=1&b=2"])
    ours = [h for h in _headers(reply) if h[0] in ("X-First", "X-Signature", "Cookie")]
    assert ours == [("X-First", "1"), ("X-Signature", "t=1&v1=ab"), ("Cookie", "a=1&b=2")]


def test_a_malformed_header_line_is_refused_naming_its_number(service_url: str) -> None:
    with pytest.raises(dataaccess.InvalidArgument) as refused:
        Client(service_url).request(DEVICES_INFO, header_lines=["X-Ok: 1", "no colon"])
    assert refused.value.code == 3
    assert "headerlines line 2 has no colon" in refused.value.error_text


@pytest.mark.parametrize("lines, error", [
    (["X-Two: 1\nX-Three: 2"], dataaccess.InvalidArgument),  # one line of the list is two
    (["X-Cr: 1\r"], dataaccess.InvalidArgument),
    ("X-One: 1", TypeError),                                  # a text, not a list of lines
    ([3], TypeError),
])
def test_header_lines_that_are_no_list_of_lines_are_refused_before_sending(refused_url: str,
                                                                           lines, error) -> None:
    with pytest.raises(error):
        Client(refused_url).request(DEVICES_INFO, header_lines=lines)


class _Compressing(http.server.BaseHTTPRequestHandler):
    """Answers with BODY gzip-encoded, and records the Accept-Encoding it was sent."""

    protocol_version = "HTTP/1.1"
    asked: List[str] = []

    def do_GET(self) -> None:  # noqa: N802 (the handler's name is http.server's)
        _Compressing.asked.append(self.headers.get("Accept-Encoding", ""))
        body = gzip.compress(BODY)
        self.send_response(200)
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args) -> None:
        pass


@pytest.fixture()
def compressing_url() -> Iterator[str]:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Compressing)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    _Compressing.asked = []
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}/"
    finally:
        server.shutdown()
        server.server_close()


def test_compressed_replies_arrive_decoded(compressing_url: str) -> None:
    reply = Client(compressing_url).request(DEVICES_INFO, compressed=True)
    assert reply.body == BODY
    assert "gzip" in _Compressing.asked[-1]
    assert reply.info.bytes_received < len(BODY)
    plain = Client(compressing_url).request(DEVICES_INFO)
    assert _Compressing.asked[-1] == ""  # without it nothing changes on the wire
    assert plain.body != BODY and gzip.decompress(plain.body) == BODY  # handed over as it came
    with pytest.raises(TypeError):
        Client(compressing_url).request(DEVICES_INFO, compressed="yes")


def _pin_of(url: str) -> str:
    """sha256// and the base64 digest of the server's public key, read with openssl."""
    host = urlsplit(url)
    pem = ssl.get_server_certificate((host.hostname, host.port))
    key = subprocess.run(["openssl", "x509", "-pubkey", "-noout"], input=pem.encode(),
                         capture_output=True, check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=key,
                         capture_output=True, check=True).stdout
    return "sha256//" + base64.b64encode(hashlib.sha256(der).digest()).decode()


@pytest.mark.skipif(shutil.which("openssl") is None, reason="no openssl program")
def test_pinned_public_key_matches_or_fails_as_a_certificate_error(https_service) -> None:
    url, ca = https_service
    pin = _pin_of(url)
    reply = Client(url).request(DEVICES_INFO, capath=str(ca), pinned_public_key=pin)
    assert json.loads(reply.body)["tls"] is True
    wrong = "sha256//" + base64.b64encode(b"\0" * 32).decode()
    with pytest.raises(dataaccess.CertificateError) as refused:
        Client(url).request(DEVICES_INFO, capath=str(ca), pinned_public_key=wrong)
    assert (refused.value.code, refused.value.curl_code) == (2, 90)
    with pytest.raises(dataaccess.UploadError) as failed:
        Client(url).upload(UPLOAD, "", uploadcapath=str(ca), pinned_public_key=wrong)
    assert failed.value.code == 90
    with pytest.raises(dataaccess.InvalidArgument) as malformed:
        Client(url).request(DEVICES_INFO, capath=str(ca), pinned_public_key="sha256//short")
    assert "pinnedpubkey" in malformed.value.error_text


@pytest.mark.parametrize("key, own", [("capath", "uploadcapath"),
                                      ("httpproxy", "uploadhttpproxy"),
                                      ("domainip", "uploaddomainip")])
def test_upload_refuses_request_keys_naming_its_own(refused_url: str, key, own) -> None:
    # The refused port would fail any transfer: a TypeError shows nothing was sent.
    with pytest.raises(TypeError) as refused:
        Client(refused_url).upload(UPLOAD, "", **{key: "x"})
    assert own in str(refused.value) and key in str(refused.value)


def test_uploads_go_through_their_own_proxy(service_url: str, tmp_path) -> None:
    path = tmp_path / "through.bin"
    path.write_bytes(b"through the proxy")
    proxy = service_url.rstrip("/")
    reply = Client("http://target.invalid/").upload(UPLOAD, path, uploadhttpproxy=proxy,
                                                   header_lines=["X-Via: upload&proxy"])
    seen = json.loads(reply.body)
    assert seen["target"] == "http://target.invalid/v3/varloPro/file/upload"
    assert ("X-Via", "upload&proxy") in [(h["name"], h["value"]) for h in seen["headers"]]
    with pytest.raises(TypeError):
        Client(service_url).request(DEVICES_INFO, uploadhttpproxy=proxy)


def test_system_proxy_on_linux_is_the_environments(service_url: str, monkeypatch) -> None:
    monkeypatch.setenv("http_proxy", service_url.rstrip("/"))
    monkeypatch.delenv("no_proxy", raising=False)
    monkeypatch.delenv("NO_PROXY", raising=False)
    reply = Client("http://target.invalid/").request(DEVICES_INFO, httpproxy="system")
    assert json.loads(reply.body)["target"] == "http://target.invalid/v3/devices/info"
    upload = Client("http://target.invalid/").upload(DEVICES_INFO, "", uploadhttpproxy="system")
    assert json.loads(upload.body)["target"] == "http://target.invalid/v3/devices/info"
    assert os.environ["http_proxy"]  # the variable the library's libcurl read
