#include "PeerClients.h"

#include "http/CurlHandles.h"
#include "DataAccess/DataAccess.h"
#include "DeviceInfoGet.h"
#include "testsupport/Sockets.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace bench {

std::string PeerTarget::Base() const {
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) +
           pathPrefix;
}

// LibraryPeer passes Base() to SyncRequest instead; the other clients take their URL or path from
// here.
std::string PeerTarget::Url() const {
    return RawUrl(Base());
}

namespace {

std::string LengthMismatch(std::size_t got, std::size_t expected) {
    return "body of " + std::to_string(got) + " bytes, " + std::to_string(expected) + " expected";
}

// --- raw libcurl -------------------------------------------------------------------------------

struct CurlReset {
    // `easy` is declared after `headers` and so destroyed first: libcurl keeps only a pointer to
    // the header list, which must outlive its use by the handle.
    PeerTarget target;
    std::string url;
    bool drop = false;
    std::string body;
    std::size_t received = 0;
    dataaccess::HeaderList headers{curl_slist_append(nullptr, kHeaderLine)};
    dataaccess::EasyHandle easy{curl_easy_init()};

    // libcurl calls this once per piece of the body, with an item size of 1, so `count` alone is
    // the byte count. Returning anything other than that number would make libcurl abort the
    // transfer.
    static std::size_t Write(char* data, std::size_t, std::size_t count, void* self) {
        auto* client = static_cast<CurlReset*>(self);
        client->received += count;
        if (!client->drop) {
            client->body.append(data, count);
        }
        return count;
    }

    // Both handles come from calls that can return null, so they are tested here, on the first
    // use, and the failure is reported like that of a request.
    std::string Get() {
        CURL* handle = easy.get();
        if (handle == nullptr || !headers) {
            return "no libcurl handle";
        }
        // The reset clears every option but keeps the handle's open connections and TLS session
        // cache. That is why all options are set again below while the connection is still reused.
        curl_easy_reset(handle);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Write);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        if (target.https) {
            curl_easy_setopt(handle, CURLOPT_CAINFO, target.caFile.c_str());
        }
        // These start from zero for each request, otherwise the second reply would be added to the
        // first and fail the length check.
        body.clear();
        received = 0;
        const CURLcode result = curl_easy_perform(handle);
        if (result != CURLE_OK) {
            return std::string("libcurl: ") + curl_easy_strerror(result);
        }
        // `received` is compared, not body.size(), because the body stays empty when `drop` is
        // set.
        return received == target.bodyBytes ? std::string()
                                            : LengthMismatch(received, target.bodyBytes);
    }
};

// --- the floor: the request written and the reply read on a socket --------------------------

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};

// Holds one blocking connection, opened by the first Get() and used by the later ones. `ssl` is
// null for plain HTTP, and Send and Receive choose their path by it.
struct SocketFloor {
    PeerTarget target;
    std::string request;
    std::vector<char> buffer;
    int fd = -1;
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx;
    std::unique_ptr<SSL, SslDeleter> ssl;

    ~SocketFloor() {
        // The SSL object is freed while its descriptor is still open. SSL_set_fd does not hand
        // over ownership, so the socket needs its own close.
        ssl.reset();
        if (fd >= 0) {
            ::close(fd);
        }
    }

    std::string Connect() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = testsupport::Loopback(static_cast<std::uint16_t>(target.port));
        if (fd < 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return "cannot connect";
        }
        // Without TCP_NODELAY the kernel may hold back a small segment while earlier data is
        // unacknowledged, which would add waiting time to the measurement.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (!target.https) {
            return {};
        }
        ctx.reset(SSL_CTX_new(TLS_client_method()));
        if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), target.caFile.c_str(), nullptr) != 1) {
            return "cannot load the CA";
        }
        // With SSL_VERIFY_PEER a certificate that does not chain to the loaded CA ends the
        // handshake.
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
        ssl.reset(SSL_new(ctx.get()));
        // The chain check says nothing about whom the certificate is for, so the expected IP
        // address is set too. It must be in place before SSL_connect, which runs the verification.
        if (!ssl || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1") != 1 ||
            SSL_set_fd(ssl.get(), fd) != 1 || SSL_connect(ssl.get()) != 1) {
            return "TLS handshake failed";
        }
        return {};
    }

    // Returns the bytes taken, possibly fewer than `size`, or zero or less on failure.
    // MSG_NOSIGNAL turns a write to a closed plain socket into an error instead of a SIGPIPE that
    // would end the benchmark.
    long Send(const char* data, std::size_t size) {
        return ssl ? SSL_write(ssl.get(), data, static_cast<int>(size))
                   : ::send(fd, data, size, MSG_NOSIGNAL);
    }
    long Receive(char* data, std::size_t size) {
        return ssl ? SSL_read(ssl.get(), data, static_cast<int>(size)) : ::recv(fd, data, size, 0);
    }

    std::string Get() {
        if (fd < 0) {
            if (std::string failed = Connect(); !failed.empty()) {
                return failed;
            }
        }
        // A send may take only part of the request, so the loop continues from the first unsent
        // byte.
        for (std::size_t sent = 0; sent < request.size();) {
            const long n = Send(request.data() + sent, request.size() - sent);
            if (n <= 0) {
                return "send failed";
            }
            sent += static_cast<std::size_t>(n);
        }
        std::size_t have = 0;
        std::size_t whole = 0; // head and body, once the head is in
        std::size_t bodyLength = 0;
        // The total is unknown until the head has arrived, so `whole` stays 0 until then. Body
        // bytes that came in the same read as the head are already counted in `have`.
        while (whole == 0 || have < whole) {
            // This also keeps the size given to Receive above zero; a zero-length recv returns 0,
            // which would look like a closed connection.
            if (have == buffer.size()) {
                return "reply larger than expected";
            }
            const long n = Receive(buffer.data() + have, buffer.size() - have);
            if (n <= 0) {
                return "connection ended";
            }
            have += static_cast<std::size_t>(n);
            if (whole == 0) {
                // The search covers everything received so far, so a blank line split between two
                // reads is still found.
                const void* end = ::memmem(buffer.data(), have, "\r\n\r\n", 4);
                if (end == nullptr) {
                    continue;
                }
                const std::size_t head = static_cast<const char*>(end) - buffer.data() + 4;
                const std::string headText(buffer.data(), head);
                const std::size_t field = headText.find("Content-Length: ");
                if (field == std::string::npos) {
                    return "reply without Content-Length";
                }
                // 16 is the length of "Content-Length: ", and stoul stops at the carriage return
                // after the digits. A head of 250 bytes with a length of 212 makes `whole` 462.
                bodyLength = std::stoul(headText.substr(field + 16));
                whole = head + bodyLength;
            }
        }
        return bodyLength == target.bodyBytes ? std::string()
                                              : LengthMismatch(bodyLength, target.bodyBytes);
    }
};

} // namespace

