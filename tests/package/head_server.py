#!/usr/bin/env python3
"""An HTTP server on a free port of 127.0.0.1 whose replies have a head a host must parse with
care, for hosts of the C++ layer: runs PROGRAM ARGS... HEAD_URL and stops when it ends.

    head_server.py PROGRAM [ARGS...]

Every GET gets 200 and the body b"head\\0body" (a zero byte inside) under a head with a
repeated name in two spellings (Set-Cookie), a folded field, a field without a value and white
space around values. A path holding "slow" is answered after 10 s (calls to cancel). The exit
status is PROGRAM's."""
import http.server
import subprocess
import sys
import threading
import time

BODY = b"head\0body"
HEAD = (b"HTTP/1.1 200 OK\r\n"
        b"Set-Cookie: first=1\r\n"
        b"X-Folded: one\r\n"
        b"   two\r\n"
        b"set-cookie:  second=2  \r\n"
        b"X-Empty:\r\n"
        b"Content-Type: text/plain\r\n"
        b"Content-Length: " + str(len(BODY)).encode() + b"\r\n"
        b"\r\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self) -> None:  # noqa: N802 (the server's name for it)
        if "slow" in self.path:
            time.sleep(10)
        self.wfile.write(HEAD + BODY)
        self.wfile.flush()

    def log_message(self, *args: object) -> None:
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
server.handle_error = lambda request, address: None  # a cancelled call closed its connection
threading.Thread(target=server.serve_forever, daemon=True).start()
url = f"http://127.0.0.1:{server.server_address[1]}/"
status = subprocess.call(sys.argv[1:] + [url])
server.shutdown()
sys.exit(status)
