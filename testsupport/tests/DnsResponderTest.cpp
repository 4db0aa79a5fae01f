// The DNS responder against real datagrams over loopback: queries composed by c-ares (as the
// library's resolver sends them) or by hand where they must be malformed, answers read with
// c-ares's parsers and byte by byte.
#include "testsupport/DnsResponder.h"
#include "testsupport/Sockets.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::DnsMode;
using testsupport::DnsName;
using testsupport::DnsOptions;
using testsupport::DnsResponder;
using testsupport::UniqueFd;
using Bytes = std::vector<std::uint8_t>;

// Response codes here are four bits, 0 to 15, so -1 cannot be mistaken for one.
constexpr int kNoReply = -1;
constexpr std::uint32_t kTtl = 7;

DnsOptions Names() {
    DnsOptions options;
    options.ttl = kTtl;
    // The addresses of both.example alternate between IPv4 and IPv6, so the tests can see that an
    // answer picks out one type and keeps the configured order within it.
    options.names = {
        {"v4.example", {"192.0.2.1"}},
        {"v6.example", {"2001:db8::1"}},
        {"both.example",
         {"192.0.2.10", "2001:db8::10", "192.0.2.11", "2001:db8::11", "192.0.2.12"}},
    };
    return options;
}

// A query as c-ares composes it; ednsSize > 0 adds an OPT record.
Bytes Query(const std::string& name, int type, std::uint16_t id = 0x1234, bool rd = true,
            int ednsSize = 0) {
    unsigned char* data = nullptr;
    int size = 0;
    if (ares_create_query(name.c_str(), ns_c_in, type, id, rd ? 1 : 0, &data, &size, ednsSize) !=
        ARES_SUCCESS) {
        throw std::runtime_error("ares_create_query failed for " + name);
    }
    // c-ares allocated the query, so it must be freed by c-ares; the owner does that even when
    // copying the bytes throws.
    const std::unique_ptr<void, void (*)(void*)> owner(data, ares_free_string);
    return Bytes(data, data + size);
}

