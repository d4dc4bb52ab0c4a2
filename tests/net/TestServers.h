#pragma once
// Servers the network tests talk to: an HTTPS server (the development certificates, a client certificate from the
// development CA required unless told otherwise) whose replies a test scripts per method and path, and a plain
// TCP server that records the exact bytes of each request and answers with canned bytes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zdtest {

// The folder of the development certificates the build made (ca.crt, server.crt, client.p12, other-ca.crt, ...).
std::string certsDirectory();
// A new bundle folder in the sandbox: a copy of the main bundle plus the named files of the certificates folder.
std::string makeBundleCopy(const std::vector<std::string>& extraCertificateFiles = {});

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // as the server parsed them
    std::string body;                                          // empty for multipart bodies (see parts)
    std::multimap<std::string, std::string> params;            // query and form fields, decoded by the server
    struct Part {
        std::string name, fileName, contentType, content;
    };
    std::vector<Part> parts;               // multipart bodies
    std::string clientCertificateSubject;  // common name of the client's certificate, "" without one
    int remotePort = 0;                    // tells connections apart

    std::optional<std::string> header(const std::string& name) const;
};

struct Reply {
    Reply() = default;
    Reply(int status, std::string contentType = "application/json", std::string body = {},
          std::vector<std::pair<std::string, std::string>> headers = {})
        : status(status), contentType(std::move(contentType)), body(std::move(body)), headers(std::move(headers)) {}

    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool gzip = false;                 // compress the body, with Content-Encoding: gzip
    std::string encodedAs;             // the body is already encoded so: sent as it is, with this Content-Encoding
    std::optional<size_t> cutOffAfter;  // announce the whole body, send this many bytes, close
    double stallSeconds = 0;           // send the headers, then nothing for this long
};

class TestHTTPSServer {
public:
    struct Options {
        std::string certificate = "server";    // <name>.crt and <name>.key of the certificates folder
        std::string clientAuthority = "ca";    // "" requires no client certificate
        std::string host = "127.0.0.1";
        int port = 0;                          // 0: any free port
        std::size_t keepAliveMaxCount = 1000;
    };
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    TestHTTPSServer();
    explicit TestHTTPSServer(Options options);
    ~TestHTTPSServer();

    // Before or after start. Unrouted requests get 404.
    void route(const std::string& method, const std::string& path, Handler handler);
    void start();
    void stop();

    int port() const { return port_; }
    std::string baseURL() const;  // https://<host>:<port>
    std::vector<ReceivedRequest> received() const;
    std::size_t count(const std::string& path) const;
    void clearReceived();
    // Waits until the path was requested n times: however long that takes, or (a wait that shows it is not)
    // for the window given, in seconds of real time.
    bool waitForCount(const std::string& path, std::size_t n,
                      double timeoutSeconds = std::numeric_limits<double>::infinity()) const;

private:
    struct Impl;
    Options options_;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// Plain TCP: reads each request's head and its Content-Length body, records the bytes, answers with the reply
// bytes (then closes the connection; a client that leaves before the end only ends the answer). One connection at
// a time, as a simple server does.
class RawHTTPServer {
public:
    struct Options {
        bool tls = false;  // TLS with the development server certificate, asking for no client certificate
        double holdFirstConnectionSeconds = 0;  // the first connection waits this long before it is served
    };
    RawHTTPServer();
    explicit RawHTTPServer(Options options);
    ~RawHTTPServer();
    void setReply(std::string bytes);
    int port() const { return port_; }
    std::string baseURL() const;
    std::vector<std::string> requests() const;

private:
    void serve();
    Options options_;
    void* tls_ = nullptr;  // the SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::string reply_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A free loopback port (nothing listens on it right after).
int freeLoopbackPort();

// Bodies that decode into `decodedBytes` zero bytes (a multiple of a mebibyte) from a small fraction of that: a
// gzip stream as dense as deflate makes it (about 1 KiB per MiB) and a zstd frame of run-length blocks (4 bytes
// per 128 KiB, with a window of 128 KiB).
std::string gzipOfZeros(std::uint64_t decodedBytes);
// The bytes as one gzip stream.
std::string gzipped(const std::string& bytes);
std::string zstdOfZeros(std::uint64_t decodedBytes);
// A whole reply for RawHTTPServer: the status line, the fields and the body with its Content-Length.
std::string rawReply(const std::string& body, const std::vector<std::pair<std::string, std::string>>& fields,
                     const std::string& status = "200 OK");

}  // namespace zdtest
