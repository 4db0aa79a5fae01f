/*
 * Answers DNS queries over loopback UDP from a fixed table, with one background thread doing the
 * network work. The constructor validates the names, binds the sockets and starts the thread,
 * which polls a stop pipe and the sockets. A datagram read there becomes reply bytes or nothing,
 * and a reply leaves at once or waits in a queue until its delay is over. Callers share the mode
 * with the thread through an atomic and the counters through a mutex; the table, port and sockets
 * are settled before the thread starts and are read without a lock.
 */
#include "testsupport/DnsResponder.h"

#include "testsupport/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ldns/ldns.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

struct PacketDeleter {
    void operator()(ldns_pkt* packet) const noexcept { ldns_pkt_free(packet); }
};
struct RecordDeleter {
    void operator()(ldns_rr* record) const noexcept { ldns_rr_free(record); }
};
struct LdnsFreeDeleter {
    void operator()(void* memory) const noexcept { std::free(memory); }
};
using Packet = std::unique_ptr<ldns_pkt, PacketDeleter>;
using Record = std::unique_ptr<ldns_rr, RecordDeleter>;
using Wire = std::unique_ptr<std::uint8_t, LdnsFreeDeleter>;
using Text = std::unique_ptr<char, LdnsFreeDeleter>;

using Bytes = std::vector<std::uint8_t>;

// Length of the fixed DNS header; Respond checks for it before raw header bytes are read.
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxDatagram = 65535;

// Lower-case ASCII without a final dot: the form names are compared and counted in.
std::string Canonical(std::string name) {
    // "Cam.Example." becomes "cam.example". The table, the counters and the lookups use this form,
    // so a key built any other way would not be found.
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return name;
}

struct Addresses {
    std::vector<std::string> v4;
    std::vector<std::string> v6;
};

std::map<std::string, Addresses> NameTable(const std::vector<DnsName>& names) {
    std::map<std::string, Addresses> table;
    for (const DnsName& entry : names) {
        const std::string name = Canonical(entry.name);
        if (name.empty()) {
            throw std::invalid_argument("DnsResponder: empty name");
        }
        // A name listed twice, also in different case, shares one entry: its addresses are
        // appended and the limit below applies to the sum.
        Addresses& addresses = table[name];
        for (const std::string& text : entry.addresses) {
            // Large enough for both families. inet_pton serves only as the check; the text itself
            // is kept, because AddressRecord lets ldns parse it again.
            in6_addr binary{};
            if (inet_pton(AF_INET, text.c_str(), &binary) == 1) {
                addresses.v4.push_back(text);
            } else if (inet_pton(AF_INET6, text.c_str(), &binary) == 1) {
                addresses.v6.push_back(text);
            } else {
                throw std::invalid_argument("DnsResponder: not an address: " + text);
            }
        }
        // With compressed owner names an AAAA record takes 28 bytes, so 16 of them for
        // "cam.example" make 12 (header) + 17 (question) + 448 = 477 bytes, within 512.
        if (addresses.v4.size() > DnsResponder::kMaxAddressesPerType ||
            addresses.v6.size() > DnsResponder::kMaxAddressesPerType) {
            throw std::invalid_argument("DnsResponder: too many addresses for " + name);
        }
    }
    return table;
}

// An answer record for the question's owner name, so that ldns writes it as a pointer to the
// question.
Record AddressRecord(const ldns_rdf* owner, ldns_rr_type type, std::uint32_t ttl,
                     const std::string& address) {
    ldns_rdf* data = ldns_rdf_new_frm_str(
        type == LDNS_RR_TYPE_A ? LDNS_RDF_TYPE_A : LDNS_RDF_TYPE_AAAA, address.c_str());
    Record record(ldns_rr_new());
    if (data == nullptr || !record) {
        ldns_rdf_deep_free(data);
        throw std::bad_alloc();
    }
    // The record frees its owner name, so it gets a copy; the original belongs to the query
    // packet.
    ldns_rr_set_owner(record.get(), ldns_rdf_clone(owner));
    ldns_rr_set_type(record.get(), type);
    ldns_rr_set_class(record.get(), LDNS_RR_CLASS_IN);
    ldns_rr_set_ttl(record.get(), ttl);
    ldns_rr_push_rdf(record.get(), data);
    return record;
}

