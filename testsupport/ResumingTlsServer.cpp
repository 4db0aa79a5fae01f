/*
 * Answers HTTPS requests on a loopback port and counts how many TLS handshakes resumed an earlier
 * session. The constructor loads the certificate into an OpenSSL context, binds and listens, and
 * starts the serving thread last, once everything that thread reads is in place. The thread takes
 * one connection at a time through handshake, request head, fixed reply and close. The counters
 * and the stop flag are atomic because that thread shares them with the threads that own and query
 * the server.
 */
#include "testsupport/ResumingTlsServer.h"

#include "testsupport/Sockets.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace testsupport {

struct ResumingTlsServer::State {
    UniqueFd listener;
    std::uint16_t port = 0;
    SSL_CTX* ctx = nullptr;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> handshakes{0};
    std::atomic<std::size_t> resumed{0};
    std::thread thread;

    // The join comes before SSL_CTX_free because the thread makes its connections from ctx. When
    // the constructor throws, no thread has started and ctx may be null; joinable() and
    // SSL_CTX_free allow for both.
    ~State() {
        stopping = true;
        if (thread.joinable()) {
            thread.join();
        }
        SSL_CTX_free(ctx);
    }

    // One connection: the handshake, one request head, the reply, the close.
    void Serve(int fd) {
        SSL* ssl = SSL_new(ctx);
        if (ssl == nullptr) {
            return;
        }
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            // Counted before the reply is written, so a client that has read its reply finds its
            // handshake in the counters.
            ++handshakes;
            if (SSL_session_reused(ssl) == 1) {
                ++resumed;
            }
            std::string head;
            char chunk[1024];
            // The search covers everything read so far, since the blank line may be split between
            // two reads.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, chunk, sizeof chunk);
                if (n <= 0) {
                    break;
                }
                head.append(chunk, static_cast<std::size_t>(n));
            }
            static const char kReply[] =
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            // The -1 leaves out the terminating zero of the literal.
            SSL_write(ssl, kReply, sizeof kReply - 1);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    }

    void Run() {
        while (!stopping) {
            pollfd waiting{listener.Get(), POLLIN, 0};
            // The 50 ms limit lets the loop notice the stop flag when no client connects.
            if (::poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            const UniqueFd connection(::accept(listener.Get(), nullptr, nullptr));
            if (connection.Valid()) {
                // A client that sends nothing must not hold the server.
                timeval limit{5, 0};
                ::setsockopt(connection.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                Serve(connection.Get());
            }
        }
    }
};

namespace {

// The BIO reads the string's own memory without copying it, so pem must outlive the BIO. The
// caller owns the result, which is null on failure.
template <typename T, typename Read> T* FromPem(const std::string& pem, Read read) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    T* value = bio != nullptr ? read(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return value;
}

} // namespace

ResumingTlsServer::ResumingTlsServer(const CertAndKey& certificate) : state_(new State) {
    state_->ctx = SSL_CTX_new(TLS_server_method());
    X509* cert = FromPem<X509>(certificate.certPem, PEM_read_bio_X509);
    EVP_PKEY* key = FromPem<EVP_PKEY>(certificate.keyPem, PEM_read_bio_PrivateKey);
    const bool loaded = state_->ctx != nullptr && cert != nullptr && key != nullptr &&
                        SSL_CTX_use_certificate(state_->ctx, cert) == 1 &&
                        SSL_CTX_use_PrivateKey(state_->ctx, key) == 1;
    // The context holds its own references by now, so ours are dropped on success and failure
    // alike.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!loaded) {
        throw std::runtime_error("ResumingTlsServer: cannot load the certificate");
    }
    // The server's own session cache (for session IDs) and tickets are on by default.
    SSL_CTX_set_session_id_context(state_->ctx, reinterpret_cast<const unsigned char*>("t"), 1);
    state_->listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Port 0 lets the kernel choose a free port; getsockname then writes the chosen one back into
    // address.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (!state_->listener.Valid() ||
        ::bind(state_->listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) !=
            0 ||
        ::listen(state_->listener.Get(), 16) != 0 ||
        ::getsockname(state_->listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) !=
            0) {
        throw std::runtime_error("ResumingTlsServer: cannot listen");
    }
    state_->port = ntohs(address.sin_port);
    state_->thread = std::thread([state = state_.get()] { state->Run(); });
}

ResumingTlsServer::~ResumingTlsServer() = default;

std::string ResumingTlsServer::BaseUrl() const {
    return "https://127.0.0.1:" + std::to_string(state_->port) + "/";
}

std::size_t ResumingTlsServer::Handshakes() const {
    return state_->handshakes.load();
}

std::size_t ResumingTlsServer::Resumed() const {
    return state_->resumed.load();
}

} // namespace testsupport
