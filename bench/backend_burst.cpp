// The local back end under a burst of new clients: 500 mutual-TLS clients from 50 loopback addresses connect
// at the same moment, and each asks for the city list once and reads the reply. A burst's figure (the
// benchmark's time) is the 95th percentile of the clients' times from connecting to the whole reply; its
// counters are the median, the slowest, and how many clients were cut (the connection failed or ended
// without a whole reply).
//
// The same burst runs against the HTTP library's own TLS server with its thread pool (32 threads, as the back
// end served before), the same certificates and the same reply, in the same process as the clients. Its
// listen queue is as long as the back end's, so that both meet the burst with the same room. The two servers'
// bursts alternate (back end first, then the library's server first, and so on) after one burst each that is
// not counted, so that a machine growing busier or quieter weighs on both alike.
//
// Goals: the back end's p95 no more than 1.2 times the library server's; no client cut.
// ZD_BURST_CLIENTS sets another burst size (the addresses stay 50).
//
// Memory under large bodies and slow readers, each on a server of its own and read from outside it
// (/proc/<pid>/status): its peak resident memory while the load lasts above what it held before, and what
// it holds above that 3 s after the load has gone.
// - Large bodies: 128 clients from 16 addresses each send a 16 MB upload at once (larger than a photo may be:
//   answered 413 once read whole). Goals: a peak of at most 256 MiB above (the bodies come to 2 GB); 48 MiB
//   after.
// - Slow media readers: 64 clients from 8 addresses ask the media listener for a 10 MiB photo and read nothing
//   for 2 s, then all of it. Goals: a peak of at most 128 MiB above (the replies come to 640 MiB); 48 MiB
//   after.
//
// Fresh calls under a burst of large card lists, on a server of its own: 100 connections from 16 addresses
// post a 1.2 MB card list each at once (read whole, then refused: its first card has no hash), while another
// address makes one fresh call after another (a new TLS connection, the city list, its whole reply) until the
// burst is answered; and as many fresh calls without a burst. The bursts and the calls without alternate, ten
// of each. The figure (the benchmark's time) is the fresh calls' 99th percentile, with the burst and without;
// counters: their median, how many there were, and how many were cut. Goal: with the burst, at most 10 times
// the figure without.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchGoals.h"
#include "support/BackendClient.h"
#include "support/BackendProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAddresses = 50;
constexpr int kRounds = 5;
const std::string kCerts = ZD_DEV_CERTS_DIR;
const std::string kPath = "/apiZendarox/cities/actualList";

int burstClients() {
    const char* text = std::getenv("ZD_BURST_CLIENTS");
    const int clients = text ? std::atoi(text) : 0;
    return clients > 0 ? clients : 500;
}

// The back end as a child process, with a device whose token the clients send.
struct BackendServer {
    zdtest::ScratchBackend server{ZD_BACKEND_BINARY, kCerts, "zd-bench-burst"};
    std::string token;
    std::string citiesReply;  // the body of the clients' request

    BackendServer() {
        zdtest::BackendClient client(server.origin(), kCerts);
        auto registered = client.apiPost("/users/anonymousAuthentication", zdtest::anonymousDeviceForm());
        if (registered.status == 200) token = registered.json().value("token", "");
        client.setBearer(token);
        client.setAcceptEncoding("");
        citiesReply = client.get(kPath).body;
    }
};

