"""Calls on several threads at once: each gets its own body, details and progress."""

from __future__ import annotations

import hashlib
import json
from concurrent.futures import ThreadPoolExecutor
from typing import List

from dataaccess import Client
from conftest import pattern_file

THREADS = 8


def test_concurrent_requests_each_get_their_own_reply(service_url: str) -> None:
    client = Client(service_url)  # one client shared by every thread

    def ask(n: int) -> List[str]:
        seen = []
        for round_ in range(5):
            reply = client.request(33, url=f"thread={n}&round={round_}", pathparam=f"/{n}")
            assert reply.info.http_status == 200 and reply.info.curl_code == 0
            body = json.loads(reply.body)
            seen.append(f"{body['path']}?{body['query']}")
        return seen

    with ThreadPoolExecutor(max_workers=THREADS) as pool:
        results = list(pool.map(ask, range(THREADS)))
    assert results == [[f"/v3/devices/info/{n}?thread={n}&round={r}" for r in range(5)]
                       for n in range(THREADS)]


def test_concurrent_uploads_report_their_own_progress(service_url: str, tmp_path) -> None:
    sizes = [(n + 1) * 256 * 1024 for n in range(4)]
    paths = [pattern_file(tmp_path, f"u{n}.bin", size) for n, size in enumerate(sizes)]

    def send(n: int):
        reports: List[int] = []
        reply = Client(service_url).upload(135, str(paths[n]), progress=reports.append)
        [part] = json.loads(reply.body)["multipart"]["parts"]
        return part["sha256"], reports[-1], json.loads(reply.body)["body"]["length"]

    with ThreadPoolExecutor(max_workers=len(sizes)) as pool:
        results = list(pool.map(send, range(len(sizes))))
    for path, (sha, last_report, body_length) in zip(paths, results):
        assert sha == hashlib.sha256(path.read_bytes()).hexdigest()
        assert last_report == body_length
