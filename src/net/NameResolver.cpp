#include "net/NameResolver.h"

#include "net/AresHandles.h"
#include "call/CallRegistry.h"
#include "http/CurlHandles.h"
#include "runtime/Tunables.h"

#include <ares_nameser.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string_view>
#include <utility>

namespace dataaccess {

namespace {

using Clock = std::chrono::steady_clock;

// c-ares's process-wide initialisation, done once by whichever thread comes first.
int LibraryStatus() {
    static const int status = ares_library_init(ARES_LIB_INIT_ALL);
    return status;
}

// A channel that asks DNS only (no hosts file), never appends search domains, tries the servers
// in the order given, and waits tryMs for the first round of answers, `tries` rounds in all.
// Null with *status set when it cannot be made.
AresChannel MakeChannel(int tryMs, int tries, int* status) {
    *status = LibraryStatus();
    if (*status != ARES_SUCCESS) {
        return nullptr;
    }
    char lookups[] = "b";
    ares_options options{};
    options.flags = ARES_FLAG_NOSEARCH;
    options.lookups = lookups;
    options.timeout = tryMs;
    options.tries = tries;
    const int mask =
        ARES_OPT_FLAGS | ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_NOROTATE;
    ares_channel channel = nullptr;
    *status = ares_init_options(&channel, &options, mask);
    AresChannel owner(channel);
    return *status == ARES_SUCCESS ? std::move(owner) : nullptr;
}

bool IsAddress(int family, const std::string& text) {
    in6_addr binary{};
    return inet_pton(family, text.c_str(), &binary) == 1;
}

// A port as written after a server's colon: digits only, 1 to 65535. (c-ares reads an empty
// port as 53 and wraps ports above 65535.)
bool IsPort(std::string_view text) {
    long port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || (port = port * 10 + (c - '0')) > 65535) {
            return false;
        }
    }
    return port > 0;
}

// One entry of a server list, split as c-ares splits it: "[IPv6]:port", "IPv4:port" or a bare
// address, every address complete (c-ares would read "1.2.3" as 1.2.3.0).
bool IsServer(std::string_view entry) {
    if (!entry.empty() && entry.front() == '[') {
        const std::size_t close = entry.find("]:");
        return close != std::string_view::npos &&
               IsAddress(AF_INET6, std::string(entry.substr(1, close - 1))) &&
               IsPort(entry.substr(close + 2));
    }
    if (std::count(entry.begin(), entry.end(), ':') == 1) {
        const std::size_t colon = entry.find(':');
        return IsAddress(AF_INET, std::string(entry.substr(0, colon))) &&
               IsPort(entry.substr(colon + 1));
    }
    const std::string host(entry);
    return IsAddress(AF_INET, host) || IsAddress(AF_INET6, host);
}

// The number of servers in the list, 0 when an entry is not a server. One final comma is
// allowed, as c-ares allows it.
int ServerCount(std::string_view servers) {
    if (!servers.empty() && servers.back() == ',') {
        servers.remove_suffix(1);
    }
    int count = 0;
    for (;;) {
        const std::size_t comma = servers.find(',');
        if (!IsServer(servers.substr(0, comma))) {
            return 0;
        }
        ++count;
        if (comma == std::string_view::npos) {
            return count;
        }
        servers.remove_prefix(comma + 1);
    }
}

// The outcome of one query, filled in by its callback.
struct Lookup {
    int family = AF_INET;
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<std::string> addresses;
};

void Collect(Lookup& lookup, const unsigned char* answer, int length) {
    hostent* parsed = nullptr;
    const int status = lookup.family == AF_INET
                           ? ares_parse_a_reply(answer, length, &parsed, nullptr, nullptr)
                           : ares_parse_aaaa_reply(answer, length, &parsed, nullptr, nullptr);
    const AresHostent host(parsed);
    if (status != ARES_SUCCESS || !host) {
        lookup.status = status == ARES_SUCCESS ? ARES_ENODATA : status;
        return;
    }
    for (char** address = host->h_addr_list; *address != nullptr; ++address) {
        char text[INET6_ADDRSTRLEN];
        if (inet_ntop(lookup.family, *address, text, sizeof text) != nullptr) {
            lookup.addresses.emplace_back(text);
        }
    }
    if (lookup.addresses.empty()) {
        lookup.status = ARES_ENODATA; // only aliases, say
    }
}

void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* answer, int length) {
    Lookup& lookup = *static_cast<Lookup*>(arg);
    lookup.done = true;
    lookup.status = status;
    if (status != ARES_SUCCESS) {
        return;
    }
    try {
        Collect(lookup, answer, length);
    } catch (const std::exception&) {
        lookup.status = ARES_ENOMEM; // no exception may cross c-ares
    }
}

int MillisecondsOf(const timeval& tv) {
    return static_cast<int>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
}