// The HTTP library's TLS server as the back end ran it before: a pool of 32 threads, each of which does a
// connection's handshake and serves its requests.
class LibraryServer : public httplib::SSLServer {
public:
    explicit LibraryServer(const std::string& reply)
        : httplib::SSLServer((kCerts + "/server.crt").c_str(), (kCerts + "/server.key").c_str(),
                             (kCerts + "/ca.crt").c_str()) {
        new_task_queue = [] { return new httplib::ThreadPool(32); };
        set_tcp_nodelay(true);
        set_keep_alive_timeout(5);
        set_read_timeout(30);
        set_write_timeout(30);
        Get(kPath, [reply](const httplib::Request&, httplib::Response& response) {
            response.set_content(reply, "application/vnd.apiZendarox.v2.5+json");
        });
        port_ = bind_to_any_port("127.0.0.1");
        if (port_ > 0 && ::listen(svr_sock_, SOMAXCONN) != 0) port_ = -1;
        if (port_ > 0) thread_ = std::thread([this] { listen_after_bind(); });
        while (port_ > 0 && !is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LibraryServer() override {
        stop();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }

private:
    int port_ = -1;
    std::thread thread_;
};

struct Burst {
    double p50 = 0, p95 = 0, slowest = 0;
    int cut = 0;
};

// One client: connects from its address, makes its request and reads the whole reply. Answers the seconds
// it took, or nothing when it was cut.
// A socket bound to a loopback address, whose reads and writes give up after 60 s; -1 when it fails.
// receiveBuffer (bytes, 0 for the system's): a client that takes its replies slowly.
int boundSocket(const std::string& from, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    const timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool connectTo(int fd, int port) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
}

std::optional<double> oneClient(SSL_CTX* context, int port, const std::string& from, const std::string& request,
                                std::latch& ready, std::latch& start) {
    const int fd = boundSocket(from);
    const bool bound = fd >= 0;
    ready.count_down();
    start.wait();
    const auto begin = Clock::now();
    std::optional<double> seconds;
    SSL* ssl = nullptr;
    if (bound && connectTo(fd, port)) {
        ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        SSL_set1_host(ssl, "127.0.0.1");
        if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
            std::string reply;
            char buffer[16 * 1024];
            std::size_t whole = std::string::npos;
            for (;;) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                reply.append(buffer, static_cast<std::size_t>(n));
                const std::size_t headEnd = reply.find("\r\n\r\n");
                if (whole == std::string::npos && headEnd != std::string::npos) {
                    const std::size_t length = reply.find("Content-Length: ");
                    if (length == std::string::npos || length > headEnd) break;
                    whole = headEnd + 4 + std::strtoull(reply.c_str() + length + 16, nullptr, 10);
                }
                if (reply.size() >= whole) {
                    if (reply.rfind("HTTP/1.1 200", 0) == 0)
                        seconds = std::chrono::duration<double>(Clock::now() - begin).count();
                    break;
                }
            }
        }
    }
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
    return seconds;
}

Burst runBurst(SSL_CTX* context, int port, const std::string& request) {
    const int clients = burstClients();
    std::vector<std::optional<double>> results(clients);
    std::latch ready(clients), start(1);
    std::vector<std::thread> threads;
    threads.reserve(clients);
    for (int i = 0; i < clients; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + i % kAddresses);
        threads.emplace_back(
            [&, i, from] { results[i] = oneClient(context, port, from, request, ready, start); });
    }
    ready.wait();
    start.count_down();
    for (auto& thread : threads) thread.join();

    Burst burst;
    std::vector<double> times;
    for (const auto& result : results) {
        if (result)
            times.push_back(*result);
        else
            ++burst.cut;
    }
    if (times.empty()) return burst;
    std::sort(times.begin(), times.end());
    // A cut client counts as slower than every served one.
    auto rank = [&](double share) {
        const std::size_t at = static_cast<std::size_t>(share * clients);
        return at < times.size() ? times[at] : times.back();
    };
    burst.p50 = rank(0.5);
    burst.p95 = rank(0.95);
    burst.slowest = times.back();
    return burst;
}

struct Series {
    std::vector<Burst> bursts[2];  // [library]
    std::size_t reported[2] = {0, 0};
    int cut[2] = {0, 0};
    std::string error;
};

// The clients' TLS settings: the development CA and client certificate.
SSL_CTX* clientContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(context, (kCerts + "/ca.crt").c_str(), nullptr);
    SSL_CTX_use_certificate_file(context, (kCerts + "/client.crt").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context, (kCerts + "/client.key").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return context;
}

Series& series() {
    static Series measured = [] {
        Series s;
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        BackendServer backend;
        if (backend.token.empty() || backend.citiesReply.empty()) {
            s.error = "the back end did not register a device or answer the city list";
            return s;
        }
        LibraryServer library(backend.citiesReply);
        if (library.port() <= 0) {
            s.error = "the library's server did not start";
            return s;
        }
        SSL_CTX* context = clientContext();
        const std::string request = "GET " + kPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                    backend.token + "\r\nConnection: close\r\n\r\n";
        auto once = [&](bool onLibrary) {
            return runBurst(context, onLibrary ? library.port() : backend.server.port(), request);
        };
        once(false);
        once(true);
        for (int round = 0; round < kRounds; ++round) {
            const bool libraryFirst = round % 2 == 1;
            for (bool onLibrary : {libraryFirst, !libraryFirst}) {
                Burst burst = once(onLibrary);
                s.cut[onLibrary] += burst.cut;
                s.bursts[onLibrary].push_back(burst);
            }
        }
        SSL_CTX_free(context);
        return s;
    }();
    return measured;
}

