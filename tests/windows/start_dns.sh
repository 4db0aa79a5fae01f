# Sourced by the service scripts: start_dns starts dns_answer.py in the background, adds its
# process to $pids and sets dns to its address (127.0.0.1:PORT); it needs $scratch.
start_dns() {
    python3 "$(dirname "$0")/dns_answer.py" >"$scratch/dns.out" &
    pids="$pids $!"
    dns=
    tries=0
    while [ -z "$dns" ] && [ "$tries" -lt 200 ]; do
        dns=$(sed -n 's/^listening on \([0-9]*\)$/127.0.0.1:\1/p' "$scratch/dns.out")
        [ -n "$dns" ] || sleep 0.05
        tries=$((tries + 1))
    done
    [ -n "$dns" ] || { echo "$(basename "$0"): the DNS server did not start" >&2; exit 1; }
}
