/*
 * Gives tests a real TLS peer on the loopback interface. TestCertificate signs a self-issued
 * certificate for the given names and writes it and its key to a temporary folder. LocalTLSServer
 * loads them and listens on a port the kernel picks. An accept thread hands each connection to a
 * thread of its own, which completes the handshake and records the server name, the offered ALPN
 * protocols and every request. Each request then goes to the responder. These records sit under
 * lock_, and changed_ wakes the waitFor methods. TestClient connects in the clear or over TLS,
 * trusting only the given certificate.
 */
#include "support/LocalTLSServer.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace meterly::testing {

namespace {

// Only the earliest queued OpenSSL error is read into the message.
[[noreturn]] void failWith(const std::string& what) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw std::runtime_error(what + ": " + text);
}

void ignoreBrokenPipes() {
    // This applies to the whole process, so a write to a peer that has gone away fails with an
    // error instead of killing the test run.
    std::signal(SIGPIPE, SIG_IGN);
}

// Binding port 0 lets the kernel choose a free port. getsockname then reads the chosen port back
// into `port` for the caller.
int listenOnLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1024) != 0) {
        ::close(fd);
        throw std::runtime_error("bind or listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

int connectToLoopback(std::uint16_t port, int receiveLimitSeconds) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    // Reads that wait longer than this fail with -1. A limit of 0 seconds leaves reads without a
    // timeout.
    timeval limit{};
    limit.tv_sec = receiveLimitSeconds;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + " failed");
    }
    return fd;
}

// This loops because both SSL_write and send may write only part of the data. Any result of zero
// or less stops the loop and returns false.
bool writeAll(int fd, SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
        long written;
        if (ssl != nullptr) {
            written = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
        } else {
            written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A clean TLS close_notify maps to 0, like end of stream from recv. Every other TLS failure maps
// to -1.
long readFrom(int fd, SSL* ssl, char* into, std::size_t size) {
    if (ssl != nullptr) {
        const int count = SSL_read(ssl, into, static_cast<int>(size));
        return count > 0 ? count : (SSL_get_error(ssl, count) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    }
    return ::recv(fd, into, size, 0);
}

} // namespace

TestCertificate::TestCertificate(const std::vector<std::string>& names) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (key == nullptr || certificate == nullptr) {
        failWith("key generation failed");
    }
    // The value is zero-based, so 2 makes an X.509 version 3 certificate, which is needed for the
    // extensions below.
    X509_set_version(certificate, 2);
    std::uint64_t serial = 0;
    // The random serial is shifted right once so that it fits in 63 bits.
    RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate), serial >> 1);
    // The certificate is valid from one hour before now until one day after.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Meterly test server"), -1,
                               -1, 0);
    // Issuer and subject are the same, so the certificate is self-issued. CA:TRUE below lets a
    // client load it directly as its trust anchor.
    X509_set_issuer_name(certificate, subject);

    std::string alternativeNames;
    for (const auto& name : names) {
        alternativeNames += (alternativeNames.empty() ? "" : ",") + name;
    }
    X509V3_CTX extensions;
    X509V3_set_ctx_nodb(&extensions);
    // The certificate is passed as both issuer and subject, so the extensions are built against
    // itself.
    X509V3_set_ctx(&extensions, certificate, certificate, nullptr, nullptr, 0);
    const std::pair<int, std::string> wanted[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_alt_name, alternativeNames},
    };
    for (const auto& [nid, value] : wanted) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &extensions, nid, value.c_str());
        if (extension == nullptr) {
            failWith("certificate extension failed");
        }
        X509_add_ext(certificate, extension, -1);
        // X509_add_ext stores its own copy, so this one is freed here.
        X509_EXTENSION_free(extension);
    }
    if (X509_sign(certificate, key, EVP_sha256()) == 0) {
        failWith("signing failed");
    }

    // Both files live in folder_ and stay there for as long as this object exists.
    certificate_ = folder_.path() / "certificate.pem";
    key_ = folder_.path() / "key.pem";
    FILE* out = std::fopen(certificate_.c_str(), "w");
    PEM_write_X509(out, certificate);
    std::fclose(out);
    out = std::fopen(key_.c_str(), "w");
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(certificate);
    EVP_PKEY_free(key);
}