// Reports the next measured burst against that server as this repetition's figures.
void BM_Burst(benchmark::State& state, bool onLibrary) {
    Series& s = series();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    for (auto _ : state) {
        std::size_t& next = s.reported[onLibrary];
        if (next >= s.bursts[onLibrary].size()) return state.SkipWithError("more repetitions than bursts");
        const Burst& burst = s.bursts[onLibrary][next++];
        state.SetIterationTime(burst.p95);
        state.counters["p50_ms"] = burst.p50 * 1e3;
        state.counters["slowest_ms"] = burst.slowest * 1e3;
        state.counters["cut"] = burst.cut;
        state.counters["cut_all"] = s.cut[onLibrary];
    }
}

std::string burstName(bool onLibrary) {
    return "BM_Burst" + std::to_string(burstClients()) + (onLibrary ? "/library" : "/backend");
}

// The name a run's median goes by.
std::string medianOf(const std::string& name) {
    return name + "/iterations:1/repeats:" + std::to_string(kRounds) + "/manual_time";
}

// A TLS client connection from a loopback address, for the memory benchmarks.
class TlsClient {
public:
    TlsClient(SSL_CTX* context, int port, const std::string& from, int receiveBuffer = 0)
        : fd_(boundSocket(from, receiveBuffer)) {
        if (fd_ < 0 || !connectTo(fd_, port)) return;
        ssl_ = SSL_new(context);
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1) {
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
    }
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;
    ~TlsClient() {
        if (ssl_) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
    }

