#!/bin/sh
# Runs a Windows host under Wine against stand-in services on free loopback ports:
#   with_services.sh SERVICE SCRATCH_DIR c   WINE HOST.exe   -> HOST SCRATCH_DIR HTTP_URL
#   with_services.sh SERVICE SCRATCH_DIR cpp WINE HOST.exe   -> HOST HTTP_URL HTTPS_URL CA
#                                       WRONG_CA BINARY_FILE BINARY_SHA256 DNS_SERVER SLOW_URL
# The HTTPS service is named "localhost" (its certificate names 127.0.0.1 too); the wrong CA is that of a second HTTPS service; the DNS server (dns_answer.py) answers every name
# with 127.0.0.1; the slow service waits 10 s before each reply. The services are stopped when
# the host ends.
set -u
service=$1 scratch=$2 kind=$3
shift 3
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
pids=
trap 'for p in $pids; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done' EXIT

# start NAME ARGS...: starts a service, sets url to its base URL.
start() {
    out=$scratch/$1.out
    shift
    "$service" --port 0 "$@" >"$out" 2>/dev/null &
    pids="$pids $!"
    url=
    tries=0
    while [ "$tries" -lt 200 ]; do
        line=$(head -n 1 "$out")
        case $line in
        "listening on http"*/) url=${line#listening on }; return 0 ;;
        esac
        sleep 0.05
        tries=$((tries + 1))
    done
    echo "with_services.sh: $service $* did not start" >&2
    exit 1
}

start http
http=$url
if [ "$kind" = c ]; then
    "$@" "$scratch" "$http"
    exit $?
fi
start https --https --ca-out "$scratch/ca.pem"
https=$(echo "$url" | sed 's|//127.0.0.1:|//localhost:|')
start wrong --https --ca-out "$scratch/wrong-ca.pem"
start slow --delay-ms 10000
slow=$url

# Bytes a text-mode read would change: 0x1A ends a text file, CR LF becomes LF.
binary=$scratch/clip.bin
i=0
: >"$binary"
while [ "$i" -lt 64 ]; do
    printf 'frame\032\r\n\n\r\r\n\000\377\032end\n' >>"$binary"
    i=$((i + 1))
done
sha=$(sha256sum "$binary" | cut -d' ' -f1)

. "$(dirname "$0")/start_dns.sh"
start_dns

"$@" "$http" "$https" "$scratch/ca.pem" "$scratch/wrong-ca.pem" "$binary" "$sha" "$dns" "$slow"