// Sends one datagram from a fresh socket and waits up to waitMs for a reply; empty when none.
Bytes Exchange(std::uint16_t port, const Bytes& query, int waitMs = 2000, bool ipv6 = false) {
    // A late reply to an earlier query goes to that query's socket, so it is not read as the
    // answer to this one.
    UniqueFd fd(socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // sockaddr_storage has room and alignment for either family, while toSize carries the size of
    // the address really used.
    sockaddr_storage to{};
    socklen_t toSize = 0;
    if (ipv6) {
        auto& address = reinterpret_cast<sockaddr_in6&>(to);
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        toSize = sizeof address;
    } else {
        reinterpret_cast<sockaddr_in&>(to) = testsupport::Loopback(port);
        toSize = sizeof(sockaddr_in);
    }
    if (!fd.Valid() || sendto(fd.Get(), query.data(), query.size(), 0,
                              reinterpret_cast<const sockaddr*>(&to), toSize) < 0) {
        throw std::runtime_error("cannot send the query");
    }
    pollfd wait{fd.Get(), POLLIN, 0};
    // A time-out gives an empty vector, which Rcode reports as kNoReply.
    if (poll(&wait, 1, waitMs) != 1) {
        return {};
    }
    // No UDP payload is larger than this, so recv does not cut the reply, and the resize leaves
    // its true length.
    Bytes reply(65535);
    const ssize_t got = recv(fd.Get(), reply.data(), reply.size(), 0);
    reply.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return reply;
}

// DNS sends numbers high byte first, so the bytes 0x12 0x34 read as 0x1234. at() throws on a
// message that is too short, which fails the test instead of reading past the end.
std::uint16_t Field(const Bytes& message, std::size_t at) {
    return static_cast<std::uint16_t>(message.at(at) << 8 | message.at(at + 1));
}

// The code is the low four bits of the fourth header byte. A DNS header has 12 bytes, so anything
// shorter, the empty vector of a time-out included, counts as no reply.
int Rcode(const Bytes& reply) {
    return reply.size() < 12 ? kNoReply : (reply[3] & 0x0F);
}

// The addresses of an answer, read by c-ares as the resolver reads them.
std::vector<std::string> Addresses(const Bytes& reply, int type) {
    hostent* parsed = nullptr;
    const int family = type == ns_t_a ? AF_INET : AF_INET6;
    const int length = static_cast<int>(reply.size());
    const int status = type == ns_t_a
                           ? ares_parse_a_reply(reply.data(), length, &parsed, nullptr, nullptr)
                           : ares_parse_aaaa_reply(reply.data(), length, &parsed, nullptr, nullptr);
    const std::unique_ptr<hostent, void (*)(hostent*)> host(parsed, ares_free_hostent);
    std::vector<std::string> addresses;
    // An answer without records of this type and a reply that cannot be parsed both give an empty
    // list, so a test that must tell them apart checks Rcode as well.
    if (status != ARES_SUCCESS || !host) {
        return addresses;
    }
    for (char** address = host->h_addr_list; *address != nullptr; ++address) {
        char text[INET6_ADDRSTRLEN];
        // inet_ntop writes IPv6 addresses in compressed form, so the expected texts must be
        // written as "2001:db8::1" and not in full.
        addresses.emplace_back(inet_ntop(family, *address, text, sizeof text));
    }
    return addresses;
}

// The table keeps two kinds of empty answer apart: a configured name without records of the type
// asked gives NOERROR, an unknown name gives NXDOMAIN. The parent "example" and the child
// "x.v4.example" count as unknown, so only whole names match, while letter case and a trailing dot
// make no difference.
TEST(DnsResponderTest, AnswersTheConfiguredNamesByType) {
    struct Case {
        std::string name;
        int type;
        int rcode;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"v4.example", ns_t_a, ns_r_noerror, {"192.0.2.1"}},
        {"v4.example", ns_t_aaaa, ns_r_noerror, {}},
        {"v6.example", ns_t_aaaa, ns_r_noerror, {"2001:db8::1"}},
        {"v6.example", ns_t_a, ns_r_noerror, {}},
        {"both.example", ns_t_a, ns_r_noerror, {"192.0.2.10", "192.0.2.11", "192.0.2.12"}},
        {"both.example", ns_t_aaaa, ns_r_noerror, {"2001:db8::10", "2001:db8::11"}},
        {"BOTH.Example.", ns_t_a, ns_r_noerror, {"192.0.2.10", "192.0.2.11", "192.0.2.12"}},
        {"both.example", ns_t_mx, ns_r_noerror, {}},
        {"unknown.example", ns_t_a, ns_r_nxdomain, {}},
        {"example", ns_t_aaaa, ns_r_nxdomain, {}},
        {"x.v4.example", ns_t_a, ns_r_nxdomain, {}},
    };
    const DnsResponder dns(Names());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " type " + std::to_string(c.type));
        const Bytes reply = Exchange(dns.Port(), Query(c.name, c.type));
        // Stops here on a mismatch, because Field would throw on a reply without a full header.
        ASSERT_EQ(Rcode(reply), c.rcode);
        EXPECT_EQ(Field(reply, 6), c.addresses.size()); // ANCOUNT
        // Addresses parses only A and AAAA, so the MX case is judged by its code and count alone.
        if (c.type == ns_t_a || c.type == ns_t_aaaa) {
            EXPECT_EQ(Addresses(reply, c.type), c.addresses);
        }
    }
}

