// Name resolution through DNS servers a request names, with c-ares: only those servers are
// asked, never /etc/hosts, the system's servers or its search domains. Each call runs its own
// channel and event loop on the calling thread, so calls on several threads share nothing. The
// loop waits in a libcurl multi handle of its own, which a cancel of the call wakes.
#ifndef DATAACCESS_NET_NAMERESOLVER_H
#define DATAACCESS_NET_NAMERESOLVER_H

#include <curl/curl.h>

#include <string>
#include <vector>

namespace dataaccess {

struct RunningCall;

struct ResolvedAddresses {
    // CURLE_OK; CURLE_COULDNT_RESOLVE_HOST (name unknown, no address records, servers silent,
    // unreachable or failing, time-out); CURLE_OUT_OF_MEMORY; CURLE_BAD_FUNCTION_ARGUMENT for
    // a server list IsDnsServerList refuses.
    CURLcode code = CURLE_OK;
    // Numeric: IPv4 dotted, IPv6 without brackets; IPv4 first, then IPv6, each in answer order.
    std::vector<std::string> addresses;
    // A short text on failure, e.g.
    // "Could not resolve host: cam.example (NXDOMAIN from 127.0.0.1:5353)".
    std::string error;
    // The failure is the time-out: no answer came before it ran out (the servers silent, or
    // slower than the time given), rather than an answer without addresses.
    bool timedOut = false;
};

// Whether the text is a non-empty list of DNS servers that c-ares takes and reads as written:
// host[:port][,host[:port]]..., each host a complete numeric IPv4 address or an IPv6 address,
// bracketed when a port follows ("[::1]:5353"); port 53 when none is given. Refused, as c-ares
// refuses them: host names, empty entries ("1.2.3.4,,"), a port without a host (":53"), a
// colon without a port on IPv4 ("1.2.3.4:"), brackets without a port ("[::1]"). Refused here
// although c-ares takes them, because it would read something else: partial IPv4 addresses
// ("1.2.3" is 1.2.3.0 to c-ares), "[::1]:" (port 53), ports 0 and above 65535 (wrapped).
// Taken, as c-ares takes it: one final comma ("1.2.3.4,").
bool IsDnsServerList(const std::string& servers);

// Whether host is an IPv4 or IPv6 literal (IPv6 with or without brackets): no lookup needed.
bool IsIpLiteral(const std::string& host);

// Asks the given servers, in order, for the A and AAAA records of host (both queries at once)
// and returns within timeoutMs (kLookupDefaultTimeoutMs when not positive, at most
// kLookupMaxTimeoutMs) whatever happens. A name with records of one family only succeeds as soon as
// both answers are in. An IP literal is returned as it is, without brackets, and nothing is asked.
// A cancel of the running call ends the lookup at once with CURLE_ABORTED_BY_CALLBACK.
ResolvedAddresses ResolveThroughServers(const std::string& host, const std::string& servers,
                                        long timeoutMs, RunningCall* running = nullptr);

} // namespace dataaccess

#endif