// The reader reads through readFrom, using this object's socket_ and ssl_.
UpstreamConnection::UpstreamConnection(int socket, SSL* ssl)
    : socket_(socket), ssl_(ssl), reader_([this](char* into, std::size_t size) {
          return readFrom(socket_, ssl_, into, size);
      }) {}

UpstreamConnection::~UpstreamConnection() {
    // Only the TLS state is freed here. serve() shuts down and closes the descriptor.
    SSL_free(ssl_);
}

bool UpstreamConnection::write(std::string_view bytes) {
    return !closed_ && writeAll(socket_, ssl_, bytes);
}

// This sends close_notify and then ends the socket both ways. closed_ turns later write() calls
// into failures.
void UpstreamConnection::close() {
    if (!closed_) {
        SSL_shutdown(ssl_);
        ::shutdown(socket_, SHUT_RDWR);
        closed_ = true;
    }
}

// This sends close_notify but keeps the socket and leaves closed_ false, so later writes still go
// out.
void UpstreamConnection::closeTLSOnly() {
    if (!closed_) {
        SSL_shutdown(ssl_);
    }
}

// This ends the socket with no close_notify, so the peer sees the stream stop without a TLS close.
void UpstreamConnection::closeAbruptly() {
    if (!closed_) {
        ::shutdown(socket_, SHUT_RDWR);
        closed_ = true;
    }
}

// closed_ is left alone here. The destructor only needs a blocked read in serve() to wake up and
// return.
void UpstreamConnection::interrupt() {
    ::shutdown(socket_, SHUT_RDWR);
}

// `in` is a list of length-prefixed names. For example, the bytes 2,'h','2',8,"http/1.1" give
// {"h2", "http/1.1"}. Every offer is recorded, including ones that select nothing.
int recordALPN(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
               unsigned int inLength, void* argument) {
    auto* server = static_cast<LocalTLSServer*>(argument);
    std::vector<std::string> offered;
    for (unsigned int i = 0; i < inLength;) {
        const unsigned length = in[i];
        offered.emplace_back(reinterpret_cast<const char*>(in + i + 1), length);
        i += 1 + length;
    }
    {
        std::lock_guard guard(server->lock_);
        server->offered_.push_back(offered);
    }
    static const unsigned char http11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* selected = nullptr;
    // Only http/1.1 can be chosen. When the client did not offer it, NOACK lets the handshake go
    // on without ALPN.
    if (SSL_select_next_proto(&selected, outLength, http11, sizeof http11, in, inLength) !=
        OPENSSL_NPN_NEGOTIATED) {
        return SSL_TLSEXT_ERR_NOACK;
    }
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

// The accept thread starts last, so the context, the callback and the listener are all ready
// before the first connection.
LocalTLSServer::LocalTLSServer(Responder responder, std::vector<std::string> names)
    : certificate_(names), responder_(std::move(responder)) {
    ignoreBrokenPipes();
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr ||
        SSL_CTX_use_certificate_file(context_, certificate_.certificateFile().c_str(),
                                     SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, certificate_.keyFile().c_str(), SSL_FILETYPE_PEM) !=
            1) {
        failWith("server context failed");
    }
    SSL_CTX_set_alpn_select_cb(context_, recordALPN, this);
    listener_ = listenOnLoopback(port_);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// stopping_ is set first and the listener is shut down to wake accept4. Live connections are
// interrupted under the lock. The thread list is swapped out so the joins run without the lock,
// because each serve() needs the lock to finish.
LocalTLSServer::~LocalTLSServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptThread_.join();
    ::close(listener_);
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(lock_);
        for (auto* connection : live_) {
            connection->interrupt();
        }
        threads.swap(connectionThreads_);
    }
    changed_.notify_all();
    for (auto& thread : threads) {
        thread.join();
    }
    SSL_CTX_free(context_);
}

void LocalTLSServer::acceptLoop() {
    while (!stopping_) {
        // On failure the loop returns once stopping and otherwise tries again.
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) {
                return;
            }
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // accepted_ and connectionThreads_ are guarded because the destructor swaps the thread
        // list under the same lock.
        std::lock_guard guard(lock_);
        ++accepted_;
        connectionThreads_.emplace_back([this, fd] { serve(fd); });
    }
}