TEST(DnsResponderTest, CopiesIdAndRecursionDesiredEchoesTheQuestionAndPointsBackToIt) {
    const DnsResponder dns(Names());
    // Both values are tried because a responder with the bit fixed would pass with one of them.
    for (const bool rd : {true, false}) {
        SCOPED_TRACE(rd ? "RD set" : "RD clear");
        const Bytes query = Query("BoTh.ExAmple", ns_t_a, 0xBEEF, rd);
        const Bytes reply = Exchange(dns.Port(), query);
        // The iterators formed below reach query.size() bytes into the reply, so a shorter reply
        // must stop the test here.
        ASSERT_GE(reply.size(), query.size());
        EXPECT_EQ(Field(reply, 0), 0xBEEF);
        const std::uint8_t flags = reply[2];
        EXPECT_EQ(flags & 0x80, 0x80);      // QR: a response
        EXPECT_EQ(flags & 0x78, 0);         // opcode QUERY
        EXPECT_EQ(flags & 0x04, 0x04);      // AA
        EXPECT_EQ(flags & 0x02, 0);         // not truncated
        EXPECT_EQ((flags & 0x01) != 0, rd); // RD copied
        // The whole byte is compared: the top bit is RA, and the zero in the low four bits is
        // NOERROR.
        EXPECT_EQ(reply[3], 0x80);          // RA, NOERROR
        EXPECT_EQ(Field(reply, 4), 1);      // QDCOUNT
        EXPECT_EQ(Field(reply, 6), 3);      // ANCOUNT
        EXPECT_EQ(Field(reply, 8), 0);      // NSCOUNT
        EXPECT_EQ(Field(reply, 10), 0);     // ARCOUNT
        // The question, byte for byte (letter case included), right after the header.
        EXPECT_EQ(Bytes(reply.begin() + 12, reply.begin() + static_cast<long>(query.size())),
                  Bytes(query.begin() + 12, query.end()));
        // Each answer: a pointer to the question's name, A, IN, the TTL, 4 bytes of address.
        std::size_t at = query.size();
        // This query is only a header and a question, so the first answer starts at query.size().
        // Each record takes 2 + 2 + 2 + 4 + 2 + 4 = 16 bytes, so the three of them add 48.
        for (const std::uint8_t last : {10, 11, 12}) {
            // The two top bits mark a compression pointer; the rest, 0x00C or 12, is the offset of
            // the question's name just after the header.
            EXPECT_EQ(Field(reply, at), 0xC00C);
            EXPECT_EQ(Field(reply, at + 2), ns_t_a);
            EXPECT_EQ(Field(reply, at + 4), ns_c_in);
            // The TTL has 32 bits and is joined from two 16-bit halves; for 7 they are 0 and 7.
            EXPECT_EQ(static_cast<std::uint32_t>(Field(reply, at + 6)) << 16 | Field(reply, at + 8),
                      kTtl);
            EXPECT_EQ(Field(reply, at + 10), 4);
            EXPECT_EQ(Bytes(reply.begin() + static_cast<long>(at) + 12,
                            reply.begin() + static_cast<long>(at) + 16),
                      (Bytes{192, 0, 2, last}));
            at += 16;
        }
        // Ending exactly at the reply's size shows that nothing follows the last answer.
        EXPECT_EQ(at, reply.size());
    }
}

TEST(DnsResponderTest, IgnoresEdnsInTheQueryAndAnswersWithoutIt) {
    const DnsResponder dns(Names());
    const Bytes query = Query("both.example", ns_t_aaaa, 0x0101, true, 1232);
    ASSERT_EQ(Field(query, 10), 1); // the query carries an OPT record
    const Bytes reply = Exchange(dns.Port(), query);
    ASSERT_EQ(Rcode(reply), ns_r_noerror);
    EXPECT_EQ(Field(reply, 0), 0x0101);
    EXPECT_EQ(Field(reply, 10), 0); // no OPT in the answer
    // An answer without EDNS has to keep to the 512 bytes of plain DNS over UDP, even though the
    // query offered 1232.
    EXPECT_LE(reply.size(), 512u);
    EXPECT_EQ(Addresses(reply, ns_t_aaaa),
              (std::vector<std::string>{"2001:db8::10", "2001:db8::11"}));
}

// The byte 0x01 sets RD and leaves QR clear, which makes this a query. Only the low byte of
// qdcount is written, so it must stay below 256; the other three counts are zero.
Bytes Header(std::uint16_t id, std::uint16_t qdcount) {
    return {static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id & 0xFF),
            0x01,
            0x00,
            0,
            static_cast<std::uint8_t>(qdcount),
            0,
            0,
            0,
            0,
            0,
            0};
}