enum class Outcome { Done, Deadline, Cancelled, Failed };

// Runs the lookups' channels until both lookups are done, the deadline passes or the call is
// cancelled. The wait is libcurl's, so that a cancel wakes it.
Outcome RunUntil(const AresChannel (&channels)[2], const Lookup (&lookups)[2],
                 Clock::time_point deadline, CURLM* waiter, const RunningCall* running) {
    while (!(lookups[0].done && lookups[1].done)) {
        if (running != nullptr && running->Cancelled()) {
            return Outcome::Cancelled;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return Outcome::Deadline;
        }
        curl_waitfd fds[2 * ARES_GETSOCK_MAXNUM];
        ares_channel owners[2 * ARES_GETSOCK_MAXNUM];
        unsigned int count = 0;
        timeval wait{static_cast<decltype(timeval::tv_sec)>(left.count() / 1000000),
                     static_cast<decltype(timeval::tv_usec)>(left.count() % 1000000)};
        for (const AresChannel& channel : channels) {
            ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
            const int bits = ares_getsock(channel.get(), sockets, ARES_GETSOCK_MAXNUM);
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
                const int events = (ARES_GETSOCK_READABLE(bits, i) ? CURL_WAIT_POLLIN : 0) |
                                   (ARES_GETSOCK_WRITABLE(bits, i) ? CURL_WAIT_POLLOUT : 0);
                if (events != 0) {
                    owners[count] = channel.get();
                    fds[count++] = curl_waitfd{sockets[i], static_cast<short>(events), 0};
                }
            }
            timeval next{};
            wait = *ares_timeout(channel.get(), &wait, &next);
        }
        if (curl_multi_poll(waiter, fds, count, MillisecondsOf(wait), nullptr) != CURLM_OK) {
            return Outcome::Failed;
        }
        for (unsigned int i = 0; i < count; ++i) {
            // libcurl does not pass on an error or hang-up of a socket: a socket c-ares reads
            // is read whenever the wait ended, and tells c-ares its error itself.
            const bool readable =
                (fds[i].revents & CURL_WAIT_POLLIN) != 0 || (fds[i].events & CURL_WAIT_POLLIN) != 0;
            const bool writable = (fds[i].revents & CURL_WAIT_POLLOUT) != 0;
            if (readable || writable) {
                ares_process_fd(owners[i], readable ? fds[i].fd : ARES_SOCKET_BAD,
                                writable ? fds[i].fd : ARES_SOCKET_BAD);
            }
        }
        for (const AresChannel& channel : channels) {
            ares_process_fd(channel.get(), ARES_SOCKET_BAD, ARES_SOCKET_BAD); // time-outs
        }
    }
    return Outcome::Done;
}

// Why a lookup failed, for the error text.
std::string Reason(int status, const std::string& servers, long timeoutMs) {
    switch (status) {
    case ARES_ENOTFOUND:
        return "NXDOMAIN from " + servers;
    case ARES_ENODATA:
        return "no address records from " + servers;
    case ARES_ETIMEOUT:
    case ARES_ECANCELLED:
        return "no answer from " + servers + " within " + std::to_string(timeoutMs) + " ms";
    case ARES_ECONNREFUSED:
        return servers + " unreachable";
    case ARES_ESERVFAIL:
        return "SERVFAIL from " + servers;
    case ARES_EREFUSED:
        return "REFUSED from " + servers;
    case ARES_EFORMERR:
        return "FORMERR from " + servers;
    case ARES_ENOTIMP:
        return "NOTIMP from " + servers;
    case ARES_EBADRESP:
        return "malformed answer from " + servers;
    case ARES_EBADNAME:
        return "not a valid name";
    default:
        return ares_strerror(status);
    }
}

ResolvedAddresses Failure(CURLcode code, const std::string& host, const std::string& reason) {
    ResolvedAddresses result;
    result.code = code;
    result.error = "Could not resolve host: " + host + " (" + reason + ")";
    return result;
}

// The status that explains a failure of both lookups: NXDOMAIN from either, NODATA when both
// found nothing, otherwise the one that did not find an empty answer.
int Explaining(const Lookup& a, const Lookup& aaaa) {
    if (a.status == ARES_ENOTFOUND || aaaa.status == ARES_ENOTFOUND) {
        return ARES_ENOTFOUND;
    }
    return a.status != ARES_ENODATA ? a.status : aaaa.status;
}

// How many rounds through n servers, doubling the wait each round, fit in the time-out.
int TriesWithin(long timeoutMs, long tryMs, int servers) {
    int tries = 1;
    long spent = tryMs * servers;
    while (tries < kLookupMaxTries && spent + (tryMs << tries) * servers <= timeoutMs) {
        spent += (tryMs << tries) * servers;
        ++tries;
    }
    return tries;
}

} // namespace