PeerRequest LibraryPeer(const PeerTarget& target) {
    auto param = std::make_shared<CApiParam>(LibraryParams(target.https ? target.caFile : ""));
    const std::string base = target.Base();
    const std::size_t expected = target.bodyBytes;
    return [param, base, expected]() -> std::string {
        char* body = nullptr;
        int length = 0;
        const RESULTCODE rc =
            SyncRequest(SP7_V3_DEVICES_INFO, *param, &body, base.c_str(), &length);
        // The body is released before the result is looked at, so the error return needs no
        // release of its own.
        ReleaseData(body);
        if (rc != RC_OK) {
            return "library request ended with " + std::to_string(rc);
        }
        return static_cast<std::size_t>(length) == expected
                   ? std::string()
                   : LengthMismatch(static_cast<std::size_t>(length), expected);
    };
}

PeerRequest CurlResetPeer(const PeerTarget& target, bool dropBody) {
    auto client = std::make_shared<CurlReset>();
    client->target = target;
    client->url = target.Url();
    client->drop = dropBody;
    return [client]() { return client->Get(); };
}

PeerRequest HttplibPeer(const PeerTarget& target) {
    auto client = std::make_shared<httplib::Client>(std::string(target.https ? "https" : "http") +
                                                    "://127.0.0.1:" + std::to_string(target.port));
    client->set_keep_alive(true);
    if (target.https) {
        client->set_ca_cert_path(target.caFile);
        client->enable_server_certificate_verification(true);
    }
    const std::string url = target.Url();
    const std::string path = url.substr(url.find('/', url.find("://") + 3));
    const std::size_t expected = target.bodyBytes;
    return [client, path, expected]() -> std::string {
        const httplib::Headers headers{{"Accept", "application/json"}};
        const httplib::Result result = client->Get(path.c_str(), headers);
        // An empty result means that no reply came; an HTTP error status is still a result and is
        // tested separately.
        if (!result) {
            return "cpp-httplib: " + httplib::to_string(result.error());
        }
        if (result->status != 200) {
            return "cpp-httplib: status " + std::to_string(result->status);
        }
        return result->body.size() == expected ? std::string()
                                               : LengthMismatch(result->body.size(), expected);
    };
}

PeerRequest SocketFloorPeer(const PeerTarget& target) {
    auto client = std::make_shared<SocketFloor>();
    client->target = target;
    const std::string url = target.Url();
    client->request = "GET " + url.substr(url.find('/', url.find("://") + 3)) +
                      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(target.port) + "\r\n" +
                      kHeaderLine + "\r\n\r\n";
    // Head and body share this buffer, so 64 KiB is added for the head: a body of 212 bytes gets
    // 65,748 bytes.
    client->buffer.resize(target.bodyBytes + 64 * 1024);
    return [client]() { return client->Get(); };
}

namespace {

// Seconds one run of curl takes to fetch the URL `count` times; negative when it failed.
double CurlToolRun(const PeerTarget& target, int count) {
    std::vector<std::string> args{"curl", "-sS", "--fail", "-H", kHeaderLine};
    if (target.https) {
        args.insert(args.end(), {"--cacert", target.caFile});
    }
    const std::string url = target.Url();
    args.insert(args.end(), static_cast<std::size_t>(count), url);
    // argv points into the strings of `args`, so `args` must be complete here and stay unchanged
    // until the fork.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child goes on to exec or _exit, never back into the benchmark. _exit skips the exit
        // handlers and stdio buffers copied from the parent, and 127 reaches the parent as a
        // failed run.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execvp("curl", argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

double CurlToolPerRequest(const PeerTarget& target, int count, std::string& error) {
    const double one = CurlToolRun(target, 1);
    const double many = CurlToolRun(target, count);
    if (one < 0 || many < 0) {
        error = "curl's command line failed";
        return -1;
    }
    // Process start and connection set-up occur in both runs and cancel out. With 0.012 s for one
    // request and 0.112 s for 101, the result is 0.1 / 100 * 1e6 = 1000 µs. `count` must be above
    // 1, as it is divided by count - 1.
    return (many - one) / (count - 1) * 1e6;
}

} // namespace bench