void Push(ldns_pkt* packet, ldns_pkt_section section, Record record) {
    if (!record) {
        throw std::bad_alloc();
    }
    // When the push fails, the record still belongs to this function and is freed on return;
    // releasing it any earlier would leak it.
    if (ldns_pkt_push_rr(packet, section, record.get())) {
        record.release(); // the packet owns it now
    }
}

// A reply header: the query's ID, opcode and RD, authoritative, recursion available.
Packet ReplyTo(std::uint16_t id, ldns_pkt_opcode opcode, bool rd, ldns_pkt_rcode rcode) {
    Packet reply(ldns_pkt_new());
    if (!reply) {
        throw std::bad_alloc();
    }
    ldns_pkt_set_id(reply.get(), id);
    ldns_pkt_set_qr(reply.get(), true);
    ldns_pkt_set_opcode(reply.get(), opcode);
    ldns_pkt_set_aa(reply.get(), true);
    ldns_pkt_set_rd(reply.get(), rd);
    ldns_pkt_set_ra(reply.get(), true);
    ldns_pkt_set_rcode(reply.get(), rcode);
    return reply;
}

Bytes ToWire(const ldns_pkt* packet) {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (ldns_pkt2wire(&data, packet, &size) != LDNS_STATUS_OK) {
        std::free(data);
        throw std::bad_alloc();
    }
    // ldns allocated the buffer with malloc; the wrapper frees it even if copying into the vector
    // throws.
    Wire wire(data);
    return Bytes(data, data + size);
}

// FORMERR for a query ldns cannot read: the header fields it needs come from the raw bytes.
Bytes FormatError(const std::uint8_t* query) {
    // Reads the first three bytes, so the caller must have checked the length. The ID is
    // big-endian: 0x12 0x34 gives 0x1234. Byte 2 holds QR, four opcode bits, AA, TC and RD: 0x01
    // gives opcode 0 with RD set.
    const auto id = static_cast<std::uint16_t>(query[0] << 8 | query[1]);
    const auto opcode = static_cast<ldns_pkt_opcode>((query[2] >> 3) & 0x0F);
    const bool rd = (query[2] & 0x01) != 0;
    return ToWire(ReplyTo(id, opcode, rd, LDNS_RCODE_FORMERR).get());
}

} // namespace

struct DnsResponder::State {
    std::map<std::string, Addresses> names;
    std::uint32_t ttl = 0;
    std::uint16_t port = 0;
    UniqueFd v4;
    UniqueFd v6;
    UniqueFd stopRead;
    UniqueFd stopWrite;
    std::atomic<DnsMode> mode{DnsMode::Answer};
    std::chrono::milliseconds delay{0};
    std::thread thread;

    // Answers held back by the delay, in the order they are due; the serving thread's own.
    struct Held {
        std::chrono::steady_clock::time_point due;
        int fd;
        Bytes reply;
        sockaddr_storage to;
        socklen_t toSize;
    };
    // Stays sorted without sorting: the delay is the same for every answer and the clock is
    // steady, so appending keeps the due times in order.
    std::deque<Held> held;

    mutable std::mutex countMutex;
    std::size_t total = 0;
    std::map<std::string, std::size_t> perName;

    void CountDatagram() {
        std::lock_guard<std::mutex> lock(countMutex);
        ++total;
    }
    void CountName(const std::string& name) {
        std::lock_guard<std::mutex> lock(countMutex);
        ++perName[name];
    }

