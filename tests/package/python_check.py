"""The installed Python module, imported from the install's site directory: it must load the
library installed next to it and reach the service.
Usage: python_check.py PREFIX BASE_URL; prints "python: ok"."""

import json
import os
import sys

import dataaccess

prefix, base_url = (os.path.realpath(sys.argv[1]), sys.argv[2])
module = os.path.realpath(dataaccess.__file__)
library = os.path.realpath(dataaccess.LIBRARY_PATH)
assert module.startswith(prefix + os.sep), f"module imported from {module}"
assert library.startswith(prefix + os.sep), f"library loaded from {library}"
reply = dataaccess.Client(base_url).request("SP7_API_USER_LOGIN", url="user=demo")
seen = json.loads(reply.body)
assert (seen["path"], seen["body"]["text"]) == ("/api/user/login", "user=demo"), seen
assert reply.headers.status_line.startswith("HTTP/1.1 200 "), reply.headers
assert reply.headers.get("content-type") == "application/json", reply.headers
assert len(dataaccess.Action) == 145
print("python: ok")
