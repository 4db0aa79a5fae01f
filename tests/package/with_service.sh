#!/bin/sh
# Runs a program against a fresh dataaccess-service on a free loopback port:
#   with_service.sh SERVICE PROGRAM [ARGS...]
# PROGRAM gets the service's base URL as its last argument; the exit status is PROGRAM's.
# The service is given 10 s to start and is stopped when PROGRAM ends.
set -u
service=$1
shift
out=$(mktemp) || exit 1
"$service" --port 0 >"$out" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -f "$out"' EXIT

url=
tries=0
while [ "$tries" -lt 200 ]; do
    line=$(head -n 1 "$out")
    case $line in
    "listening on http"*/) url=${line#listening on }; break ;;
    esac
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
    tries=$((tries + 1))
done
if [ -z "$url" ]; then
    echo "with_service.sh: $service did not start" >&2
    exit 1
fi
"$@" "$url"
