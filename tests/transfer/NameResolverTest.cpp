// Name resolution through given DNS servers, against DNS responders on loopback.
#include "net/NameResolver.h"

#include "testsupport/DnsResponder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using dataaccess::IsDnsServerList;
using dataaccess::IsIpLiteral;
using dataaccess::ResolvedAddresses;
using dataaccess::ResolveThroughServers;
using testsupport::DnsMode;
using testsupport::DnsOptions;
using testsupport::DnsResponder;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Far above what any of these lookups needs: a call that waits for it has waited for nothing.
constexpr long kLongTimeoutMs = 20000;
// A quarter of the 20 s limit: a lookup that sits the limit out fails this bound clearly, while a
// slow machine still has seconds to spare.
constexpr auto kPrompt = std::chrono::seconds(5);

// The records that most responders here serve. The addresses come from the ranges reserved for
// documentation, and the tests only compare them, never connect to them. both.example mixes the
// two families so that a reordered result shows, and nodata.example is known but has no address,
// which must be reported differently from a name that is not listed at all.
DnsOptions Names() {
    DnsOptions options;
    options.names = {
        {"v4.example", {"192.0.2.1", "192.0.2.2"}},
        {"v6.example", {"2001:db8::1"}},
        {"both.example", {"2001:db8::10", "192.0.2.10", "2001:db8::11", "192.0.2.11"}},
        {"nodata.example", {}},
    };
    return options;
}

struct Timed {
    ResolvedAddresses result;
    Clock::duration took{};
};

// Measures on the steady clock, so a change of the system time during a test cannot bend the
// result. The duration starts as zero and is filled in once the lookup has returned.
Timed Resolve(const std::string& host, const std::string& servers, long timeoutMs) {
    const auto start = Clock::now();
    Timed timed{ResolveThroughServers(host, servers, timeoutMs), {}};
    timed.took = Clock::now() - start;
    return timed;
}

TEST(NameResolverTest, AsksTheServersForBothFamilies) {
    DnsResponder dns(Names());
    // The tail shared by the failure texts: the reason is opened with a bracket in the table and
    // closed here, as in "(NXDOMAIN from SERVERS)".
    const std::string from = " from " + dns.ServerList() + ")";
    struct Case {
        std::string host;
        CURLcode code;
        Strings addresses;
        std::string error;
    };
    // Besides the order of families, the table checks that capital letters and a final dot do not
    // change the answer: "Both.Example." gives the same four addresses as "both.example".
    const Case cases[] = {
        {"v4.example", CURLE_OK, {"192.0.2.1", "192.0.2.2"}, ""},
        {"v6.example", CURLE_OK, {"2001:db8::1"}, ""},
        // IPv4 first, then IPv6, each in answer order.
        {"both.example",
         CURLE_OK,
         {"192.0.2.10", "192.0.2.11", "2001:db8::10", "2001:db8::11"},
         ""},
        {"Both.Example.",
         CURLE_OK,
         {"192.0.2.10", "192.0.2.11", "2001:db8::10", "2001:db8::11"},
         ""},
        {"unknown.example",
         CURLE_COULDNT_RESOLVE_HOST,
         {},
         "Could not resolve host: unknown.example (NXDOMAIN" + from},
        {"nodata.example",
         CURLE_COULDNT_RESOLVE_HOST,
         {},
         "Could not resolve host: nodata.example (no address records" + from},
        // Neither /etc/hosts nor the system's servers are asked, so localhost is unknown here.
        {"localhost",
         CURLE_COULDNT_RESOLVE_HOST,
         {},
         "Could not resolve host: localhost (NXDOMAIN" + from},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const Timed timed = Resolve(c.host, dns.ServerList(), kLongTimeoutMs);
        EXPECT_EQ(timed.result.code, c.code);
        EXPECT_EQ(timed.result.addresses, c.addresses);
        EXPECT_EQ(timed.result.error, c.error);
        EXPECT_LT(timed.took, kPrompt);        // both answers in, nothing waited for
        EXPECT_EQ(dns.QueryCount(c.host), 2u); // one A and one AAAA query
        // Starts the next case from zero, so that the expected 2 holds whatever the earlier cases
        // asked.
        dns.ClearCounts();
    }
}

// A literal needs no server. Brackets, as a URL puts them around an IPv6 address, are taken off:
// "[2001:db8::5]" comes back as "2001:db8::5".
TEST(NameResolverTest, IpLiteralsAreReturnedWithoutAsking) {
    const DnsResponder dns(Names());
    const std::pair<std::string, std::string> cases[] = {
        {"192.0.2.5", "192.0.2.5"},
        {"::1", "::1"},
        {"[2001:db8::5]", "2001:db8::5"},
    };
    for (const auto& [host, address] : cases) {
        const ResolvedAddresses result = ResolveThroughServers(host, dns.ServerList(), 1000);
        EXPECT_EQ(result.code, CURLE_OK) << host;
        EXPECT_EQ(result.addresses, Strings{address}) << host;
    }
    // One check after the loop is enough, since a query for any of the three would leave the total
    // above zero.
    EXPECT_EQ(dns.QueryCount(), 0u);
}

