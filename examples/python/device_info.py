# Asks the service for one device's information through the Python module and prints the reply.
import sys

from dataaccess import Action, Client, DataAccessError

base_url = sys.argv[1] if len(sys.argv) > 1 else "http://127.0.0.1:8080/"
client = Client(base_url)
try:
    reply = client.request(Action.SP7_V3_DEVICES_INFO,
                           url="deviceSerial=C123&channel=1",  # the query of a GET action
                           header="Accept: application/json&X-Token: t0k3n",
                           timeout=5)  # seconds for the whole call; Ctrl-C cancels it too
except DataAccessError as error:  # RequestFailed, CertificateError, InvalidArgument
    sys.exit(f"failed with {error.code}: curl code {error.curl_code}, {error.error_text}")
print(f"HTTP {reply.info.http_status}, {len(reply.body)} bytes")  # any status is a reply
print(f"Content-Type: {reply.headers.get('Content-Type')}")
print(reply.body.decode())
