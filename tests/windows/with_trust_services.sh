#!/bin/sh
# Runs the Windows trust tests under Wine against two HTTPS stand-in services (each with a CA of
# its own, unknown to the system) and a DNS server that answers every name with 127.0.0.1:
#   with_trust_services.sh SERVICE SCRATCH_DIR WINE TRUST_TESTS.exe ADD_ROOT.exe
# In order, each in a process of its own: the tests of the ROOT list before service A's CA is in
# it (the test adds it through ADD_ROOT.exe), those after, and the planted configuration's; the
# CA is removed from the list again at the end, which fails the run where it stays listed.
set -u
service=$1 scratch=$2 wine=$3 tests=$4 addroot=$5
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
pids=
removed=
cleanup() {
    [ -z "$removed" ] && [ -f "$scratch/a-ca.pem" ] &&
        "$wine" "$addroot" remove "Z:$scratch/a-ca.pem" 2>/dev/null
    for p in $pids; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
}
trap cleanup EXIT

# start NAME ARGS...: starts a service, sets port to its port.
start() {
    out=$scratch/$1.out
    shift
    "$service" --port 0 "$@" >"$out" 2>/dev/null &
    pids="$pids $!"
    tries=0
    while [ "$tries" -lt 200 ]; do
        port=$(sed -n 's|^listening on https://127.0.0.1:\([0-9]*\)/$|\1|p' "$out")
        [ -n "$port" ] && return 0
        sleep 0.05
        tries=$((tries + 1))
    done
    echo "with_trust_services.sh: $service $* did not start" >&2
    exit 1
}

start a --https --ca-out "$scratch/a-ca.pem"
TRUST_A_PORT=$port
start b --https --ca-out "$scratch/b-ca.pem"
TRUST_B_PORT=$port

. "$(dirname "$0")/start_dns.sh"
start_dns
TRUST_DNS=$dns

# Were it loaded: only the provider of no algorithms, in place of the default one, so that no
# TLS connection could be made at all.
TRUST_PLANTED=$scratch/planted.cnf
cat >"$TRUST_PLANTED" <<'CONF'
openssl_conf = planted
[planted]
providers = planted_providers
[planted_providers]
null = planted_null
[planted_null]
activate = 1
CONF

TRUST_A_CA=$scratch/a-ca.pem TRUST_B_CA=$scratch/b-ca.pem TRUST_SCRATCH=$scratch
TRUST_ADD_ROOT=$addroot
export TRUST_A_PORT TRUST_B_PORT TRUST_A_CA TRUST_B_CA TRUST_DNS TRUST_SCRATCH TRUST_ADD_ROOT \
    TRUST_PLANTED
unset OPENSSL_CONF
failed=0
"$wine" "$tests" --gtest_filter='SystemRoots.*ProcessThatReadTheListBefore' || failed=1
"$wine" "$tests" --gtest_filter='SystemRoots.*:OwnBundle.*:-*ProcessThatReadTheListBefore' ||
    failed=1
OPENSSL_CONF=$(echo "Z:$TRUST_PLANTED" | tr / '\\') "$wine" "$tests" \
    --gtest_filter='PlantedConfiguration.*' || failed=1
# The prefix keeps no CA of a test: the removal must take.
removed=1
"$wine" "$addroot" remove "Z:$scratch/a-ca.pem"
! "$wine" "$addroot" listed "Z:$scratch/a-ca.pem" || {
    echo "with_trust_services.sh: service A's CA stayed in the ROOT list" >&2
    failed=1
}
exit "$failed"
