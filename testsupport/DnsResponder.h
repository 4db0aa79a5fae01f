// A small authoritative DNS responder inside the test process: UDP on an ephemeral port of
// 127.0.0.1 (and of ::1 when asked), answering A and AAAA queries for the names it is given, on
// its own thread. Queries are parsed and answers built with ldns, so names in answers point back
// to the question (compression) and malformed queries get FORMERR instead of a guess.
//
// Answers: a configured name gets its A or AAAA records (authoritative, recursion available,
// the query's RD and ID copied, the question echoed as sent); a configured name asked for a
// type it has no record of gets NOERROR without answers (NODATA); any other name gets NXDOMAIN.
// EDNS records in a query are ignored: answers carry none and stay within 512 bytes.
#ifndef DATAACCESS_TESTSUPPORT_DNSRESPONDER_H
#define DATAACCESS_TESTSUPPORT_DNSRESPONDER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// One name and its addresses: IPv4 and IPv6 text, mixed; each type is answered in the order
// given.
struct DnsName {
    std::string name; // e.g. "cam.example"; matched case-insensitively, a final dot ignored
    std::vector<std::string> addresses; // e.g. "192.0.2.7", "2001:db8::7"
};

enum class DnsMode {
    Answer,      // answer from the configured names, NXDOMAIN for the others
    Silent,      // drop every query: the client sees a server that never answers
    NxDomainAll, // NXDOMAIN for every name, configured or not
};

struct DnsOptions {
    std::vector<DnsName> names;
    std::uint32_t ttl = 5;
    bool ipv6 = false; // also listen on ::1, on the same port as on 127.0.0.1
    int delayMs = 0;   // each answer leaves this long after its query arrived (a slow server)
};

class DnsResponder {
public:
    // At most this many addresses of one type per name, so that every answer fits in 512 bytes.
    static constexpr std::size_t kMaxAddressesPerType = 16;

    // Listening once constructed. Throws std::invalid_argument for an address that is neither
    // IPv4 nor IPv6 text, an empty name or too many addresses; std::runtime_error when it
    // cannot listen.
    explicit DnsResponder(DnsOptions options = {});
    // Stops the thread and joins it.
    ~DnsResponder();
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;

    std::uint16_t Port() const;
    // "127.0.0.1:<port>", as a list of DNS servers takes it.
    std::string ServerList() const;
    // "[::1]:<port>"; throws std::logic_error when the responder was not asked to listen on ::1.
    std::string Ipv6ServerList() const;

    // Thread-safe; takes effect from the next query on.
    void SetMode(DnsMode mode);
    DnsMode Mode() const;

    // Datagrams received since the start or the last ClearCounts, malformed ones and those
    // dropped in silent mode included. Thread-safe.
    std::size_t QueryCount() const;
    // Well-formed queries for that name (any type, compared case-insensitively, a final dot
    // ignored) in the same span. Thread-safe.
    std::size_t QueryCount(const std::string& name) const;
    void ClearCounts();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A UDP port of 127.0.0.1 where nothing listens (an ephemeral port bound and closed again): a
// DNS server there is unreachable, and queries to it get ICMP port unreachable.
std::uint16_t UnusedUdpPort();

} // namespace testsupport

#endif