    // The reply to one datagram; empty when it is to be dropped.
    Bytes Respond(const std::uint8_t* data, std::size_t size) {
        // Counted before any check, so malformed and silently dropped datagrams are included;
        // CountName runs later, once exactly one question was parsed.
        CountDatagram();
        if (size < kHeaderSize || (data[2] & 0x80) != 0) {
            return {}; // no header to answer, or a response rather than a query
        }
        ldns_pkt* parsed = nullptr;
        const ldns_status status = ldns_wire2pkt(&parsed, data, size);
        Packet query(parsed);
        if (status != LDNS_STATUS_OK || !query) {
            return mode.load() == DnsMode::Silent ? Bytes{} : FormatError(data);
        }
        const std::uint16_t id = ldns_pkt_id(query.get());
        const ldns_pkt_opcode opcode = ldns_pkt_get_opcode(query.get());
        const bool rd = ldns_pkt_rd(query.get());
        const ldns_rr_list* questions = ldns_pkt_question(query.get());
        if (ldns_rr_list_rr_count(questions) != 1) {
            return mode.load() == DnsMode::Silent
                       ? Bytes{}
                       : ToWire(ReplyTo(id, opcode, rd, LDNS_RCODE_FORMERR).get());
        }
        const ldns_rr* question = ldns_rr_list_rr(questions, 0);
        const ldns_rdf* owner = ldns_rr_owner(question);
        const Text ownerText(ldns_rdf2str(owner));
        const std::string name = Canonical(ownerText ? ownerText.get() : "");
        CountName(name);

        // Loaded once, so a SetMode from another thread cannot change the mode between the silence
        // check and the choice of the response code.
        const DnsMode current = mode.load();
        if (current == DnsMode::Silent) {
            return {};
        }
        ldns_pkt_rcode rcode = LDNS_RCODE_NOERROR;
        const auto found = names.find(name);
        // The order sets precedence: a configured name asked with a non-query opcode gives
        // NOTIMPL, in another class REFUSED. NOERROR remains only when the name was found, which
        // is what makes found->second valid below.
        if (opcode != LDNS_PACKET_QUERY) {
            rcode = LDNS_RCODE_NOTIMPL;
        } else if (ldns_rr_get_class(question) != LDNS_RR_CLASS_IN) {
            rcode = LDNS_RCODE_REFUSED;
        } else if (current == DnsMode::NxDomainAll || found == names.end()) {
            rcode = LDNS_RCODE_NXDOMAIN;
        }
        Packet reply = ReplyTo(id, opcode, rd, rcode);
        // A copy, because both packets free the records they hold.
        Push(reply.get(), LDNS_SECTION_QUESTION, Record(ldns_rr_clone(question)));
        if (rcode == LDNS_RCODE_NOERROR) {
            const ldns_rr_type type = ldns_rr_get_type(question);
            // Any type other than A and AAAA leaves the pointer null and the loop idle: NOERROR
            // without answers, for instance for an MX query.
            const std::vector<std::string>* addresses = type == LDNS_RR_TYPE_A ? &found->second.v4
                                                        : type == LDNS_RR_TYPE_AAAA
                                                            ? &found->second.v6
                                                            : nullptr;
            for (std::size_t i = 0; addresses != nullptr && i < addresses->size(); ++i) {
                Push(reply.get(), LDNS_SECTION_ANSWER,
                     AddressRecord(owner, type, ttl, (*addresses)[i]));
            }
        }
        return ToWire(reply.get());
    }

    // Answers every datagram waiting on the socket.
    void Drain(int fd) {
        std::vector<std::uint8_t> buffer(kMaxDatagram);
        for (;;) {
            sockaddr_storage from{};
            socklen_t fromSize = sizeof from;
            // The sockets are blocking; MSG_DONTWAIT makes the last call of the loop return
            // instead of holding the thread away from the stop pipe and the held answers.
            const ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromSize);
            // Zero is an empty datagram, not an end: it goes on to Respond, which counts and drops
            // it.
            if (got < 0) {
                return; // EAGAIN: nothing more to read
            }
            Bytes reply;
            try {
                reply = Respond(buffer.data(), static_cast<std::size_t>(got));
            } catch (const std::exception&) {
                continue; // out of memory building the reply: drop this query
            }
            if (reply.empty()) {
                continue;
            }
            if (delay.count() > 0) {
                // The socket is kept with the answer, so it leaves from the address and port the
                // query was sent to.
                held.push_back(Held{std::chrono::steady_clock::now() + delay, fd, std::move(reply),
                                    from, fromSize});
                continue;
            }
            sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromSize);
        }
    }

    // Sends the held answers that are due; the wait until the next one (-1: none held).
    int SendDue() {
        const auto now = std::chrono::steady_clock::now();
        while (!held.empty() && held.front().due <= now) {
            Held& answer = held.front();
            sendto(answer.fd, answer.reply.data(), answer.reply.size(), 0,
                   reinterpret_cast<sockaddr*>(&answer.to), answer.toSize);
            held.pop_front();
        }
        if (held.empty()) {
            return -1;
        }
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(held.front().due - now);
        // The cast rounds down, so one is added: 4.6 ms left gives 5. Waking early would mean a
        // zero timeout and a busy loop during the last fraction of a millisecond.
        return static_cast<int>(wait.count()) + 1;
    }

    void Serve() {
        for (;;) {
            pollfd fds[3] = {
                {stopRead.Get(), POLLIN, 0}, {v4.Get(), POLLIN, 0}, {v6.Get(), POLLIN, 0}};
            const nfds_t count = v6.Valid() ? 3 : 2;
            // SendDue runs before every wait: it sends what is due, and its result bounds the
            // sleep so that poll returns in time for the next held answer. A timeout just starts
            // the next round, where that answer goes out.
            const int ready = poll(fds, count, SendDue());
            if (ready == 0) {
                continue;
            }
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // The stop byte is looked at before the sockets; answers still held are dropped at
            // that point.
            if (fds[0].revents != 0) {
                return;
            }
            for (nfds_t i = 1; i < count; ++i) {
                if (fds[i].revents != 0) {
                    Drain(fds[i].fd);
                }
            }
        }
    }
};

