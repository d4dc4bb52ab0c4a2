/*
 * Runs the servers in the test process on threads of their own, and builds the replies and
 * compressed bodies they send. A request to the HTTPS server is copied into a ReceivedRequest,
 * answered by the handler routed for it, recorded, and only then turned into a response. The raw
 * server is a single loop that reads a request, records its bytes and sends whatever reply is set
 * at that moment. Tests look on from another thread, so routes, replies and records are guarded by
 * a mutex. Both destructors end and join the server's thread before freeing what it uses.
 */
#include "TestServers.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <utility>

#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"

#ifndef ZD_TEST_CERTS_DIR
// Used when the build names no folder; being relative, it is looked up from the working directory
// of the test program.
#define ZD_TEST_CERTS_DIR "certs"
#endif

namespace {
// The servers run TLS on their own threads, which may still be closing a connection when the program exits:
// OpenSSL is started without its exit handler, which would free its state under them.
[[maybe_unused]] const bool kOpenSSLKeptForExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}  // namespace

namespace zdtest {

std::string certsDirectory() { return ZD_TEST_CERTS_DIR; }

std::string makeBundleCopy(const std::vector<std::string>& extra) {
    // The process id keeps test programs running side by side apart, and the counter keeps calls
    // within one apart: the first two calls in process 4711 get bundle-4711-0 and bundle-4711-1.
    static std::atomic<int> counter{0};
    auto& fm = NSFileManager::defaultManager();
    std::string source = NSBundle::mainBundle()->bundlePath();
    std::string folder = fm.temporaryDirectory() + "/bundle-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fm.createDirectoryAtPath(folder, true);
    for (auto& name : fm.contentsOfDirectoryAtPath(source))
        fm.copyItemAtPath(source + "/" + name, folder + "/" + name);
    for (auto& name : extra) fm.copyItemAtPath(certsDirectory() + "/" + name, folder + "/" + name);
    return folder;
}

// Field names compare without regard to case, as HTTP requires. The first of several equal fields
// wins, and a field that is present but empty gives "" rather than nullopt.
std::optional<std::string> ReceivedRequest::header(const std::string& name) const {
    for (auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
}

std::string gzipped(const std::string& in) {
    z_stream zs{};
    // 15 is the largest window (32 KiB); adding 16 makes zlib write a gzip header and trailer
    // instead of its own.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound covers the worst case for the whole input, so the single Z_FINISH call below
    // has room to complete the stream.
    std::string out(deflateBound(&zs, in.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // Cuts off the spare room, which would otherwise follow the stream as zero bytes.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

namespace {

std::string peerSubject(const httplib::Request& req) {
    if (!req.ssl) return {};
    // The get1 form hands over a reference of its own, hence the X509_free below.
    X509* cert = SSL_get1_peer_certificate(const_cast<SSL*>(req.ssl));
    if (!cert) return {};
    char buf[256];
    // Gives a negative number when the subject has no common name, which ends as ""; a name longer
    // than 255 characters is cut to fit the buffer.
    int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
    X509_free(cert);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

// The mutex guards routes and received. The stop flag is atomic instead, because a stalled reply
// polls it without the lock.
struct TestHTTPSServer::Impl {
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::vector<ReceivedRequest> received;
    std::atomic<bool> stopping{false};

    // Runs on httplib's worker threads, so several requests can be in here at once; each works on
    // its own ReceivedRequest and takes the lock only to look up and to record.
    void handle(const httplib::Request& req, httplib::Response& res) {
        ReceivedRequest r;
        r.method = req.method;
        r.path = req.path;
        for (auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
        r.body = req.body;
        for (auto& [k, v] : req.params) r.params.emplace(k, v);
        for (auto& [k, f] : req.files) r.parts.push_back({f.name, f.filename, f.content_type, f.content});
        r.clientCertificateSubject = peerSubject(req);
        r.remotePort = req.remote_port;
        // A copy, so that the handler runs without the lock: it may call route() or received()
        // itself, and a slow one holds up no other request.
        Handler handler;
        {
            std::lock_guard lock(mutex);
            // The match is exact on method and path. The query takes no part, since httplib splits
            // it off into params.
            auto it = routes.find({req.method, req.path});
            if (it != routes.end()) handler = it->second;
        }
        Reply reply;
        if (handler) reply = handler(r);
        else reply = Reply{404, "application/json", "{\"error\":\"not found\"}"};
        {
            // Recorded only after the handler ran, so a handler does not find its own request in
            // received(). A waiter woken here knows that the handler is done, not that the client
            // has its reply.
            std::lock_guard lock(mutex);
            received.push_back(std::move(r));
        }
        changed.notify_all();

        res.status = reply.status;
        for (auto& [k, v] : reply.headers) res.set_header(k, v);
        std::string body = reply.body;
        // Takes precedence over encodedAs. The body is compressed before its length is announced,
        // so cutOffAfter counts compressed bytes.
        if (reply.gzip) {
            body = gzipped(body);
            res.set_header("Content-Encoding", "gzip");
        } else if (!reply.encodedAs.empty()) {
            res.set_header("Content-Encoding", reply.encodedAs);
        }
        // httplib calls a content provider after it has sent the headers, which is what makes a
        // pause or a break inside the body possible. The full body size is announced in either
        // case.
        if (reply.cutOffAfter || reply.stallSeconds > 0) {
            auto sent = reply.cutOffAfter;
            double stall = reply.stallSeconds;
            auto* stop = &stopping;
            // The provider runs after this method has returned, so it holds the body by value; the
            // stop flag belongs to Impl, which outlives the server's threads.
            res.set_content_provider(body.size(), reply.contentType,
                                     [body, sent, stall, stop](size_t, size_t, httplib::DataSink& sink) {
                                         auto until = std::chrono::steady_clock::now() +
                                                      std::chrono::duration<double>(stall);
                                         // Sleeps in short steps, so that stop() does not have to
                                         // wait out a long stall.
                                         while (!*stop && std::chrono::steady_clock::now() < until)
                                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         // Tests whether a cut was asked for, not its size: 0
                                         // drops the connection with no body sent, 4 of a 10-byte
                                         // body sends 4, and 50 sends all 10 before dropping it.
                                         if (sent) {
                                             sink.write(body.data(), std::min(*sent, body.size()));
                                             return false;  // drops the connection mid-body
                                         }
                                         sink.write(body.data(), body.size());
                                         return true;
                                     });
        } else {
            res.set_content(body, reply.contentType);
        }
    }
};

TestHTTPSServer::TestHTTPSServer() : TestHTTPSServer(Options{}) {}

// Loads the certificates and registers the handlers, but opens no port; that is left to start(),
// so routes can be set first.
TestHTTPSServer::TestHTTPSServer(Options options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
    std::string dir = certsDirectory();
    std::string cert = dir + "/" + options_.certificate + ".crt";
    std::string key = dir + "/" + options_.certificate + ".key";
    // An empty authority becomes a null path below, and the server then asks clients for no
    // certificate.
    std::string ca = options_.clientAuthority.empty() ? "" : dir + "/" + options_.clientAuthority + ".crt";
    impl_->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str(), ca.empty() ? nullptr : ca.c_str());
    if (!impl_->server->is_valid()) throw std::runtime_error("test HTTPS server: certificates not usable in " + dir);
    // Without a session id context OpenSSL refuses every resumed session of a server that verifies clients
    // (an "internal error" alert), and clients resume after a dropped connection.
    static const unsigned char kSessionContext[] = "zdtest";
    // The size leaves out the terminating zero of the literal, so the context is 6 bytes.
    SSL_CTX_set_session_id_context(impl_->server->ssl_context(), kSessionContext, sizeof kSessionContext - 1);
    impl_->server->set_keep_alive_max_count(options_.keepAliveMaxCount);
    // In seconds: an idle connection that a client keeps open soon gives its worker thread back.
    impl_->server->set_keep_alive_timeout(1);
    impl_->server->set_tcp_nodelay(true);  // no 40 ms wait between the headers and the body
    // Impl owns the server that stores these handlers, so the plain pointer stays valid for as
    // long as they can be called.
    auto* impl = impl_.get();
    auto h = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
    // The pattern takes every path, leaving the choice to the routes. httplib passes HEAD through
    // the Get handlers too, but req.method stays "HEAD", so it needs a route of its own.
    impl_->server->Get(".*", h);
    impl_->server->Post(".*", h);
    impl_->server->Put(".*", h);
    impl_->server->Delete(".*", h);
    impl_->server->Patch(".*", h);
}

// Has to come before the members go: the thread uses them, and destroying a std::thread that is
// still joinable ends the program.
TestHTTPSServer::~TestHTTPSServer() { stop(); }

// Replaces an earlier handler for the same method and path. A request already being answered keeps
// the copy it took.
void TestHTTPSServer::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{method, path}] = std::move(handler);
}

// Does nothing while the server runs. Binding happens on the caller's thread, so a failure is
// thrown here and port() is right on return.
void TestHTTPSServer::start() {
    if (impl_->thread.joinable()) return;
    if (options_.port) {
        if (!impl_->server->bind_to_port(options_.host, options_.port))
            throw std::runtime_error("test HTTPS server: cannot bind port " + std::to_string(options_.port));
        port_ = options_.port;
    } else {
        port_ = impl_->server->bind_to_any_port(options_.host);
        if (port_ <= 0) throw std::runtime_error("test HTTPS server: cannot bind");
    }
    // Cleared in case stop() ran before; left set, it would cut every stall short.
    impl_->stopping = false;
    impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
    // Waits for the listening loop to run, for about a second at most (500 steps of 2 ms).
    for (int i = 0; i < 500 && !impl_->server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The flag is set first to release stalled replies, then the listening loop is ended, then its
// thread joined. A second call finds nothing to join, so a test may stop the server before the
// destructor does.
void TestHTTPSServer::stop() {
    if (!impl_ || !impl_->thread.joinable()) return;
    impl_->stopping = true;
    impl_->server->stop();
    impl_->thread.join();
}

std::string TestHTTPSServer::baseURL() const {
    std::string host = options_.host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "https://" + host + ":" + std::to_string(port_);
}

// Returns a copy, so the caller can walk it while further requests are recorded.
std::vector<ReceivedRequest> TestHTTPSServer::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

// Counts by path alone, whatever the method, since the last clearReceived().
std::size_t TestHTTPSServer::count(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    std::size_t n = 0;
    for (auto& r : impl_->received) n += r.path == path;
    return n;
}

void TestHTTPSServer::clearReceived() {
    std::lock_guard lock(impl_->mutex);
    impl_->received.clear();
}

// Satisfied by n or more requests, including those recorded before the call. False means the
// window passed with fewer.
bool TestHTTPSServer::waitForCount(const std::string& path, std::size_t n, double timeoutSeconds) const {
    std::unique_lock lock(impl_->mutex);
    const auto counted = [&] {
        std::size_t k = 0;
        for (auto& r : impl_->received) k += r.path == path;
        return k >= n;
    };
    // An infinite duration cannot be converted into the clock's integer ticks, so it must not
    // reach wait_for.
    if (!std::isfinite(timeoutSeconds)) {
        impl_->changed.wait(lock, counted);
        return true;
    }
    return impl_->changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), counted);
}

namespace {

int loopbackListener(int port, int* boundPort) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    // Allows a port to be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    if (boundPort) *boundPort = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

// Returns 0 when no socket could be bound.
int freeLoopbackPort() {
    int port = 0;
    int fd = loopbackListener(0, &port);
    if (fd >= 0) ::close(fd);
    return port;
}

std::string gzipOfZeros(std::uint64_t decodedBytes) {
    constexpr std::size_t kPiece = 1 << 20;
    if (decodedBytes == 0 || decodedBytes % kPiece != 0) throw std::invalid_argument("gzipOfZeros: whole mebibytes");
    // Each mebibyte is flushed fully (the compressor forgets what came before), so every piece after the first
    // compresses into the same bytes: two are made, the second repeated.
    const std::string zeros(kPiece, '\0');
    // One stream state serves all the pieces: the gzip header comes out with the first only, which
    // is why the first differs from the rest.
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    auto piece = [&] {
        // The extra bytes leave room for the flush marker, which deflateBound does not count.
        std::string out(deflateBound(&zs, kPiece) + 64, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zs.avail_in = static_cast<uInt>(kPiece);
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        if (deflate(&zs, Z_FULL_FLUSH) != Z_OK || zs.avail_in != 0) throw std::runtime_error("deflate");
        // Measured by the room left, because total_out runs on across the pieces.
        out.resize(out.size() - zs.avail_out);
        return out;
    };
    const std::string first = piece(), next = piece();
    // A third piece is made only to prove that the second can be repeated.
    if (piece() != next) throw std::runtime_error("gzipOfZeros: flushed pieces differ");
    // Z_FINISH is never used, so zlib writes no end of stream; the final block and trailer are
    // added by hand below.
    deflateEnd(&zs);
    const std::uint64_t pieces = decodedBytes / kPiece;
    std::string out = first;
    // The 10 is 2 bytes of final block and 8 of trailer. For a gibibyte, 1024 pieces, the loop
    // adds 1023 copies after the first.
    out.reserve(first.size() + next.size() * (pieces - 1) + 10);
    for (std::uint64_t i = 1; i < pieces; ++i) out += next;
    // The last block (fixed codes, empty), then the CRC and the length modulo 2^32, both little-endian.
    out += std::string("\x03\x00", 2);
    const uLong pieceCRC = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(kPiece));
    uLong crc = 0;
    // Joins the checksum of one mebibyte to itself piece by piece, so the full run of zeros is
    // never produced or read.
    for (std::uint64_t i = 0; i < pieces; ++i) crc = crc32_combine(crc, pieceCRC, static_cast<z_off_t>(kPiece));
    // The cast does the modulo: 2^30 is written as 00 00 00 40, and 2^32 would be written as four
    // zero bytes.
    for (std::uint32_t v : {static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(decodedBytes)})
        for (int b = 0; b < 4; ++b) out += static_cast<char>((v >> (8 * b)) & 0xFF);
    return out;
}

std::string zstdOfZeros(std::uint64_t decodedBytes) {
    // The largest block zstd allows, and equal to the window announced below.
    constexpr std::uint64_t kBlock = 128 * 1024;
    if (decodedBytes == 0 || decodedBytes % (1 << 20) != 0) throw std::invalid_argument("zstdOfZeros: whole mebibytes");
    // The magic number, a frame header without a content size (so with a window descriptor: 2^17 bytes), then
    // run-length blocks: a 3-byte header (last flag, type 1, size) and the byte repeated.
    std::string out("\x28\xB5\x2F\xFD\x00\x38", 6);
    // One mebibyte gives 8 blocks, 6 + 8 * 4 = 38 bytes in all.
    const std::uint64_t blocks = decodedBytes / kBlock;
    out.reserve(out.size() + blocks * 4);
    for (std::uint64_t i = 0; i < blocks; ++i) {
        // Bit 0 marks the last block, bits 1 and 2 hold the type, and the size starts at bit 3.
        // 131072 << 3 is 0x100000, so a block's header goes out as 02 00 10, and the last one's as
        // 03 00 10.
        const std::uint32_t header = (i + 1 == blocks ? 1u : 0u) | (1u << 1) | static_cast<std::uint32_t>(kBlock << 3);
        out += static_cast<char>(header & 0xFF);
        out += static_cast<char>((header >> 8) & 0xFF);
        out += static_cast<char>((header >> 16) & 0xFF);
        out += '\0';
    }
    return out;
}

// Adds Content-Length and Connection itself, so fields should hold neither. The length is that of
// the body as given, so for an encoded body it counts encoded bytes.
std::string rawReply(const std::string& body, const std::vector<std::pair<std::string, std::string>>& fields,
                     const std::string& status) {
    std::string out = "HTTP/1.1 " + status + "\r\n";
    for (auto& [name, value] : fields) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + body;
}

RawHTTPServer::RawHTTPServer() : RawHTTPServer(Options{}) {}

RawHTTPServer::RawHTTPServer(Options options) : options_(options) {
    if (options_.tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        const std::string certs = certsDirectory();
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, (certs + "/server.crt").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, (certs + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
            // Accepts null, so this also covers a context that could not be created.
            SSL_CTX_free(ctx);
            throw std::runtime_error("raw server: cannot load the server certificate");
        }
        tls_ = ctx;
    }
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns; it waits in the backlog until it is accepted.
    listener_ = loopbackListener(0, &port_);
    if (listener_ < 0 || ::listen(listener_, 16) != 0) throw std::runtime_error("raw server: cannot listen");
    thread_ = std::thread([this] { serve(); });
}

RawHTTPServer::~RawHTTPServer() {
    // serve() uses the listener and the TLS context until it returns, so both are released only
    // after the join.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

// Holds for every later answer until it is set again. A connection whose request is still being
// read gets the new bytes.
void RawHTTPServer::setReply(std::string bytes) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(bytes);
}

std::string RawHTTPServer::baseURL() const {
    return (options_.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::vector<std::string> RawHTTPServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RawHTTPServer::serve() {
    // A client that leaves before the answer's end (OpenSSL writes without MSG_NOSIGNAL) must not end the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask applies to this thread only; the rest of the program keeps its handling of the
    // signal.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    bool first = true;
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The short timeout lets the loop look at stopping_ about 20 times a second when no client
        // comes.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        // exchange yields true just once, so only the first accepted connection is held. It is
        // already connected, but gets neither a handshake nor an answer until the time is up or
        // the server stops.
        if (std::exchange(first, false))
            for (auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.holdFirstConnectionSeconds);
                 !stopping_ && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        SSL* ssl = nullptr;
        if (tls_) {
            // A handshake the client gives up (or never makes) ends the connection, not the server.
            timeval limit{30, 0};
            // Bounds each wait for the client's bytes to 30 seconds; a handshake that fails is not
            // recorded as a request.
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ::close(fd);
                continue;
            }
        }
        // Both calls return zero or less at the end or on an error, so the loops below treat TLS
        // and plain connections alike.
        auto receive = [&](char* buffer, std::size_t size) -> ssize_t {
            return ssl ? SSL_read(ssl, buffer, static_cast<int>(size)) : ::read(fd, buffer, size);
        };
        auto transmit = [&](const char* bytes, std::size_t size) -> ssize_t {
            return ssl ? SSL_write(ssl, bytes, static_cast<int>(size)) : ::send(fd, bytes, size, MSG_NOSIGNAL);
        };
        std::string data;
        char buf[4096];
        // npos stands for a head that is not complete yet; afterwards this is the full size of the
        // request.
        std::size_t need = std::string::npos;
        while (!stopping_) {
            pollfd q{fd, POLLIN, 0};
            // OpenSSL may hold decrypted bytes while the socket has none, and polling then would
            // wait in vain. Two seconds of silence end the request.
            if ((!ssl || SSL_pending(ssl) == 0) && ::poll(&q, 1, 2000) <= 0) break;
            ssize_t n = receive(buf, sizeof buf);
            if (n <= 0) break;
            data.append(buf, static_cast<size_t>(n));
            auto end = data.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            if (need == std::string::npos) {
                std::size_t length = 0;
                std::string head = data.substr(0, end);
                // Lowercases a copy for the search; the recorded bytes stay as they came.
                for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // The leading line break keeps a field such as X-Content-Length from matching. The
                // 17 below is the length of this search text.
                auto at = head.find("\r\ncontent-length:");
                if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
                // With the blank line's start at 80 and a length of 12, the request is whole at 80
                // + 4 + 12 = 96 bytes. Without a Content-Length it ends with the head.
                need = end + 4 + length;
            }
            if (data.size() >= need) break;
        }
        std::string reply;
        {
            std::lock_guard lock(mutex_);
            // Also reached when reading broke off early, so an entry may be incomplete, or empty
            // if the client sent nothing.
            requests_.push_back(data);
            reply = reply_;
        }
        std::size_t off = 0;
        while (off < reply.size()) {
            // A send may take only part of the bytes, so the loop goes on from where it ended.
            ssize_t n = transmit(reply.data() + off, reply.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        if (ssl) {
            // Sends the TLS closing alert while the socket is still open, so that the client can
            // tell a finished reply from a cut connection.
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

}  // namespace zdtest