void LocalTLSServer::serve(int fd) {
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    // The connection lives on this thread's stack. live_ holds its address only until serve()
    // removes it below.
    UpstreamConnection connection(fd, ssl);
    {
        std::lock_guard guard(lock_);
        // The destructor may already have interrupted live_. A connection registered after that
        // would never be interrupted, and its handshake could block the join, so it is closed here
        // instead. This path does not count toward closed_.
        if (stopping_) {
            ::close(fd);
            return;
        }
        live_.push_back(&connection);
    }
    if (SSL_accept(ssl) == 1) {
        // This is recorded only when the client sent a server name.
        if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
            std::lock_guard guard(lock_);
            serverNames_.emplace_back(name);
        }
        while (!connection.isClosed()) {
            auto request = connection.readRequest();
            if (!request) {
                break;
            }
            {
                std::lock_guard guard(lock_);
                // The request is recorded and waiters are woken before the responder runs, so a
                // test waiting in waitForRequests may go on while the reply is still being
                // written.
                requests_.push_back(*request);
            }
            changed_.notify_all();
            responder_(connection, *request);
        }
    }
    {
        // The connection leaves live_ before its descriptor is closed, so the destructor never
        // interrupts a closed or reused descriptor.
        std::lock_guard guard(lock_);
        std::erase(live_, &connection);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        ++closed_;
    }
    changed_.notify_all();
}

std::vector<HTTPMessage> LocalTLSServer::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

int LocalTLSServer::connectionsAccepted() const {
    std::lock_guard guard(lock_);
    return accepted_;
}

std::vector<std::string> LocalTLSServer::serverNames() const {
    std::lock_guard guard(lock_);
    return serverNames_;
}

std::vector<std::vector<std::string>> LocalTLSServer::offeredProtocols() const {
    std::lock_guard guard(lock_);
    return offered_;
}

void LocalTLSServer::waitForClosedConnections(int count) const {
    std::unique_lock guard(lock_);
    // Waiting also ends once the server is stopping, even if fewer connections have closed.
    changed_.wait(guard, [&] { return closed_ >= count || stopping_; });
}

void LocalTLSServer::waitForRequests(std::size_t count) const {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return requests_.size() >= count || stopping_; });
}

// ssl_ stays null here, so writeAll and readFrom use plain send and recv.
TestClient::TestClient(std::uint16_t port, int receiveLimitSeconds)
    : socket_(connectToLoopback(port, receiveLimitSeconds)), port_(port),
      reader_([this](char* into, std::size_t size) { return readSome(into, size); }) {
    ignoreBrokenPipes();
}

// The delegating constructor connects first, and the handshake then runs on that socket. The
// server name is both sent as SNI and checked against the certificate's names by SSL_set1_host.
TestClient::TestClient(std::uint16_t port, const std::filesystem::path& trustedCertificate,
                       const std::string& serverName, int receiveLimitSeconds)
    : TestClient(port, receiveLimitSeconds) {
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr ||
        SSL_CTX_load_verify_locations(context_, trustedCertificate.c_str(), nullptr) != 1) {
        failWith("client context failed");
    }
    // With no callback, the handshake fails whenever verification fails, which surfaces as "TLS
    // handshake failed".
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, socket_);
    SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>(serverName.c_str()));
    SSL_set1_host(ssl_, serverName.c_str());
    if (SSL_connect(ssl_) != 1) {
        failWith("TLS handshake failed");
    }
}

TestClient::~TestClient() {
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
    }
    if (context_ != nullptr) {
        SSL_CTX_free(context_);
    }
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

bool TestClient::send(std::string_view bytes) {
    return writeAll(socket_, ssl_, bytes);
}

long TestClient::readSome(char* into, std::size_t size) {
    return readFrom(socket_, ssl_, into, size);
}

// The descriptor stays open until destruction, so readSome after close() reports end of stream or
// an error instead of using a stale descriptor.
void TestClient::close() {
    if (socket_ >= 0) {
        ::shutdown(socket_, SHUT_RDWR);
    }
}

} // namespace meterly::testing
