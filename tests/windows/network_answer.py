#!/usr/bin/env python3
"""An HTTP server on a free port of 127.0.0.1 for the Windows network host: a target whose path
holds "/gzip/" or "/deflate/" gets the body "compressed reply" in that content coding; every other
request gets "target <request target>", so that a proxied request (an absolute target) is told
from a direct one. Prints "listening on PORT", then serves until it is killed."""
import http.server
import zlib


class Answer(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        headers = {}
        if "/gzip/" in self.path:
            packer = zlib.compressobj(9, zlib.DEFLATED, 31)
            body = packer.compress(b"compressed reply") + packer.flush()
            headers["Content-Encoding"] = "gzip"
        elif "/deflate/" in self.path:
            body = zlib.compress(b"compressed reply")
            headers["Content-Encoding"] = "deflate"
        else:
            body = ("target " + self.path).encode()
        self.send_response(200)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = do_PUT = do_DELETE = answer

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
print("listening on", server.server_address[1], flush=True)
server.serve_forever()