// head is taken by value, so appending changes a copy and the callers' pieces can be used again.
Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(DnsResponderTest, MalformedQueriesGetFormerrOrNothingAndTheResponderGoesOn) {
    // Type A and class IN, each the number 1 in two bytes.
    const Bytes typeA = {0, 1, 0, 1};
    // Each label is led by its length, 2 for "v4" and 7 for "example", and a zero ends the name:
    // 12 bytes in all.
    const Bytes name = {2, 'v', '4', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0};
    struct Case {
        const char* what;
        Bytes query;
        int rcode;
    };
    // Offsets count from the start of the message. 0xC0 0x0C points to 12, where the pointer
    // itself stands, so following it without a limit would never end. 0xC0 0x40 points to 64 in a
    // message of 12 + 2 + 4 = 18 bytes. In the compressed question the pointer and typeA fill
    // bytes 12 to 17, so the name begins at 18. In the last case 0x81 has the QR bit set, which
    // marks a response.
    const Case cases[] = {
        {"pointer to itself", Concat(Header(0x4242, 1), Concat({0xC0, 0x0C}, typeA)), ns_r_formerr},
        {"pointer past the end", Concat(Header(0x4242, 1), Concat({0xC0, 0x40}, typeA)),
         ns_r_formerr},
        {"question cut short", Concat(Header(0x4242, 1), {2, 'v', '4', 7, 'e', 'x'}), ns_r_formerr},
        {"no question", Header(0x4242, 0), ns_r_formerr},
        {"two questions",
         Concat(Header(0x4242, 2), Concat(Concat(name, typeA), Concat(name, typeA))), ns_r_formerr},
        // A forward pointer to the name after the question's type and class: odd, but readable.
        {"compressed question", Concat(Header(0x4242, 1), Concat(Concat({0xC0, 18}, typeA), name)),
         ns_r_noerror},
        {"shorter than a header", {0x42, 0x42, 0x01, 0x00, 0x00}, kNoReply},
        {"a response, not a query",
         Concat({0x42, 0x42, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0}, Concat(name, typeA)), kNoReply},
    };
    const DnsResponder dns(Names());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Silence can only be shown by waiting the whole time, so those cases wait 300 ms. The
        // 2000 ms for the others is an upper limit, since Exchange returns as soon as a reply
        // arrives.
        const Bytes reply = Exchange(dns.Port(), c.query, c.rcode == kNoReply ? 300 : 2000);
        ASSERT_EQ(Rcode(reply), c.rcode);
        if (c.rcode != kNoReply) {
            EXPECT_EQ(Field(reply, 0), 0x4242);
            EXPECT_EQ(reply[2] & 0x81, 0x81); // QR, RD copied
        }
        if (c.rcode == ns_r_noerror) {
            EXPECT_EQ(Addresses(reply, ns_t_a), (std::vector<std::string>{"192.0.2.1"}));
        }
        // A good query after each case shows that the responder still serves.
        EXPECT_EQ(Addresses(Exchange(dns.Port(), Query("v4.example", ns_t_a)), ns_t_a),
                  (std::vector<std::string>{"192.0.2.1"}));
    }
}

TEST(DnsResponderTest, ModesSwitchAtRunTime) {
    DnsResponder dns(Names());
    EXPECT_EQ(dns.Mode(), DnsMode::Answer);
    // The same bytes are sent in each mode, so a different outcome can only come from the mode.
    const Bytes query = Query("v4.example", ns_t_a);

    dns.SetMode(DnsMode::Silent);
    EXPECT_EQ(dns.Mode(), DnsMode::Silent);
    EXPECT_TRUE(Exchange(dns.Port(), query, 300).empty());
    EXPECT_EQ(dns.QueryCount("v4.example"), 1u); // dropped, but counted

    dns.SetMode(DnsMode::NxDomainAll);
    // v4.example is configured, so NXDOMAIN for it shows that the mode overrides the names.
    EXPECT_EQ(Rcode(Exchange(dns.Port(), query)), ns_r_nxdomain);

    dns.SetMode(DnsMode::Answer);
    EXPECT_EQ(Addresses(Exchange(dns.Port(), query), ns_t_a),
              (std::vector<std::string>{"192.0.2.1"}));
}

TEST(DnsResponderTest, ModeChangesWhileClientsQueryAnswerEachQueryInOneModeOrTheOther) {
    DnsResponder dns(Names());
    dns.SetMode(DnsMode::NxDomainAll);
    std::vector<std::thread> clients;
    // Sized before the threads start, and each thread appends only to its own inner vector, so no
    // lock is needed; the results are read after the joins.
    std::vector<std::vector<int>> rcodes(4);
    for (std::size_t t = 0; t < rcodes.size(); ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        clients.emplace_back([&dns, &rcodes, t] {
            for (int i = 0; i < 50; ++i) {
                rcodes[t].push_back(Rcode(Exchange(dns.Port(), Query("v4.example", ns_t_a))));
            }
        });
    }
    // Nothing fixes how these switches fall among the queries, so the checks below accept either
    // code. A lost reply shows up as kNoReply and fails.
    for (int i = 0; i < 50; ++i) {
        dns.SetMode(i % 2 == 0 ? DnsMode::Answer : DnsMode::NxDomainAll);
        std::this_thread::yield();
    }
    for (std::thread& client : clients) {
        client.join();
    }
    for (const std::vector<int>& codes : rcodes) {
        for (const int rcode : codes) {
            EXPECT_TRUE(rcode == ns_r_noerror || rcode == ns_r_nxdomain) << rcode;
        }
    }
    // Four threads with 50 queries each: every query is counted once, whatever the mode was.
    EXPECT_EQ(dns.QueryCount(), 200u);
}