bool IsDnsServerList(const std::string& servers) {
    if (ServerCount(servers) == 0) {
        return false;
    }
    int status = ARES_SUCCESS;
    const AresChannel channel = MakeChannel(static_cast<int>(kLookupMinTryMs), 1, &status);
    return channel && ares_set_servers_ports_csv(channel.get(), servers.c_str()) == ARES_SUCCESS;
}

bool IsIpLiteral(const std::string& host) {
    in6_addr binary{};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &binary) == 1;
    }
    return inet_pton(AF_INET, host.c_str(), &binary) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &binary) == 1;
}

ResolvedAddresses ResolveThroughServers(const std::string& host, const std::string& servers,
                                        long timeoutMs, RunningCall* running) {
    timeoutMs = timeoutMs <= 0 ? kLookupDefaultTimeoutMs : std::min(timeoutMs, kLookupMaxTimeoutMs);
    if (IsIpLiteral(host)) {
        ResolvedAddresses literal;
        literal.addresses.push_back(host.front() == '[' ? host.substr(1, host.size() - 2) : host);
        return literal;
    }
    if (host.empty()) {
        return Failure(CURLE_COULDNT_RESOLVE_HOST, host, "empty host name");
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    const int count = ServerCount(servers);
    if (count == 0) {
        return Failure(CURLE_BAD_FUNCTION_ARGUMENT, host, "bad DNS server list: " + servers);
    }
    const long tryMs = std::clamp(timeoutMs / (3L * count), kLookupMinTryMs, kLookupMaxTryMs);
    const int tries = TriesWithin(timeoutMs, tryMs, count);

    // A channel for each family: c-ares 1.18 sends a channel's queries to one server through
    // one UDP socket, where the ICMP error one query draws can be taken by the next one's send
    // and lost, leaving an unreachable server to time out. The lookups outlive the channels,
    // whose destruction still calls their callbacks.
    Lookup lookups[2];
    lookups[1].family = AF_INET6;
    AresChannel channels[2];
    for (int i = 0; i < 2; ++i) {
        int status = ARES_SUCCESS;
        channels[i] = MakeChannel(static_cast<int>(tryMs), tries, &status);
        if (!channels[i]) {
            return Failure(status == ARES_ENOMEM ? CURLE_OUT_OF_MEMORY : CURLE_COULDNT_RESOLVE_HOST,
                           host, ares_strerror(status));
        }
        status = ares_set_servers_ports_csv(channels[i].get(), servers.c_str());
        if (status != ARES_SUCCESS) {
            return Failure(status == ARES_ENOMEM ? CURLE_OUT_OF_MEMORY
                                                 : CURLE_BAD_FUNCTION_ARGUMENT,
                           host, "bad DNS server list: " + servers);
        }
    }
    const MultiHandle waiter(curl_multi_init());
    if (!waiter) {
        return Failure(CURLE_OUT_OF_MEMORY, host, "out of memory");
    }
    const WaitingIn waiting(running, waiter.get());
    ares_query(channels[0].get(), host.c_str(), ns_c_in, ns_t_a, OnAnswer, &lookups[0]);
    ares_query(channels[1].get(), host.c_str(), ns_c_in, ns_t_aaaa, OnAnswer, &lookups[1]);
    const Outcome outcome = RunUntil(channels, lookups, deadline, waiter.get(), running);
    if (outcome != Outcome::Done) {
        for (const AresChannel& channel : channels) {
            ares_cancel(channel.get()); // the callbacks still pending run with ARES_ECANCELLED
        }
    }
    if (outcome == Outcome::Cancelled) {
        ResolvedAddresses cancelled;
        cancelled.code = CURLE_ABORTED_BY_CALLBACK;
        cancelled.error = kCancelledText;
        return cancelled;
    }
    Lookup& a = lookups[0];
    Lookup& aaaa = lookups[1];
    if (a.status == ARES_ENOMEM || aaaa.status == ARES_ENOMEM) {
        return Failure(CURLE_OUT_OF_MEMORY, host, "out of memory");
    }
    ResolvedAddresses result;
    result.addresses = std::move(a.addresses);
    result.addresses.insert(result.addresses.end(), aaaa.addresses.begin(), aaaa.addresses.end());
    if (!result.addresses.empty()) {
        return result;
    }
    const int explaining = Explaining(a, aaaa);
    ResolvedAddresses failed =
        Failure(CURLE_COULDNT_RESOLVE_HOST, host, Reason(explaining, servers, timeoutMs));
    // c-ares gives up on its own once its tries, sized to fill the time-out, are spent.
    failed.timedOut = outcome == Outcome::Deadline || explaining == ARES_ETIMEOUT ||
                      explaining == ARES_ECANCELLED;
    return failed;
}

} // namespace dataaccess
