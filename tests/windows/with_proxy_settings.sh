#!/bin/sh
# Runs the Windows network host under Wine with the user's Internet settings written into the
# Wine prefix's registry, against two answer servers on free loopback ports (network_answer.py):
# one stands for the proxy, the other is reached directly.
#   with_proxy_settings.sh SCRATCH_DIR WINE HOST.exe
# First run: ProxyEnable 1, ProxyServer the proxy, ProxyOverride "<local>;127.0.0.1"; then
# ProxyOverride naming the direct server's port ("localhost:PORT;http://127.0.0.1:PORT");
# last run: ProxyEnable 0 with http_proxy naming the proxy in the environment. The settings
# are removed again at the end.
set -u
scratch=$1 wine=$2 host=$3
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
pids=
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    for v in ProxyEnable ProxyServer ProxyOverride; do
        "$wine" reg delete "$key" /v "$v" /f >/dev/null 2>&1
    done
}
trap cleanup EXIT

# start NAME: starts an answer server, sets port to its port.
start() {
    python3 "$(dirname "$0")/network_answer.py" >"$scratch/$1.out" &
    pids="$pids $!"
    port=
    tries=0
    while [ -z "$port" ] && [ "$tries" -lt 200 ]; do
        port=$(sed -n 's/^listening on \([0-9]*\)$/\1/p' "$scratch/$1.out" 2>/dev/null)
        [ -n "$port" ] || sleep 0.05
        tries=$((tries + 1))
    done
    [ -n "$port" ] || { echo "with_proxy_settings.sh: the $1 server did not start" >&2; exit 1; }
}
start proxy
proxy=$port
start direct
direct=$port

set_value() { "$wine" reg add "$key" /v "$1" /t "$2" /d "$3" /f >/dev/null || exit 1; }
set_value ProxyEnable REG_DWORD 1
set_value ProxyServer REG_SZ "127.0.0.1:$proxy"
set_value ProxyOverride REG_SZ "<local>;127.0.0.1"
"$wine" "$host" manual "$proxy" "$direct" || exit 1
set_value ProxyOverride REG_SZ "localhost:$direct;http://127.0.0.1:$direct"
"$wine" "$host" ports "$proxy" "$direct" || exit 1
set_value ProxyEnable REG_DWORD 0
http_proxy="http://127.0.0.1:$proxy" "$wine" "$host" none "$proxy" "$direct"