TEST(DnsResponderTest, CountsQueriesInAllAndPerNameUntilCleared) {
    DnsResponder dns(Names());
    const std::vector<Bytes> queries = {
        Query("v4.example", ns_t_a), Query("V4.EXAMPLE.", ns_t_aaaa),
        Query("v6.example", ns_t_a), Query("nobody.example", ns_t_a),
        Bytes{0x00, 0x01, 0x02}, // counted in all, not per name
    };
    for (const Bytes& query : queries) {
        // The three-byte datagram gets no reply, so it waits only briefly. Waiting for each
        // exchange also gives the responder time to count a query before the totals are read.
        Exchange(dns.Port(), query, query.size() < 12 ? 300 : 2000);
    }
    EXPECT_EQ(dns.QueryCount(), 5u);
    // The A and the AAAA query share one count, and so do the two spellings of the name.
    EXPECT_EQ(dns.QueryCount("v4.example"), 2u);
    EXPECT_EQ(dns.QueryCount("V4.Example."), 2u);
    EXPECT_EQ(dns.QueryCount("v6.example"), 1u);
    // Names that are not configured are counted as well.
    EXPECT_EQ(dns.QueryCount("nobody.example"), 1u);
    EXPECT_EQ(dns.QueryCount("both.example"), 0u);

    dns.ClearCounts();
    EXPECT_EQ(dns.QueryCount(), 0u);
    EXPECT_EQ(dns.QueryCount("v4.example"), 0u);
    // Counting starts again from zero after the clear, both in all and per name.
    Exchange(dns.Port(), queries[0]);
    EXPECT_EQ(dns.QueryCount(), 1u);
    EXPECT_EQ(dns.QueryCount("v4.example"), 1u);
}

TEST(DnsResponderTest, ListsItsServersAndAnswersOnIpv6WhenAsked) {
    const DnsResponder v4Only(Names());
    EXPECT_EQ(v4Only.ServerList(), "127.0.0.1:" + std::to_string(v4Only.Port()));
    // Asking for the IPv6 list without the ipv6 option is an error, not an empty string.
    EXPECT_THROW(v4Only.Ipv6ServerList(), std::logic_error);

    DnsOptions options = Names();
    options.ipv6 = true;
    const DnsResponder both(options);
    // The brackets keep the colons of the address apart from the one before the port. Both
    // families use the same port number.
    EXPECT_EQ(both.Ipv6ServerList(), "[::1]:" + std::to_string(both.Port()));
    const Bytes query = Query("v6.example", ns_t_aaaa);
    for (const bool ipv6 : {false, true}) {
        EXPECT_EQ(Addresses(Exchange(both.Port(), query, 2000, ipv6), ns_t_aaaa),
                  (std::vector<std::string>{"2001:db8::1"}));
    }
    // The two queries came over different families but go into one count.
    EXPECT_EQ(both.QueryCount("v6.example"), 2u);
}

TEST(DnsResponderTest, RefusesNamesAndAddressesItCannotServe) {
    // The round brackets choose the constructor that repeats a value, which gives one address more
    // than the limit.
    const std::vector<std::string> seventeen(DnsResponder::kMaxAddressesPerType + 1, "192.0.2.1");
    // In order: an octet above 255, a host name in place of an address, an empty name, and too
    // many addresses of one type.
    const std::vector<DnsName> cases[] = {
        {{"cam.example", {"192.0.2.300"}}},
        {{"cam.example", {"cam.example"}}},
        {{"", {"192.0.2.1"}}},
        {{"cam.example", seventeen}},
    };
    for (const std::vector<DnsName>& names : cases) {
        DnsOptions options;
        options.names = names;
        // The refusal comes from the constructor, so a bad configuration fails before any query is
        // sent.
        EXPECT_THROW(DnsResponder{options}, std::invalid_argument);
    }
}

} // namespace
