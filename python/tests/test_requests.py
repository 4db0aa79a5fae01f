"""Requests through the Python module against the local service."""

from __future__ import annotations

import hashlib
import json
import urllib.parse

import pytest

import dataaccess
from dataaccess import Action, Client
from conftest import pattern_file

DEVICES_INFO = 33  # v3/devices/info, GET with the "url" value as query
LOGIN = 1  # api/user/login, POST with the "url" value as body
PRESET_SET = 12  # api/device/preset/set, multipart form from the "url" value


@pytest.mark.parametrize("action", ["SP7_V3_DEVICES_INFO", DEVICES_INFO,
                                    Action.SP7_V3_DEVICES_INFO])
def test_request_by_name_and_number(service_url: str, action) -> None:
    reply = Client(service_url).request(action, url="deviceSerial=C123&channel=1")
    seen = json.loads(reply.body)
    assert reply.code == 0
    assert (seen["method"], seen["path"], seen["query"]) == (
        "GET", "/v3/devices/info", "deviceSerial=C123&channel=1")
    assert seen["catalogue"]["actionsForMethod"] == [DEVICES_INFO]


def test_params_reach_the_service(service_url: str) -> None:
    reply = Client(service_url).request(
        "SP7_API_USER_LOGIN", url=b"user=demo&pw=x", header="X-One: 1&X-Name: Grüße",
        contentType="Content-Type: application/json")
    seen = json.loads(reply.body)
    assert (seen["method"], seen["path"]) == ("POST", "/api/user/login")
    assert seen["body"]["text"] == "user=demo&pw=x"
    headers = {h["name"]: h["value"] for h in seen["headers"]}
    assert headers["X-One"] == "1"
    assert headers["X-Name"] == "Grüße"
    assert headers["Content-Type"] == "application/json"

    appended = json.loads(Client(service_url).request(DEVICES_INFO, pathparam="/C123").body)
    assert appended["path"] == "/v3/devices/info/C123"
    assert (appended["catalogue"]["match"], appended["catalogue"]["rest"]) == ("prefix", "/C123")


def test_body_is_the_reply_bytes_and_info_describes_the_call(service_url: str) -> None:
    reply = Client(service_url).request(LOGIN, url="a=1")
    assert isinstance(reply.body, bytes) and reply.body.endswith(b"}\n")
    assert json.loads(reply.body)["body"]["length"] == 3
    info = reply.info
    assert (info.curl_code, info.http_status, info.redirects, info.error_text) == (0, 200, 0, "")
    assert info.tls_micros == 0
    # Headers are counted too: more than the body arrived, more than "a=1" left.
    assert info.bytes_received > len(reply.body)
    assert info.bytes_sent > 3
    assert 0 <= info.connect_micros <= info.first_byte_micros <= info.total_micros
    assert info.total_micros > 0


def test_form_post_sends_the_file_part(service_url: str, tmp_path) -> None:
    picture = pattern_file(tmp_path, "preset 1.jpg", 3000)
    form = f"channel=1&filePath={urllib.parse.quote(str(picture), safe='')}&name=gate"
    seen = json.loads(Client(service_url).request(PRESET_SET, url=form).body)
    parts = [(p["name"], p["fileName"], p["length"], p["sha256"], p.get("text"))
             for p in seen["multipart"]["parts"]]
    assert parts == [
        ("channel", None, 1, hashlib.sha256(b"1").hexdigest(), "1"),
        ("Filedata", "preset 1.jpg", 3000, hashlib.sha256(picture.read_bytes()).hexdigest(), None),
        ("name", None, 4, hashlib.sha256(b"gate").hexdigest(), "gate"),
    ]


def test_https_verifies_against_the_given_ca(https_service) -> None:
    url, ca = https_service
    reply = Client(url).request(DEVICES_INFO, capath=str(ca))
    assert json.loads(reply.body)["tls"] is True
    assert reply.info.tls_micros > 0

    with pytest.raises(dataaccess.CertificateError) as refused:
        Client(url).request(DEVICES_INFO)  # the default trust store knows no test CA
    assert refused.value.code == 2
    assert refused.value.curl_code == 60
    assert refused.value.error_text


def test_refused_connection_raises_with_curl_code_and_text(refused_url: str) -> None:
    with pytest.raises(dataaccess.RequestFailed) as failed:
        Client(refused_url).request(LOGIN, url="a=1")
    error = failed.value
    assert isinstance(error, dataaccess.DataAccessError)
    assert (error.code, error.curl_code, error.info.http_status) == (1, 7, 0)
    port = refused_url.rsplit(":", 1)[1].strip("/")
    assert port in error.error_text
    assert "curl code 7" in str(error) and error.error_text in str(error)


@pytest.mark.parametrize("call", [
    pytest.param(lambda url: Client(None).request(LOGIN), id="no base address"),
    pytest.param(lambda url: Client(url).request(LOGIN, url=None), id="parameter without value"),
    pytest.param(lambda url: Client(url).upload(135, None), id="upload without a path"),
    pytest.param(lambda url: Client(url).request(LOGIN, url="a=1\0b=2"), id="zero byte"),
    pytest.param(lambda url: Client(url).request("SP7_NO_SUCH_ACTION"), id="unknown name"),
    pytest.param(lambda url: Client(url).request(2**31), id="number past int"),
])
def test_invalid_arguments_raise_before_anything_is_sent(service_url: str, call) -> None:
    with pytest.raises(dataaccess.InvalidArgument) as invalid:
        call(service_url)
    assert invalid.value.code == 3
    assert isinstance(invalid.value, ValueError)
    assert invalid.value.curl_code == -1  # no transfer attempted


def test_values_of_other_types_are_refused(service_url: str) -> None:
    with pytest.raises(TypeError):
        Client(service_url).request(LOGIN, url=5)
    with pytest.raises(TypeError):
        Client(service_url).request(True)


def test_action_names_match_the_library_catalogue() -> None:
    assert [int(a) for a in Action] == list(range(145))
    assert dataaccess.action_info(Action.SP7_API_USER_LOGIN) == ("api/user/login", "post")
    assert dataaccess.action_info("SP7_API_DEVICE_PRESET_SET") == ("api/device/preset/set",
                                                                  "postbody")
    assert dataaccess.action_info(DEVICES_INFO) == ("v3/devices/info", "get")
    assert all(dataaccess.action_info(a)[0] for a in Action)
    assert dataaccess.action_info(145) == ("", "get")  # outside the catalogue
    assert dataaccess.version().startswith("LibDataAccess 1.")