namespace {

UniqueFd UdpSocket(int family) {
    UniqueFd fd(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        ThrowErrno("DnsResponder: socket");
    }
    return fd;
}

// Binds 127.0.0.1 (port 0: an ephemeral one) and returns the port; 0 when that port is taken.
std::uint16_t BindV4(int fd, std::uint16_t port) {
    sockaddr_in address = Loopback(port);
    socklen_t size = sizeof address;
    // getsockname overwrites the address with the bound one, which is how the port picked for 0
    // becomes known. Failure of either call throws.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ThrowErrno("DnsResponder: bind 127.0.0.1");
    }
    return ntohs(address.sin_port);
}

// Binds ::1 on that port; false when the port is taken there.
bool BindV6(int fd, std::uint16_t port) {
    const int on = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    // Only this error is worth another try with a new port; others, such as a host without ::1,
    // end the construction.
    if (errno == EADDRINUSE) {
        return false;
    }
    ThrowErrno("DnsResponder: bind ::1");
}

} // namespace

DnsResponder::DnsResponder(DnsOptions options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.names = NameTable(options.names);
    s.ttl = options.ttl;
    s.delay = std::chrono::milliseconds(options.delayMs);
    // An ephemeral port of 127.0.0.1 may be taken on ::1; a few tries find one free on both.
    for (int attempt = 0; attempt < 20 && s.port == 0; ++attempt) {
        s.v4 = UdpSocket(AF_INET);
        s.port = BindV4(s.v4.Get(), 0);
        if (options.ipv6) {
            s.v6 = UdpSocket(AF_INET6);
            if (!BindV6(s.v6.Get(), s.port)) {
                s.port = 0;
            }
        }
    }
    if (s.port == 0) {
        throw std::runtime_error("DnsResponder: no port free on both 127.0.0.1 and ::1");
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        ThrowErrno("DnsResponder: pipe");
    }
    s.stopRead.Reset(pipeFds[0]);
    s.stopWrite.Reset(pipeFds[1]);
    // Started last, once the state is complete. The reference stays valid because the state lives
    // on the heap and the destructor joins before it is freed.
    s.thread = std::thread([&s] { s.Serve(); });
}

DnsResponder::~DnsResponder() {
    const char stop = 's';
    if (write(state_->stopWrite.Get(), &stop, 1) != 1) {
        std::terminate(); // without the signal the thread could not be joined
    }
    state_->thread.join();
}

std::uint16_t DnsResponder::Port() const {
    return state_->port;
}

std::string DnsResponder::ServerList() const {
    return "127.0.0.1:" + std::to_string(state_->port);
}

std::string DnsResponder::Ipv6ServerList() const {
    if (!state_->v6.Valid()) {
        throw std::logic_error("DnsResponder: not listening on ::1");
    }
    return "[::1]:" + std::to_string(state_->port);
}

void DnsResponder::SetMode(DnsMode mode) {
    state_->mode.store(mode);
}

DnsMode DnsResponder::Mode() const {
    return state_->mode.load();
}

std::size_t DnsResponder::QueryCount() const {
    std::lock_guard<std::mutex> lock(state_->countMutex);
    return state_->total;
}

std::size_t DnsResponder::QueryCount(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state_->countMutex);
    const auto found = state_->perName.find(Canonical(name));
    return found == state_->perName.end() ? 0 : found->second;
}

void DnsResponder::ClearCounts() {
    std::lock_guard<std::mutex> lock(state_->countMutex);
    state_->total = 0;
    state_->perName.clear();
}

std::uint16_t UnusedUdpPort() {
    // The socket closes on return, after the port number has been read.
    const UniqueFd fd = UdpSocket(AF_INET);
    return BindV4(fd.Get(), 0);
}

} // namespace testsupport
