#!/usr/bin/env python3
"""A DNS server on a free UDP port of 127.0.0.1 for the Windows host's "domainip" requests: it
answers names under "missing." with NXDOMAIN, every other A question with 127.0.0.1 and every
other question with no records. Prints "listening on PORT", then serves until it is killed."""
import socket
import struct
import sys

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
print("listening on", sock.getsockname()[1], flush=True)
while True:
    query, peer = sock.recvfrom(512)
    if len(query) < 12:
        continue
    end = 12
    while end < len(query) and query[end] != 0:
        end += query[end] + 1
    question = query[12:end + 5]
    qtype = struct.unpack("!H", query[end + 1:end + 3])[0] if end + 3 <= len(query) else 0
    answers = b""
    missing = query[12:20] == b"\x07missing"
    if qtype == 1 and not missing:  # A: 127.0.0.1 for 60 s, the name given by a pointer to the question's
        answers = struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton("127.0.0.1")
    flags = 0x8183 if missing else 0x8180  # NXDOMAIN, or no error
    header = query[:2] + struct.pack("!HHHHH", flags, 1, 1 if answers else 0, 0, 0)
    sock.sendto(header + question + answers, peer)