TEST(NameResolverTest, SilentAndNxdomainModes) {
    DnsResponder dns(Names());
    // v4.example is in the responder's list, so the failure can come only from the mode. The limit
    // is 1000 ms here, because this lookup has to run into it.
    dns.SetMode(DnsMode::Silent);
    const Timed silent = Resolve("v4.example", dns.ServerList(), 1000);
    EXPECT_EQ(silent.result.code, CURLE_COULDNT_RESOLVE_HOST);
    EXPECT_TRUE(silent.result.addresses.empty());
    EXPECT_EQ(silent.result.error, "Could not resolve host: v4.example (no answer from " +
                                       dns.ServerList() + " within 1000 ms)");
    EXPECT_LT(silent.took, kPrompt);
    // Two families times two tries gives 4. It is a lower bound because the number of further
    // tries within the second is left open.
    EXPECT_GE(dns.QueryCount("v4.example"), 4u); // both queries, each tried again

    // The same responder now denies a name it has records for. A denial is an answer, so the error
    // names NXDOMAIN and no time limit.
    dns.SetMode(DnsMode::NxDomainAll);
    const ResolvedAddresses nx = ResolveThroughServers("v4.example", dns.ServerList(), 1000);
    EXPECT_EQ(nx.code, CURLE_COULDNT_RESOLVE_HOST);
    EXPECT_EQ(nx.error,
              "Could not resolve host: v4.example (NXDOMAIN from " + dns.ServerList() + ")");
}

// On loopback, a datagram to a port nobody listens on is refused at once. The resolver has to take
// that as the end for this server: waiting for an answer would last 20 s and break the 5 s bound.
TEST(NameResolverTest, AnUnreachableServerFailsWithoutWaitingForTheTimeout) {
    const std::string servers = "127.0.0.1:" + std::to_string(testsupport::UnusedUdpPort());
    const Timed timed = Resolve("v4.example", servers, kLongTimeoutMs);
    EXPECT_EQ(timed.result.code, CURLE_COULDNT_RESOLVE_HOST);
    EXPECT_EQ(timed.result.error,
              "Could not resolve host: v4.example (" + servers + " unreachable)");
    EXPECT_LT(timed.took, kPrompt);
}

TEST(NameResolverTest, TheNextServerAnswersWhenTheFirstCannot) {
    const DnsResponder good(Names());
    DnsResponder silent(Names());
    silent.SetMode(DnsMode::Silent);
    const std::string unreachable = "127.0.0.1:" + std::to_string(testsupport::UnusedUdpPort());
    // The two ways a first server can fail differ: the silent one costs waiting time, the
    // unreachable one fails at once. The 3000 ms must cover that wait and the answer of the second
    // server.
    for (const std::string& first : {silent.ServerList(), unreachable}) {
        SCOPED_TRACE(first);
        const ResolvedAddresses result =
            ResolveThroughServers("v4.example", first + "," + good.ServerList(), 3000);
        EXPECT_EQ(result.code, CURLE_OK) << result.error;
        EXPECT_EQ(result.addresses, (Strings{"192.0.2.1", "192.0.2.2"}));
    }
    // Counts from the first pass only, as the second does not list this server. Without the check,
    // the test would also pass if the good server were asked first and the order of the list
    // ignored.
    EXPECT_GE(silent.QueryCount("v4.example"), 2u); // it was asked first
}

TEST(NameResolverTest, AsksAnIpv6Server) {
    DnsOptions options = Names();
    // Set before the responder is built, since it gets its options through the constructor.
    options.ipv6 = true;
    const DnsResponder dns(options);
    const ResolvedAddresses result =
        ResolveThroughServers("both.example", dns.Ipv6ServerList(), kLongTimeoutMs);
    EXPECT_EQ(result.code, CURLE_OK) << result.error;
    EXPECT_EQ(result.addresses,
              (Strings{"192.0.2.10", "192.0.2.11", "2001:db8::10", "2001:db8::11"}));
}