    bool send(std::string_view bytes) {
        while (ssl_ && !bytes.empty()) {
            const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return ssl_ != nullptr;
    }
    // Reads one whole reply with a Content-Length, keeping only its head; answers its status, 0 when it was cut.
    int reply() {
        std::string head;
        char buffer[64 * 1024];
        std::uint64_t left = 0;
        for (;;) {
            const int n = ssl_ ? SSL_read(ssl_, buffer, sizeof buffer) : 0;
            if (n <= 0) return 0;
            if (!head.empty() && head.find("\r\n\r\n") != std::string::npos) {
                left -= std::min<std::uint64_t>(left, static_cast<std::uint64_t>(n));
            } else {
                head.append(buffer, static_cast<std::size_t>(n));
                const std::size_t end = head.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                const std::size_t length = head.find("Content-Length: ");
                if (length == std::string::npos || length > end) return 0;
                const std::uint64_t whole = std::strtoull(head.c_str() + length + 16, nullptr, 10);
                left = whole - std::min<std::uint64_t>(whole, head.size() - end - 4);
            }
            if (left == 0) return std::atoi(head.c_str() + 9);
        }
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
};

// A server of its own for one memory benchmark, with a device, and the figures read from outside it.
struct MemoryServer {
    zdtest::ScratchBackend server{ZD_BACKEND_BINARY, kCerts, "zd-bench-memory"};
    zdtest::BackendClient client{server.origin(), kCerts};
    std::string token;
    long before = 0;  // KiB resident before the load

    MemoryServer() {
        auto registered = client.apiPost("/users/anonymousAuthentication", zdtest::anonymousDeviceForm());
        if (registered.status == 200) token = registered.json().value("token", "");
        client.setBearer(token);
    }
    void measureBefore() { before = server.process().residentMemoryKiB(); }
    // The peak above what it held before, and what it holds above that 3 s after the load.
    void report(benchmark::State& state) {
        state.counters["peak_MiB"] = static_cast<double>(server.process().peakMemoryKiB() - before) / 1024;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        state.counters["after_MiB"] = static_cast<double>(server.process().residentMemoryKiB() - before) / 1024;
    }
};

const std::string kMemoryBoundary = "Boundary-5C1D3F2A";

std::string uploadRequest(const std::string& token, const std::string& picture) {
    const std::string body = zdtest::BackendClient::multipartBody(kMemoryBoundary, "cardImage", "photo.jpg",
                                                                  "image/jpeg", picture);
    return "POST /apiZendarox/cards/imageCreation HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: multipart/form-data; boundary=" + kMemoryBoundary +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void BM_LargeBodies(benchmark::State& state) {
    constexpr int kClients = 128;
    constexpr int kBodyAddresses = 16;
    SSL_CTX* context = clientContext();
    // Larger than a photo may be: read whole, then refused.
    const std::string picture(16000000 - 512, 'x');
    for (auto _ : state) {
        MemoryServer memory;
        if (memory.token.empty()) return state.SkipWithError("the back end did not register a device");
        const std::string request = uploadRequest(memory.token, picture);
        memory.measureBefore();
        const auto start = Clock::now();
        std::atomic<int> refused{0}, other{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back([&, i] {
                TlsClient client(context, memory.server.port(), "127.0.0." + std::to_string(2 + i % kBodyAddresses));
                const int status = client.send(request) ? client.reply() : 0;
                ++(status == 413 ? refused : other);
            });
        for (auto& client : clients) client.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["read_whole"] = refused.load();
        state.counters["other"] = other.load();
        memory.report(state);
    }
    SSL_CTX_free(context);
}

void BM_SlowMediaReaders(benchmark::State& state) {
    constexpr int kReaders = 64;
    constexpr int kReaderAddresses = 8;
    SSL_CTX* context = clientContext();
    std::string picture = "\xFF\xD8\xFF\xE0";
    picture.resize(10 * 1024 * 1024, 'p');
    for (auto _ : state) {
        MemoryServer memory;
        if (memory.token.empty()) return state.SkipWithError("the back end did not register a device");
        auto stored = memory.client.send(
            "POST", "/apiZendarox/cards/imageCreation",
            zdtest::BackendClient::multipartBody(kMemoryBoundary, "cardImage", "photo.jpg", "image/jpeg", picture),
            "multipart/form-data; boundary=" + kMemoryBoundary);
        const std::string address = stored.status == 200 ? stored.json().value("imagePath", "") : "";
        if (address.find("/uploads/") == std::string::npos) return state.SkipWithError("the photo was not stored");
        const std::string request = "GET " + address.substr(address.find("/uploads/")) +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        const int port = std::stoi(address.substr(address.rfind(':') + 1));
        memory.measureBefore();
        const auto start = Clock::now();
        std::vector<std::unique_ptr<TlsClient>> readers;
        for (int i = 0; i < kReaders; ++i) {
            readers.push_back(std::make_unique<TlsClient>(
                context, port, "127.0.0." + std::to_string(2 + i % kReaderAddresses), 4096));
            readers.back()->send(request);
        }
        // Nothing read for a while: what the readers have not taken waits with their connections.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::atomic<int> whole{0};
        std::vector<std::thread> reading;
        for (auto& reader : readers) reading.emplace_back([&, r = reader.get()] { whole += r->reply() == 200; });
        for (auto& thread : reading) thread.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["read_whole"] = whole.load();
        readers.clear();
        memory.report(state);
    }
    SSL_CTX_free(context);
}

// A card list of about `bytes` bytes as the application sends it (pretty-printed, every byte but letters and
// digits percent-encoded), whose first card has no hash.
std::string unnamedCardList(const std::string& deviceHash, std::size_t bytes) {
    nlohmann::json cards = nlohmann::json::array();
    const nlohmann::json card{{"cardName", "Карта лояльности"}, {"cardNotes", std::string(1000, 'n')},
                              {"barcodeType", "EAN13"}, {"barcodeNumber", "2000000000015"}, {"updatedAgo", 0.25}};
    const std::size_t perCard = zdtest::BackendClient::formEncode({{"c", card.dump(2)}}).size();
    for (std::size_t size = 0; size < bytes; size += perCard) {
        cards.push_back(card);
        if (cards.size() > 1) cards.back()["hash"] = "burst-" + std::to_string(cards.size());
    }
    return zdtest::BackendClient::formEncode({{"deviceHash", deviceHash}, {"cards", cards.dump(2)}});
}

struct FreshCallSeries {
    std::vector<double> seconds[2];  // [under the burst]
    int cut[2] = {0, 0};
    std::string error;
};

// One fresh call: a new connection from `from`, the request, the whole reply. Its seconds, or none when it
// was cut or not answered 200.
std::optional<double> freshCall(SSL_CTX* context, int port, const std::string& from, const std::string& request) {
    const auto start = Clock::now();
    TlsClient client(context, port, from);
    if (!client.send(request) || client.reply() != 200) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

FreshCallSeries& freshCallSeries() {
    static FreshCallSeries measured = [] {
        constexpr int kRounds = 10;
        constexpr int kPosters = 100;
        constexpr int kPosterAddresses = 16;
        FreshCallSeries s;
        MemoryServer memory;
        // A device whose lists the burst posts.
        auto registered = memory.client.apiPost("/users/anonymousAuthentication", zdtest::anonymousDeviceForm());
        const std::string token = registered.status == 200 ? registered.json().value("token", "") : "";
        const std::string deviceHash = registered.status == 200 ? registered.json().value("deviceHash", "") : "";
        if (memory.token.empty() || token.empty() || deviceHash.empty()) {
            s.error = "the back end did not register a device";
            return s;
        }
        const std::string list = unnamedCardList(deviceHash, 1200 * 1000);
        SSL_CTX* context = clientContext();
        const int port = memory.server.port();
        const std::string fresh = "GET " + kPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                  memory.token + "\r\nConnection: close\r\n\r\n";
        auto measure = [&](bool underBurst, std::atomic<bool>& going) {
            while (going) {
                if (auto seconds = freshCall(context, port, "127.0.0.200", fresh))
                    s.seconds[underBurst].push_back(*seconds);
                else
                    ++s.cut[underBurst];
                if (!underBurst && s.seconds[0].size() + s.cut[0] >= s.seconds[1].size() + s.cut[1]) going = false;
            }
        };
        for (int round = 0; round < kRounds; ++round) {
            // With a burst: the calls go on until every list is answered.
            std::atomic<bool> going{true};
            std::atomic<int> left{kPosters};
            const std::string request = "POST /apiZendarox/cards/creation HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Authorization: Bearer " + token +
                                        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                        std::to_string(list.size()) + "\r\nConnection: close\r\n\r\n" + list;
            std::vector<std::thread> posters;
            for (int i = 0; i < kPosters; ++i)
                posters.emplace_back([&, i] {
                    TlsClient poster(context, port, "127.0.0." + std::to_string(2 + i % kPosterAddresses));
                    if (poster.send(request)) poster.reply();
                    if (--left == 0) going = false;
                });
            measure(true, going);
            for (auto& poster : posters) poster.join();
            // As many without.
            going = true;
            measure(false, going);
        }
        SSL_CTX_free(context);
        return s;
    }();
    return measured;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

void BM_FreshCalls(benchmark::State& state, bool underBurst) {
    FreshCallSeries& s = freshCallSeries();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    const std::vector<double>& seconds = s.seconds[underBurst];
    for (auto _ : state) {
        state.SetIterationTime(percentile(seconds, 0.99));
        state.counters["p50_ms"] = percentile(seconds, 0.5) * 1e3;
        state.counters["calls"] = static_cast<double>(seconds.size());
        state.counters["cut"] = s.cut[underBurst];
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (bool onLibrary : {false, true})
        benchmark::RegisterBenchmark(burstName(onLibrary).c_str(), BM_Burst, onLibrary)
            ->Iterations(1)
            ->Repetitions(kRounds)
            ->ReportAggregatesOnly(true)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LargeBodies", BM_LargeBodies)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SlowMediaReaders", BM_SlowMediaReaders)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (bool underBurst : {false, true})
        benchmark::RegisterBenchmark(underBurst ? "BM_FreshCalls/listBurst" : "BM_FreshCalls/alone", BM_FreshCalls,
                                     underBurst)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    using namespace benchgoals;
    const std::string bodies = "BM_LargeBodies/iterations:1/manual_time";
    const std::string readers = "BM_SlowMediaReaders/iterations:1/manual_time";
    const std::string freshUnderBurst = "BM_FreshCalls/listBurst/iterations:1/manual_time";
    const std::string freshAlone = "BM_FreshCalls/alone/iterations:1/manual_time";
    return runWithGoals(argc, argv,
                        {realRatioTo(medianOf(burstName(false)), medianOf(burstName(true)), 1.2),
                         counterAtMost(medianOf(burstName(false)), "cut_all", 0, "clients"),
                         counterAtMost(bodies, "peak_MiB", 256, "MiB"), counterAtMost(bodies, "after_MiB", 48, "MiB"),
                         counterAtMost(readers, "peak_MiB", 128, "MiB"),
                         counterAtMost(readers, "after_MiB", 48, "MiB"),
                         realRatioTo(freshUnderBurst, freshAlone, 10)});
}