TEST(NameResolverTest, RefusesWhatItCannotAsk) {
    const DnsResponder dns(Names());
    // A server must be given by address. A host name in the list is refused as a bad argument, a
    // different code from a failed lookup, although v4.example itself could be resolved.
    const ResolvedAddresses badList = ResolveThroughServers("v4.example", "dns.example", 1000);
    EXPECT_EQ(badList.code, CURLE_BAD_FUNCTION_ARGUMENT);
    EXPECT_EQ(badList.error,
              "Could not resolve host: v4.example (bad DNS server list: dns.example)");
    const ResolvedAddresses empty = ResolveThroughServers("", dns.ServerList(), 1000);
    EXPECT_EQ(empty.code, CURLE_COULDNT_RESOLVE_HOST);
    EXPECT_TRUE(empty.addresses.empty());
    // A DNS label holds at most 63 characters, so one of 64 cannot be put into a query.
    const ResolvedAddresses badName =
        ResolveThroughServers(std::string(64, 'a') + ".example", dns.ServerList(), 1000);
    EXPECT_EQ(badName.code, CURLE_COULDNT_RESOLVE_HOST);
    // Covers the empty and the overlong name: both are turned down before anything is sent.
    EXPECT_EQ(dns.QueryCount(), 0u);
}

TEST(NameResolverTest, ConcurrentCallsEachGetTheirOwnServersAnswers) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 20;
    std::vector<std::unique_ptr<DnsResponder>> responders;
    for (int t = 0; t < kThreads; ++t) {
        DnsOptions options;
        options.names = {{"cam.example", {"192.0.2." + std::to_string(t + 1)}}};
        responders.push_back(std::make_unique<DnsResponder>(options));
    }
    // Sized before the threads start, and each thread appends only to its own inner vector, so no
    // lock is needed. The results are read after the joins.
    std::vector<std::vector<ResolvedAddresses>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                results[t].push_back(ResolveThroughServers(
                    "cam.example", responders[t]->ServerList(), kLongTimeoutMs));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(results[t].size(), static_cast<std::size_t>(kCalls));
        for (const ResolvedAddresses& result : results[t]) {
            EXPECT_EQ(result.code, CURLE_OK) << result.error;
            EXPECT_EQ(result.addresses, Strings{"192.0.2." + std::to_string(t + 1)});
        }
        // 2 queries times 20 calls gives exactly 40: fewer would mean that an answer was reused,
        // more that a query was repeated.
        EXPECT_EQ(responders[t]->QueryCount("cam.example"), 2u * kCalls);
    }
}

// What c-ares 1.18 takes as a server list, with ports that fit in 16 bits.
TEST(NameResolverTest, ServerListsAsCaresReadsThem) {
    // Ports run from 1 to 65535, and an empty entry is refused except for the one after a single
    // final comma. Blanks, semicolons and text after the port are refused too. Where a trailing
    // remark says what c-ares would do instead, the check is deliberately stricter than c-ares.
    const std::pair<const char*, bool> cases[] = {
        {"1.2.3.4", true},
        {"1.2.3.4:53,5.6.7.8", true},
        {"127.0.0.1:5353", true},
        {"[::1]:53", true},
        {"::1", true},
        {"2001:db8::1,[2001:db8::2]:5353,192.0.2.1:53", true},
        {"1.2.3.4:65535", true},
        {"1.2.3.4,", true}, // c-ares takes one final comma
        {"", false},
        {"foo", false},
        {"dns.example:53", false},
        {"1.2.3.4:", false},
        {":53", false},
        {"1.2.3.4,,", false},
        {",1.2.3.4", false},
        {",", false},
        {"300.1.1.1", false},
        {"1.2.3", false},  // c-ares: 1.2.3.0
        {"[::1]", false},  // brackets only with a port
        {"[::1]:", false}, // c-ares: port 53
        {"1.2.3.4:0", false},
        {"[1.2.3.4]:53", false},
        {"1.2.3.4:53x", false},
        {"1.2.3.4:65536", false}, // c-ares would wrap it to 0, port 53
        {"1.2.3.4:99999", false},
        {" 1.2.3.4", false},
        {"1.2.3.4;5.6.7.8", false},
    };
    for (const auto& [servers, valid] : cases) {
        // The quotes make the empty list and the one with a leading blank readable in a failure
        // message.
        EXPECT_EQ(IsDnsServerList(servers), valid) << '"' << servers << '"';
    }
}

TEST(NameResolverTest, IpLiterals) {
    // IPv4 needs all four parts, so the short forms "127.1" and "1.2.3" are not literals. Brackets
    // must come as a pair and only around IPv6, and an address with a zone, such as "fe80::1%lo",
    // does not count.
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},
        {"192.0.2.255", true},
        {"::1", true},
        {"[::1]", true},
        {"2001:db8::1", true},
        {"[2001:db8::1]", true},
        {"::ffff:192.0.2.1", true},
        {"", false},
        {"localhost", false},
        {"cam.example", false},
        {"[127.0.0.1]", false},
        {"1.2.3", false},
        {"127.1", false},
        {"300.1.1.1", false},
        {"[::1", false},
        {"::1]", false},
        {"[]", false},
        {"127.0.0.1:80", false},
        {"fe80::1%lo", false},
    };
    for (const auto& [host, literal] : cases) {
        EXPECT_EQ(IsIpLiteral(host), literal) << '"' << host << '"';
    }
}

} // namespace
