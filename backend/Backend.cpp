#include "Backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "OwnerStorage.h"
#include "Support.h"
#include "util/DownloadLimits.h"

namespace backend {

using nlohmann::json;

namespace {

constexpr const char* kApiPrefix = "/apiZendarox";
constexpr const char* kMediaType = "application/vnd.apiZendarox.v2.5+json";
// A body of the admin path or the feedback form.
constexpr std::size_t kMaxTextBody = 4 * 1024 * 1024;
// A declared length over the largest body any route takes is refused before anything is read.
constexpr std::size_t kMaxDeclaredBody = std::max({kMaxFormBody, kMaxMultipartBody, kMaxTextBody});
constexpr std::size_t kMaxParts = 16;
// What the spool leaves free of the data disk for the store: a card list of the largest wallet written to
// the store and its journal, with room to spare.
constexpr std::uint64_t kStoreReserve = 64 * 1024 * 1024;
// Small replies are not worth compressing.
constexpr std::size_t kGzipThreshold = 128;
// What an owner's cards may take in the card list reply, which answers all of them: what the application takes
// of a reply (counted uncompressed, as it decodes it), less the reply's frame.
constexpr std::int64_t kMaxCardListReply = static_cast<std::int64_t>(download_limits::kAPIReplyBytes) - 64;
// The photos that no card refers to are looked for every eighth of their grace time, at least once a minute,
// and removed so many in one go.
double sweepSeconds(double grace) { return std::clamp(grace / 8, 0.05, 60.0); }
constexpr std::size_t kSweepBatch = 256;

const char* statusText(int status) {
    switch (status) {
        case 400: return "bad request";
        case 401: return "the bearer token was rejected";
        case 403: return "forbidden";
        case 404: return "not found";
        case 405: return "method not allowed";
        case 406: return "not acceptable";
        case 408: return "the request came too slowly";
        case 413: return "request too large";
        case 414: return "request address too long";
        case 415: return "unsupported media type";
        case 416: return "range not satisfiable";
        case 422: return "unprocessable data";
        case 423: return "method blocked";
        case 500: return "internal server error";
        case 503: return "the server is busy";
        default: return "request failed";
    }
}

json errorBody(int status, const std::string& message) { return json{{"status", status}, {"error", message}}; }
json errorBody(const HttpError& e) {
    json body = errorBody(e.status(), e.what());
    if (!e.listName().empty()) body[e.listName()] = e.list();
    return body;
}

// The application asks for the versioned media type; JSON and wildcards are fine too.
bool acceptsMediaType(const std::string& accept) {
    return accept.find(kMediaType) != std::string::npos || accept.find("application/json") != std::string::npos ||
           accept.find("*/*") != std::string::npos || accept.find("application/*") != std::string::npos;
}

std::string contentTypeOf(const httplib::Request& request) {
    std::string type = request.get_header_value("Content-Type");
    return lowercase(trim(type.substr(0, type.find(';'))));
}

// The declared Content-Length; nothing when there is none. Throws 400 for one that is not a number.
std::optional<std::uint64_t> declaredLength(const httplib::Request& request) {
    if (!request.has_header("Content-Length")) return std::nullopt;
    const std::string text = trim(request.get_header_value("Content-Length"));
    if (text.empty() || text.size() > 19 || !isDigits(text)) throw badRequest("the Content-Length is not a number");
    return std::stoull(text);
}

bool isChunked(const httplib::Request& request) {
    return lowercase(trim(request.get_header_value("Transfer-Encoding"))) == "chunked";
}

// Why the end of a request's body cannot be told for certain from its head, or nothing. Where a length stands
// beside chunks, or two lengths disagree, or the transfer coding is not plain chunks, the HTTP layer and a
// client (or a proxy in front) could each take the body to end elsewhere, and the rest for another request.
std::optional<std::string> framingFault(const httplib::Request& request) {
    const std::size_t lengths = request.get_header_value_count("Content-Length");
    const std::size_t codings = request.get_header_value_count("Transfer-Encoding");
    if (lengths > 0 && codings > 0) return "Content-Length and Transfer-Encoding together";
    for (std::size_t i = 1; i < lengths; ++i)
        if (trim(request.get_header_value("Content-Length", i)) != trim(request.get_header_value("Content-Length")))
            return "two different Content-Length values";
    if (codings > 1 || (codings == 1 && !isChunked(request))) return "a transfer coding other than chunked";
    return std::nullopt;
}

// The content coding a request body is sent in, when it is one other than identity: the HTTP layer would
// decode gzip, deflate and br bodies as it reads them, and every budget counts the bytes that come, not what
// they decode to. The application never sends one. Of a list of codings ("identity, gzip"), any but identity
// counts.
std::optional<std::string> contentCoding(const httplib::Request& request) {
    for (std::size_t i = 0; i < request.get_header_value_count("Content-Encoding"); ++i) {
        const std::string value = request.get_header_value("Content-Encoding", i);
        std::size_t start = 0;
        while (start <= value.size()) {
            const std::size_t end = std::min(value.find(',', start), value.size());
            const std::string coding = lowercase(trim(std::string_view(value).substr(start, end - start)));
            if (!coding.empty() && coding != "identity") return coding;
            start = end + 1;
        }
    }
    return std::nullopt;
}

bool isLoopback(const std::string& address) {
    return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

void makePrivateFolder(const std::string& path) {
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), 0700);
}

const char* fileType(std::string_view name) {
    const std::string extension = lowercase(name.substr(std::min(name.rfind('.'), name.size())));
    if (extension == ".png") return "image/png";
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    if (extension == ".gif") return "image/gif";
    if (extension == ".webp") return "image/webp";
    return "application/octet-stream";
}

// What a parsed JSON value takes of memory at most, its share of its container's room included (an empty
// object in a list: the list's slot, the object and the allocator's overhead).
constexpr std::uint64_t kJsonValueMemory = 128;

}  // namespace

// A multipart body takes its parts; a form the body, its decoded fields and their texts, and the values its
// JSON fields may hold (each at least two bytes of text, and no more than its rule allows); a text body (the
// admin path's JSON) the body and its values.
std::uint64_t Backend::workMemory(BodyKind kind, const FormRules& rules, std::uint64_t bytes) {
    switch (kind) {
        case BodyKind::None: return 0;
        case BodyKind::Multipart: return bytes;
        case BodyKind::Text: return bytes + (bytes / 2 + 1) * kJsonValueMemory;
        case BodyKind::Form: break;
    }
    std::uint64_t values = 0;
    for (const JsonFieldRule& rule : rules.json)
        values += std::min<std::uint64_t>(rule.maxValues, std::min<std::uint64_t>(bytes, rule.maxLength) / 2 + 1);
    return 3 * bytes + values * kJsonValueMemory;
}

namespace {

// What a body that has come whole holds: its declared length, or what has come of its chunks, within the
// route's limit.
std::size_t bodySize(const ConnectionGuard& guard, std::optional<std::uint64_t> declared, std::size_t limit) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(declared ? *declared : guard.bodyBytes(), limit));
}

// Serves the files of a folder under a path. What the socket does not take at once of a file is sent from the
// file as its client takes it (the guard's replyFromFile), so that a slow client holds neither memory nor a
// copy of the file on the disk; where the guard cannot (several ranges, whose separators come between the
// pieces), a file is read a piece at a time and what its client has not yet taken waits with the connection.
void serveFiles(httplib::Server& server, ConnectionGuard& guard, const std::string& path,
                const std::string& folder) {
    server.Get(path + "/([^/]+)", [folder, &guard](const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.matches[1].str();
        const int fd = name[0] == '.' ? -1 : ::open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        struct stat about {};
        if (fd < 0 || ::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
            if (fd >= 0) ::close(fd);
            response.status = 404;
            return;
        }
        auto file = std::shared_ptr<const int>(new int(fd), [](const int* open) {
            ::close(*open);
            delete open;
        });
        const bool onePiece = request.ranges.size() <= 1;
        response.set_content_provider(
            static_cast<std::size_t>(about.st_size), fileType(name),
            [file, onePiece, &guard](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                static const char kCounted[64 * 1024] = {};
                if (onePiece && guard.replyFromFile(file, offset, length)) {
                    // The HTTP layer counts the bytes it writes: these are counted, not sent.
                    for (std::size_t left = length; left > 0;) {
                        const std::size_t n = std::min(left, sizeof kCounted);
                        if (!sink.write(kCounted, n)) return false;
                        left -= n;
                    }
                    return true;
                }
                char piece[64 * 1024];
                const ssize_t n = ::pread(*file, piece, std::min(length, sizeof piece), static_cast<off_t>(offset));
                return n > 0 && sink.write(piece, static_cast<std::size_t>(n));
            });
    });
}

}  // namespace

std::string Principal::owner() const {
    return userId ? "u:" + std::to_string(userId) : "d:" + std::to_string(deviceId);
}

std::string Call::capture(std::size_t index) const {
    return index < request.matches.size() ? request.matches[index].str() : std::string();
}

const FormPart* Call::part(const std::string& name) const {
    for (const auto& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

const Principal& Call::principal() const {
    if (!who) throw HttpError(401, "a bearer token is required");
    return *who;
}

json Switches::toJson() const {
    return json{{"testMode", testMode},       {"testSmsCode", testSmsCode}, {"gzip", gzip},
                {"rateLimited", rateLimited}, {"rateLimitReset", rateLimitReset}, {"smsLimit", smsLimit},
                {"smsWindow", smsWindow},     {"blocked", blocked},         {"faults", faults},
                {"clockOffset", clockOffset}};
}

void Switches::apply(const json& changes) {
    if (!changes.is_object()) throw badRequest("the switches must be a JSON object");
    Switches next = *this;
    auto boolean = [](const json& value, const std::string& key) {
        if (!value.is_boolean()) throw badRequest("\"" + key + "\" must be true or false");
        return value.get<bool>();
    };
    auto integer = [](const json& value, const std::string& key, int min, int max) {
        if (!value.is_number_integer() || value.get<long long>() < min || value.get<long long>() > max)
            throw badRequest("\"" + key + "\" must be an integer from " + std::to_string(min) + " to " +
                             std::to_string(max));
        return value.get<int>();
    };
    for (const auto& [key, value] : changes.items()) {
        if (key == "testMode") {
            next.testMode = boolean(value, key);
        } else if (key == "testSmsCode") {
            if (!value.is_string() || !isDigits(value.get<std::string>()) || value.get<std::string>().size() < 4 ||
                value.get<std::string>().size() > 8)
                throw badRequest("\"testSmsCode\" must be 4 to 8 digits");
            next.testSmsCode = value.get<std::string>();
        } else if (key == "gzip") {
            next.gzip = boolean(value, key);
        } else if (key == "rateLimited") {
            next.rateLimited = boolean(value, key);
        } else if (key == "rateLimitReset") {
            if (!value.is_string()) throw badRequest("\"rateLimitReset\" must be a text");
            next.rateLimitReset = value.get<std::string>();
        } else if (key == "smsLimit") {
            next.smsLimit = integer(value, key, 1, 1000);
        } else if (key == "smsWindow") {
            next.smsWindow = integer(value, key, 1, 86400);
        } else if (key == "blocked") {
            if (!value.is_array()) throw badRequest("\"blocked\" must be a list of paths");
            next.blocked.clear();
            for (const auto& path : value) {
                if (!path.is_string() || path.get<std::string>().empty() || path.get<std::string>()[0] != '/')
                    throw badRequest("\"blocked\" must be a list of paths such as /users/authentication");
                next.blocked.insert(path.get<std::string>());
            }
        } else if (key == "faults") {
            if (!value.is_object()) throw badRequest("\"faults\" must map paths to statuses");
            next.faults.clear();
            for (const auto& [path, status] : value.items()) {
                if (path.empty() || path[0] != '/') throw badRequest("\"faults\" must map paths to statuses");
                next.faults[path] = integer(status, "faults/" + path, 400, 599);
            }
        } else if (key == "clockOffset") {
            // Up to ten years ahead.
            if (!value.is_number() || !(value.get<double>() >= 0) || value.get<double>() > 10 * 365 * 86400.0)
                throw badRequest("\"clockOffset\" must be a number of seconds from 0 to ten years");
            next.clockOffset = value.get<double>();
        } else {
            throw badRequest("unknown switch \"" + key + "\"");
        }
    }
    *this = std::move(next);
}

// The API listener's request handling on bytes in memory: one request in, its reply out.
class Backend::RawServer : public httplib::Server {
public:
    std::string serve(std::string_view request) {
        MemoryStream stream(request);
        bool closed = false;
        process_request(stream, true, closed, setMultipartTypeAside);
        return std::move(stream.written);
    }

private:
    struct MemoryStream : httplib::Stream {
        explicit MemoryStream(std::string_view input) : input(input) {}
        bool is_readable() const override { return true; }
        bool is_writable() const override { return true; }
        ssize_t read(char* out, size_t size) override {
            size = std::min(size, input.size());
            std::copy_n(input.data(), size, out);
            input.remove_prefix(size);
            return static_cast<ssize_t>(size);
        }
        ssize_t write(const char* data, size_t size) override {
            written.append(data, size);
            return static_cast<ssize_t>(size);
        }
        void get_remote_ip_and_port(std::string& ip, int& port) const override {
            ip = "127.0.0.1";
            port = 0;
        }
        void get_local_ip_and_port(std::string& ip, int& port) const override {
            ip = "127.0.0.1";
            port = 0;
        }
        socket_t socket() const override { return INVALID_SOCKET; }

        std::string_view input;
        std::string written;
    };
};

Backend::Backend(Config config)
    : config_(std::move(config)),
      deviceWrites_(config_.anonymousWrites),
      addressWrites_(config_.anonymousWrites.times(kDevicesPerAddress)),
      registrations_(config_.anonymousWrites),
      storedByAddress_(WriteQuota::Limits{std::numeric_limits<std::size_t>::max(),
                                          config_.storage.device * kDevicesPerAddress,
                                          config_.anonymousWrites.seconds}),
      held_(config_.heldMemory, config_.dataDir, config_.spoolDisk.value_or(Spool::Budget::kNoLimit)),
      apiGuard_(std::make_unique<ConnectionGuard>(config_.limits, held_, memoryReturn_)),
      mediaGuard_(std::make_unique<ConnectionGuard>(config_.limits, held_, memoryReturn_)) {
    imagesDir_ = config_.dataDir + "/images";
    uploadsDir_ = config_.dataDir + "/uploads";
    switches_.testMode = config_.testMode;
}

void Backend::registerRoutes() {
    registerAuthRoutes();
    registerDeviceRoutes();
    registerCardRoutes();
    registerCatalogueRoutes();
    registerAdminRoutes();
    registerFeedbackRoutes();
    refuseUnroutedBodies();
}

void Backend::startWithoutListening() {
    openDatabase();
    budgetDisk();
    raw_ = std::make_unique<RawServer>();
    configure(*raw_, *apiGuard_, true);
    routes_ = raw_.get();
    registerRoutes();
}

std::string Backend::serveRawRequest(std::string_view request) {
    if (!raw_) throw std::logic_error("serveRawRequest needs startWithoutListening");
    return raw_->serve(request);
}

Backend::~Backend() { stop(); }

void Backend::openDatabase() {
    makePrivateFolder(config_.dataDir);
    makePrivateFolder(imagesDir_);
    makePrivateFolder(uploadsDir_);
    // An upload whose process ended between its write and its rename left its temporary file, which no
    // record names and nothing else would ever remove.
    if (const std::size_t removed = removeUnfinishedWrites(uploadsDir_))
        logLine(LogLevel::Info, "removed " + std::to_string(removed) + " unfinished uploads");
    db_ = std::make_unique<Database>(config_.dataDir + "/backend.sqlite");
    db_->exec(R"SQL(
        CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
        CREATE TABLE IF NOT EXISTS catalogue(kind TEXT PRIMARY KEY, document TEXT NOT NULL);
        CREATE TABLE IF NOT EXISTS users(
            id INTEGER PRIMARY KEY, phone TEXT UNIQUE, fb_user_id TEXT UNIQUE, fb_name TEXT,
            created REAL NOT NULL);
        CREATE TABLE IF NOT EXISTS devices(
            id INTEGER PRIMARY KEY, hash TEXT NOT NULL UNIQUE, info TEXT NOT NULL, city TEXT, regions TEXT,
            push_uuid TEXT, push_system TEXT, user_id INTEGER REFERENCES users(id), created REAL NOT NULL);
        CREATE TABLE IF NOT EXISTS tokens(
            digest TEXT PRIMARY KEY, device_id INTEGER REFERENCES devices(id),
            user_id INTEGER REFERENCES users(id), created REAL NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
        CREATE TABLE IF NOT EXISTS cards(
            id INTEGER PRIMARY KEY, owner TEXT NOT NULL, hash TEXT NOT NULL, name TEXT NOT NULL,
            comment TEXT NOT NULL, notes TEXT NOT NULL, barcode_type TEXT NOT NULL,
            barcode_changed INTEGER NOT NULL, back_photo TEXT NOT NULL, face_photo TEXT NOT NULL,
            barcode_number TEXT NOT NULL, stripe_number TEXT NOT NULL, printed_number TEXT NOT NULL,
            brand_hash TEXT NOT NULL, views INTEGER NOT NULL DEFAULT 0, modified_at REAL NOT NULL,
            position INTEGER NOT NULL, size INTEGER NOT NULL DEFAULT 0, UNIQUE(owner, hash));
        CREATE TABLE IF NOT EXISTS likes(
            owner TEXT NOT NULL, offer TEXT NOT NULL, liked INTEGER NOT NULL, updated REAL NOT NULL,
            PRIMARY KEY(owner, offer));
        CREATE TABLE IF NOT EXISTS shares(
            id INTEGER PRIMARY KEY, owner TEXT NOT NULL, offer TEXT NOT NULL, kind TEXT NOT NULL,
            target TEXT NOT NULL, category TEXT NOT NULL, created REAL NOT NULL);
        CREATE TABLE IF NOT EXISTS events(
            id INTEGER PRIMARY KEY, device_id INTEGER, event_type TEXT NOT NULL, fields TEXT NOT NULL,
            received REAL NOT NULL);
        CREATE TABLE IF NOT EXISTS uploads(
            name TEXT PRIMARY KEY, owner TEXT NOT NULL, size INTEGER NOT NULL, created REAL NOT NULL,
            unreferenced_since REAL);
        INSERT OR IGNORE INTO meta(key, value) VALUES('schemaVersion', '1');
    )SQL");
    OwnerStorage::prepare(*db_, unixNow(), [this] { measureStoredCards(); });
    catalogue_.load(*db_, config_.seedDir, unixNow());

    // The seed pictures are served from the data folder, so that the folder holds all the server serves.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(config_.seedDir + "/images", error)) {
        if (!entry.is_regular_file()) continue;
        std::filesystem::copy_file(entry.path(), imagesDir_ + "/" + entry.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    if (error) throw std::runtime_error("cannot read the seed pictures in " + config_.seedDir + "/images");
}

void Backend::configure(httplib::Server& server, ConnectionGuard& guard, bool takesBodies) {
    const std::string busy = errorBody(503, "the server is busy: try again").dump();
    guard.setBusyReply("HTTP/1.1 503 Service Unavailable\r\nContent-Type: " + std::string(kMediaType) +
                       "\r\nContent-Length: " + std::to_string(busy.size()) + "\r\nConnection: close\r\n\r\n" + busy);
    // Headers and body go out in separate writes: without this each reply waits for a delayed ACK.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000);
    // Each route reads its body itself and stops at its own limit; the HTTP layer's limit only backs that up.
    server.set_payload_max_length(2 * kMaxDeclaredBody);
    server.set_pre_routing_handler([&guard, takesBodies](const httplib::Request& request,
                                                         httplib::Response& response) {
        guard.headReceived();
        // A body whose end is in doubt, or declared larger than any call takes, or sent where no call takes
        // one (any body on the media listener; one with another method than those of the calls and of the
        // handlers that refuse unrouted bodies, which the HTTP layer would read whole), or in a content coding
        // (which would be decoded past every budget), is refused before a byte of it is read; the rest of it
        // stays unread, so the connection ends.
        std::optional<HttpError> refusal;
        try {
            const std::string& method = request.method;
            const bool bodyTaken =
                takesBodies && (method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE");
            if (auto fault = framingFault(request))
                refusal.emplace(400, "the request's framing is ambiguous: " + *fault);
            else if (!bodyTaken && (isChunked(request) || declaredLength(request).value_or(0) > 0))
                refusal.emplace(413, takesBodies ? "no call takes a body with " + method
                                                 : std::string("this listener takes no request body"));
            else if (auto coding = contentCoding(request);
                     coding && (isChunked(request) || declaredLength(request).value_or(0) > 0))
                refusal.emplace(415, "a request body in the content coding \"" + *coding + "\" is not taken");
            else if (declaredLength(request).value_or(0) > kMaxDeclaredBody)
                refusal.emplace(413, statusText(413));
        } catch (const HttpError& e) {
            refusal = e;
        }
        if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
        response.status = refusal->status();
        response.set_header("Connection", "close");
        response.set_content(errorBody(refusal->status(), refusal->what()).dump(), kMediaType);
        guard.closeAfterReply();
        return httplib::Server::HandlerResponse::Handled;
    });
    // Errors found by the HTTP layer itself (no route, a malformed request or multipart body, a body over
    // the limit) get the same JSON error body as the calls' own errors.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            response.set_content(errorBody(response.status, statusText(response.status)).dump(), kMediaType);
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        // A handler's own error status stands (a full disk is answered 503 wherever it is met).
        int status = 500;
        std::string message = statusText(500);
        try {
            std::rethrow_exception(error);
        } catch (const HttpError& e) {
            status = e.status();
            message = e.what();
        } catch (...) {
        }
        response.status = status;
        response.set_content(errorBody(status, message).dump(), kMediaType);
    });
    server.set_logger([&guard](const httplib::Request& request, const httplib::Response& response) {
        // A request set aside to await its body is logged when it is handled again.
        if (guard.setAside()) return;
        // The path only: no query, no header and no body reaches the log.
        if (requestLogging())
            logLine(LogLevel::Info, request.method + " " + request.path + " " + std::to_string(response.status));
        // After a malformed request or a body the HTTP layer refused, where the next request would start is
        // unknown.
        if (response.status == 400 || response.status == 413 || response.status == 414 || response.status == 431)
            guard.closeAfterReply();
    });
    serveFiles(server, guard, "/images", imagesDir_);
    serveFiles(server, guard, "/uploads", uploadsDir_);
}

void Backend::budgetDisk() {
    const std::optional<std::uint64_t> free = freeDiskSpace(config_.dataDir);
    if (free && !config_.spoolDisk) held_.limitDisk(*free / 4);
    // What is kept free for the store is measured once, at the data folder's first start, and kept in it: the
    // free space of a later start is less by what the data has taken since, and room measured from it would
    // shrink with every start until the store's own writes found none.
    std::optional<std::uint64_t> first;
    if (free)
        db_->query("INSERT OR IGNORE INTO meta(key, value) VALUES('firstFreeSpace', ?)")
            .bind(1, std::to_string(*free))
            .run();
    {
        auto q = db_->query("SELECT value FROM meta WHERE key = 'firstFreeSpace'");
        if (q.step() && isDigits(q.text(0)) && q.text(0).size() <= 19) first = std::stoull(q.text(0));
    }
    // The store keeps room for its largest writes however full the disk gets later, within its share.
    if (first) held_.keepFree(std::min(kStoreReserve, *first / 4));
    // Writes without an account stop well before that, so that the store's own writes still find room once
    // they have taken what they may.
    writeFloor_ = config_.writeFloor.value_or(std::min(2 * kStoreReserve, first.value_or(0) / 2));
}

void Backend::start() {
    openDatabase();
    budgetDisk();
    const std::string certs = config_.certsDir;
    // The guards do the handshakes, wait for request heads and hand requests to their workers.
    api_ = std::make_unique<Listener>(certs + "/server.crt", certs + "/server.key", (certs + "/ca.crt").c_str(),
                                      *apiGuard_);
    media_ = std::make_unique<Listener>(certs + "/server.crt", certs + "/server.key", nullptr, *mediaGuard_);
    // Their connections take the process's descriptors alike.
    api_->shareDescriptorsWith(*mediaGuard_);
    media_->shareDescriptorsWith(*apiGuard_);
    if (!api_->is_valid() || !media_->is_valid())
        throw std::runtime_error("cannot load server.crt, server.key and ca.crt from " + certs);
    // A server that asks for client certificates must name its session context, or OpenSSL fails every
    // resumed session with an internal error (clients such as libcurl resume sessions when they reconnect).
    static const unsigned char sessionContext[] = "zendarox-backend";
    for (auto* server : {api_.get(), media_.get()})
        SSL_CTX_set_session_id_context(server->ssl_context(), sessionContext, sizeof sessionContext - 1);
    configure(*api_, *apiGuard_, true);
    // The media listener only serves files.
    configure(*media_, *mediaGuard_, false);
    routes_ = api_.get();
    registerRoutes();

    port_ = api_->bind("127.0.0.1", config_.port);
    mediaPort_ = media_->bind("127.0.0.1", config_.mediaPort);
    apiThread_ = std::thread([this] { api_->run(); });
    mediaThread_ = std::thread([this] { media_->run(); });
    sweeper_ = std::thread([this] { removeUnreferencedUploads(); });
    for (int i = 0; i < 5000 && !(api_->running() && media_->running()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!api_->running() || !media_->running()) throw std::runtime_error("the listeners did not start");
}

void Backend::stop() {
    {
        std::lock_guard lock(sweeperMutex_);
        sweeperStop_ = true;
    }
    sweeperWake_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
    if (api_) api_->halt();
    if (media_) media_->halt();
    if (apiThread_.joinable()) apiThread_.join();
    if (mediaThread_.joinable()) mediaThread_.join();
    // Let the call in progress finish its work on the data, then end the connections.
    { std::lock_guard lock(mutex_); }
    apiGuard_->stop();
    mediaGuard_->stop();
}

std::string Backend::mediaBase() const { return "https://127.0.0.1:" + std::to_string(mediaPort_); }

void Backend::route(const char* method, const std::string& pattern, Access access, BodyKind body,
                    Handler handler, FormRules rules, Preparation prepare, Quota quota) {
    std::string full = kApiPrefix + pattern;
    std::string_view m = method;
    if (body != BodyKind::None) {
        // Bodies are read here rather than by the HTTP layer, which reads a body to its end before it looks
        // at its size and refuses form bodies over 8 KiB (the card list of a full wallet is larger).
        auto fn = [this, access, body, handler, rules = std::move(rules), prepare, quota](
                      const httplib::Request& request, httplib::Response& response,
                      const httplib::ContentReader& reader) {
            dispatch(request, response, access, body, handler, rules, prepare, quota, &reader);
        };
        if (m == "POST")
            routes_->Post(full, fn);
        else if (m == "PUT")
            routes_->Put(full, fn);
        else
            throw std::logic_error("a body needs POST or PUT");
        return;
    }
    auto fn = [this, access, body, handler, prepare, quota](const httplib::Request& request,
                                                            httplib::Response& response) {
        dispatch(request, response, access, body, handler, FormRules{}, prepare, quota, nullptr);
    };
    if (m == "GET")
        routes_->Get(full, fn);
    else
        throw std::logic_error("a call without a body is a GET");
}

void Backend::refuseUnroutedBodies() {
    // Registered last, so they take only what no call took; the HTTP layer would otherwise read the body
    // into memory before answering 404.
    auto refuse = [this](const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader&) {
        Reply reply{404, errorBody(404, statusText(404)), {}};
        // Its body stays unread; a body-less request leaves the connection usable.
        if (declaredLength(request).value_or(0) > 0 || isChunked(request)) {
            apiGuard_->closeAfterReply();
            reply.headers.emplace_back("Connection", "close");
        }
        write(request, response, reply, false, kMediaType);
    };
    routes_->Post(".*", refuse);
    routes_->Put(".*", refuse);
    routes_->Patch(".*", refuse);
    routes_->Delete(".*", refuse);
}

Backend::Body Backend::receive(const httplib::Request& request, BodyKind body, const httplib::ContentReader* reader,
                               const FormRules& rules) {
    Body received;
    if (!reader) return received;
    // What is left of a refused body is not read: the connection ends after the reply.
    auto refuse = [this](int status, const std::string& message) {
        apiGuard_->closeAfterReply();
        return HttpError(status, message, {{"Connection", "close"}});
    };
    std::optional<std::uint64_t> declared;
    try {
        declared = declaredLength(request);
    } catch (const HttpError& e) {
        throw refuse(400, e.what());
    }
    // A request with neither a length nor chunks has no body (RFC 9112 6.3); reading one would wait for the
    // client to close.
    if (!isChunked(request) && declared.value_or(0) == 0) return received;

    const std::size_t limit = bodyLimit(body, rules);
    if (declared && *declared > limit) throw refuse(413, "the request body is too large");
    const std::string multipart = multipartType(request);
    if (multipart.empty() == (body == BodyKind::Multipart))
        throw refuse(415, body == BodyKind::Multipart ? "the body must be multipart/form-data"
                          : body == BodyKind::Form    ? "the body must be application/x-www-form-urlencoded"
                                                      : "the body must not be multipart/form-data");
    // A body that has not come whole is awaited without holding a worker: the handling ends here and starts
    // again from the head once it has come. What the body may take of the connection is the limit with room
    // for its framing (chunk sizes, part headers): neither what comes before a multipart body's first
    // boundary nor a chunk's size line counts towards the limit below.
    switch (apiGuard_->bodyArrival(isChunked(request) ? std::nullopt : declared, limit + limit / 8 + 64 * 1024,
                                   [body, &rules](std::uint64_t bytes) { return workMemory(body, rules, bytes); })) {
        case ConnectionGuard::Body::Here: break;
        case ConnectionGuard::Body::SetAside: throw ConnectionGuard::SetAside{};
        case ConnectionGuard::Body::TooSlow: throw refuse(408, "the request body came too slowly");
        case ConnectionGuard::Body::Refused: throw refuse(503, "the server cannot hold the request body now");
    }
    bool tooLarge = false;
    bool tooManyParts = false;
    bool complete;
    if (body == BodyKind::Multipart) {
        const std::string boundary = multipartBoundary(multipart);
        if (boundary.empty()) throw refuse(400, "the request body could not be read");
        MultipartReader parts(boundary, kMaxParts, limit, bodySize(*apiGuard_, declared, limit));
        complete = (*reader)([&](const char* data, std::size_t length) { return parts.feed(data, length); }) &&
                   parts.complete();
        tooLarge = parts.fault() == MultipartReader::Fault::TooLarge;
        tooManyParts = parts.fault() == MultipartReader::Fault::TooManyParts;
        received.parts = std::move(parts.parts());
    } else {
        // Its room is taken once, not grown piece by piece: each step of a large string is a new mapping.
        received.text.reserve(bodySize(*apiGuard_, declared, limit));
        complete = (*reader)([&](const char* data, std::size_t length) {
            if (received.text.size() + length > limit) {
                tooLarge = true;
                return false;
            }
            received.text.append(data, length);
            return true;
        });
    }
    if (tooLarge || apiGuard_->bodyOverLimit()) throw refuse(413, "the request body is too large");
    if (tooManyParts) throw refuse(413, "the request has too many parts");
    if (!complete) throw refuse(400, "the request body could not be read");
    received.bytes = body == BodyKind::Multipart ? bodySize(*apiGuard_, declared, limit) : received.text.size();
    return received;
}

std::size_t Backend::bodyLimit(BodyKind body, const FormRules& rules) {
    return std::min(rules.maxBody, body == BodyKind::Multipart ? kMaxMultipartBody
                                   : body == BodyKind::Form    ? kMaxFormBody
                                                               : kMaxTextBody);
}

void Backend::refuseOversized(const httplib::Request& request, BodyKind body, const FormRules& rules) {
    if (body == BodyKind::None) return;
    std::optional<std::uint64_t> declared;
    try {
        declared = declaredLength(request);
    } catch (const HttpError&) {
        return;  // answered where the body is received
    }
    if (!declared || *declared <= bodyLimit(body, rules)) return;
    apiGuard_->closeAfterReply();
    throw HttpError(413, "the request body is too large", {{"Connection", "close"}});
}

std::unique_lock<std::mutex> Backend::lockData() {
    ++waitingForData_;
    std::unique_lock lock(mutex_);
    --waitingForData_;
    return lock;
}

void Backend::dispatch(const httplib::Request& request, httplib::Response& response, Access access,
                       BodyKind body, Handler handler, const FormRules& rules, Preparation prepare, Quota quota,
                       const httplib::ContentReader* reader) {
    Reply reply;
    bool mayGzip = false;
    try {
        // A body too large for its route is refused for that, not for a quota it could never fit.
        refuseOversized(request, body, rules);
        if (quota == Quota::Storage)
            refuseUnstorablePhoto(request);
        else if (quota != Quota::None)
            refuseSpentQuota(request, quota);
        Body received = receive(request, body, reader, rules);
        apiGuard_->working();

        std::string accept = request.get_header_value("Accept");
        if (!accept.empty() && !acceptsMediaType(accept))
            throw HttpError(406, std::string("this server answers ") + kMediaType);

        // What grows with the input is built before the data is locked, and freed after it is let go (the
        // call outlives the lock), so that no other call waits while a large body is read or freed. What is
        // wrong with the input is answered where the handling meets it, after the switches and the bearer
        // token, as it would be if it were read there.
        Call call{request, Form{}, std::nullopt, 0, std::move(received.parts), {}};
        call.bodyBytes = received.bytes;
        std::optional<HttpError> formRefusal;
        if (body == BodyKind::Form) {
            if (!received.text.empty() && contentTypeOf(request) != "application/x-www-form-urlencoded") {
                formRefusal.emplace(415, "the body must be application/x-www-form-urlencoded");
            } else {
                try {
                    // The body's text goes once it is read.
                    call.form = Form::parse(std::exchange(received.text, {}), rules);
                } catch (const HttpError& e) {
                    formRefusal = e;
                }
            }
        }
        if (prepare && !formRefusal) {
            try {
                prepare(call);
            } catch (const HttpError& e) {
                call.unprepared = e;
            }
        }
        {
            const auto lock = lockData();
            call.now = now();
            mayGzip = switches_.gzip;
            applySwitches(request.path.substr(std::string_view(kApiPrefix).size()), access);
            if (access != Access::Anonymous) {
                call.who = resolveBearer(request);
                if (!call.who && access == Access::Bearer) throw HttpError(401, "a bearer token is required");
            }
            if (formRefusal) throw *formRefusal;
            if (body == BodyKind::Multipart && multipartType(request).empty())
                throw HttpError(415, "the body must be multipart/form-data");
            reply = (this->*handler)(call);
        }
        if (reply.finish) std::exchange(reply.finish, {})(reply);
    } catch (const HttpError& e) {
        reply = Reply{e.status(), errorBody(e), e.headers()};
    } catch (const std::exception& e) {
        logLine(LogLevel::Error, request.method + " " + request.path + " failed: " + e.what());
        reply = Reply{500, errorBody(500, statusText(500)), {}};
    }
    write(request, response, reply, mayGzip, kMediaType);
}

void Backend::adminRoute(const char* method, const std::string& pattern, Handler handler) {
    std::string full = "/admin" + pattern;
    std::string_view m = method;
    if (m == "GET") {
        routes_->Get(full, [this, handler](const httplib::Request& request, httplib::Response& response) {
            adminDispatch(request, response, handler, nullptr);
        });
        return;
    }
    auto fn = [this, handler](const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& reader) {
        adminDispatch(request, response, handler, &reader);
    };
    if (m == "POST")
        routes_->Post(full, fn);
    else if (m == "PUT")
        routes_->Put(full, fn);
    else
        throw std::logic_error("unsupported method");
}

void Backend::adminDispatch(const httplib::Request& request, httplib::Response& response, Handler handler,
                            const httplib::ContentReader* reader) {
    Reply reply;
    try {
        if (!isLoopback(request.remote_addr)) throw HttpError(403, "the admin path answers the loopback address only");
        Body received = receive(request, BodyKind::Text, reader);
        apiGuard_->working();
        // Read before the data is locked, and freed after it is let go; a body that is not JSON is answered
        // where a handler asks for it.
        Call call{request, Form{}, std::nullopt, 0, {}, {}};
        if (!received.text.empty()) {
            try {
                call.json.value = std::make_shared<const json>(parseClientJson(std::exchange(received.text, {})));
            } catch (const json::exception&) {
                call.json.refusal = badRequest("the body is not JSON");
            }
        }
        {
            const auto lock = lockData();
            call.now = now();
            reply = (this->*handler)(call);
        }
        if (reply.finish) std::exchange(reply.finish, {})(reply);
    } catch (const HttpError& e) {
        reply = Reply{e.status(), errorBody(e), e.headers()};
    } catch (const std::exception& e) {
        logLine(LogLevel::Error, request.method + " " + request.path + " failed: " + e.what());
        reply = Reply{500, errorBody(500, statusText(500)), {}};
    }
    write(request, response, reply, false, "application/json");
}

void Backend::write(const httplib::Request& request, httplib::Response& response, Reply& reply, bool mayGzip,
                    const char* contentType) {
    std::string body =
        reply.text ? std::exchange(*reply.text, {}) : reply.body.dump(-1, ' ', false, json::error_handler_t::replace);
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    response.set_header("Vary", "Accept-Encoding");
    if (mayGzip && body.size() >= kGzipThreshold && acceptsGzip(request.get_header_value("Accept-Encoding"))) {
        body = gzip(body);
        response.set_header("Content-Encoding", "gzip");
    }
    response.set_content(std::move(body), contentType);
}

namespace {

std::string addressSender(const httplib::Request& request) { return "address " + request.remote_addr; }
std::string deviceSender(std::int64_t device) { return "device " + std::to_string(device); }
// What comes from an address without a device's token counts as one device of the address.
std::string deviceless(const httplib::Request& request) {
    return "address " + request.remote_addr + " without a device";
}
constexpr const char* kTooManyDevices = "too many new devices from this address: try again later";
// What a new device's record takes at most (seven texts of 256 bytes and two of 4 KiB, written as JSON), however
// long the body that sends it.
constexpr std::uint64_t kMostDeviceRecord = 64 * 1024;

HttpError tooManyWrites(double wait, const char* what = "too much stored without an account: try again later") {
    const long long seconds = std::max(1LL, static_cast<long long>(std::ceil(wait)));
    return HttpError(429, what, {{"Retry-After", std::to_string(seconds)}});
}

// The most the token cache holds before it starts again.
constexpr std::size_t kMostTokenDevices = 64 * 1024;

constexpr const char* kOwnerRoomSpent = "the owner's cards and photos take all of its room";
constexpr const char* kAddressRoomSpent =
    "the devices of this address keep all they may without an account: try again later";
constexpr const char* kAddressWindowSpent = "too much stored from this address without an account: try again later";

}  // namespace

void Backend::refuseSpentQuota(const httplib::Request& request, Quota quota) {
    // The stored bytes are not known before the body is read: what its length stores at least stands for them,
    // up to what the call can store.
    const std::uint64_t bytes = std::max<std::uint64_t>(1, chargedBytes(0, declaredLength(request).value_or(0)));
    double wait = 0;
    if (quota == Quota::Registration) {
        wait = registrations_.wait(addressSender(request), std::min(bytes, kMostDeviceRecord));
    } else {
        wait = addressWrites_.wait(addressSender(request), bytes);
        const std::string authorization = request.get_header_value("Authorization");
        if (authorization.empty()) {
            wait = std::max(wait, deviceWrites_.wait(deviceless(request), bytes));
        } else if (authorization.size() > 7) {
            // A token whose device has written before; any other is looked up with the data, after the body.
            std::optional<std::int64_t> device;
            {
                std::lock_guard lock(tokenDevicesMutex_);
                const auto found = tokenDevices_.find(sha256Hex(trim(authorization.substr(7))));
                if (found != tokenDevices_.end()) device = found->second;
            }
            if (device) wait = std::max(wait, deviceWrites_.wait(deviceSender(*device), bytes));
        }
    }
    if (wait <= 0) return;
    HttpError refusal = quota == Quota::Registration ? tooManyWrites(wait, kTooManyDevices) : tooManyWrites(wait);
    // Its body stays unread: the connection ends after the reply.
    if (declaredLength(request).value_or(0) > 0 || isChunked(request)) {
        apiGuard_->closeAfterReply();
        refusal = HttpError(refusal.status(), refusal.what(), {refusal.headers()[0], {"Connection", "close"}});
    }
    throw refusal;
}

std::uint64_t Backend::chargedBytes(std::uint64_t stored, std::uint64_t bodyBytes) {
    return std::max(stored, bodyBytes / 3);
}

void Backend::chargeAnonymousWrite(const httplib::Request& request, const std::optional<Principal>& who,
                                   std::uint64_t bytes) {
    // Each write is held to its device's quota, and all of an address's to the address's.
    const std::string address = addressSender(request);
    const std::string own = who && who->deviceId ? deviceSender(who->deviceId) : deviceless(request);
    if (const double wait = std::max(addressWrites_.wait(address, bytes), deviceWrites_.wait(own, bytes)); wait > 0)
        throw tooManyWrites(wait);
    // Both had room, and the data lock keeps any other write from taking it meanwhile.
    addressWrites_.charge({address}, bytes);
    deviceWrites_.charge({own}, bytes);
    if (who && who->deviceId && !who->tokenHash.empty()) {
        std::lock_guard lock(tokenDevicesMutex_);
        if (tokenDevices_.size() >= kMostTokenDevices) tokenDevices_.clear();
        tokenDevices_.emplace(who->tokenHash, who->deviceId);
    }
}

void Backend::chargeRegistration(const httplib::Request& request, std::uint64_t bytes) {
    if (const double wait = registrations_.charge({addressSender(request)}, bytes); wait > 0)
        throw tooManyWrites(wait, kTooManyDevices);
}

OwnerStorage::Room Backend::roomOf(const Principal& who) const {
    return OwnerStorage::Room{static_cast<std::int64_t>(kMaxCards), kMaxCardListReply,
                              static_cast<std::int64_t>(who.userId ? config_.storage.user : config_.storage.device)};
}

std::int64_t Backend::addressRoom() const {
    return static_cast<std::int64_t>(config_.storage.device * kDevicesPerAddress);
}

void Backend::refuseUnstorablePhoto(const httplib::Request& request) {
    std::optional<std::uint64_t> declared;
    try {
        declared = declaredLength(request);
    } catch (const HttpError&) {
        return;  // answered where the body is received
    }
    // The least it can store: its length less what a photo upload may hold besides its photo.
    const std::int64_t least = std::max<std::int64_t>(
        OwnerStorage::kLeastUploadBytes,
        static_cast<std::int64_t>(declared.value_or(0)) - static_cast<std::int64_t>(kUploadFraming));
    const std::string authorization = request.get_header_value("Authorization");
    if (authorization.size() <= 7) return;
    const std::string token = sha256Hex(trim(authorization.substr(7)));
    // Judged by what the server has learnt of the token's owner from its earlier calls, without the data: a token
    // it has not seen send a photo is judged once its body is read.
    std::optional<HttpError> refusal;
    {
        std::lock_guard lock(roomMutex_);
        const auto owner = tokenOwners_.find(token);
        if (owner == tokenOwners_.end()) return;
        const bool device = owner->second.rfind("d:", 0) == 0;
        try {
            if (device) checkWriteFloor();
        } catch (const HttpError& e) {
            refusal = e;
        }
        if (const auto left = roomLeft_.find(owner->second); !refusal && left != roomLeft_.end()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= left->second.until)
                roomLeft_.erase(left);
            else if (least > left->second.bytes)
                refusal = tooManyWrites(std::chrono::duration<double>(left->second.until - now).count(),
                                        left->second.why.c_str());
        }
        if (!refusal && device)
            if (const double wait = storedByAddress_.wait(addressSender(request), static_cast<std::uint64_t>(least));
                wait > 0)
                refusal = tooManyWrites(wait, kAddressWindowSpent);
    }
    if (!refusal) return;
    // Its body stays unread: the connection ends after the reply.
    if (declared.value_or(0) > 0 || isChunked(request)) {
        apiGuard_->closeAfterReply();
        std::vector<std::pair<std::string, std::string>> headers = refusal->headers();
        headers.emplace_back("Connection", "close");
        throw HttpError(refusal->status(), refusal->what(), std::move(headers));
    }
    throw *refusal;
}

void Backend::noteOwner(const Principal& who) {
    if (who.tokenHash.empty()) return;
    std::lock_guard lock(roomMutex_);
    if (tokenOwners_.size() >= kMostTokenDevices) tokenOwners_.clear();
    tokenOwners_.insert_or_assign(who.tokenHash, who.owner());
}

void Backend::noteRoomLeft(const std::string& owner, std::int64_t bytes, double seconds, const char* why) {
    std::lock_guard lock(roomMutex_);
    if (roomLeft_.size() >= kMostTokenDevices) roomLeft_.clear();
    roomLeft_.insert_or_assign(
        owner, RoomLeft{std::max<std::int64_t>(0, bytes),
                        std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(seconds)),
                        why});
}

void Backend::forgetRoomLeft(const std::string& owner) {
    std::lock_guard lock(roomMutex_);
    roomLeft_.erase(owner);
}

void Backend::makeRoom(const Call& call, std::int64_t bytes, std::int64_t cardBytes, std::int64_t cards,
                       const std::set<std::string>& named) {
    const Principal& who = call.principal();
    const std::string owner = who.owner();
    const OwnerStorage::Usage usage = OwnerStorage::of(*db_, owner);
    const OwnerStorage::Room room = roomOf(who);
    const double grace = config_.storage.graceSeconds;
    switch (OwnerStorage::fit(usage, room, bytes, cardBytes, cards)) {
        case OwnerStorage::Fit::Fits: break;
        case OwnerStorage::Fit::PastTheList:
            throw HttpError(413, "the cards would be more than the application reads back in one list");
        case OwnerStorage::Fit::PastTheQuota: {
            // Room comes back as the owner's photos that no card refers to go; never counted on: the photos a
            // card list names, kept while it is refused. A write larger than all of them is tried again once
            // the longest of them has gone; a card list that only its own photos could make room for, within
            // their grace time, so that they are still kept when it comes again.
            const std::optional<double> freed =
                OwnerStorage::untilFreed(*db_, owner, usage.total() + bytes - room.total, grace, call.now, named);
            const double wait = (freed ? *freed : named.empty() ? grace : grace / 2) + sweepSeconds(grace);
            // Until then a photo's head is judged by what is left: no room comes back sooner, but by a
            // removal, which forgets it.
            noteRoomLeft(owner, room.total - usage.total(), freed ? *freed + sweepSeconds(grace) : wait, kOwnerRoomSpent);
            throw tooManyWrites(wait, kOwnerRoomSpent);
        }
    }
    if (bytes <= 0 || who.userId) return;
    // What the devices of an address keep together, counted in the store, and what they store in a window.
    const OwnerStorage::Usage beside = OwnerStorage::ofDevicesBeside(*db_, who.deviceId);
    if (beside.total() + bytes > addressRoom()) {
        noteRoomLeft(owner, addressRoom() - beside.total(), grace + sweepSeconds(grace), kAddressRoomSpent);
        throw tooManyWrites(grace + sweepSeconds(grace), kAddressRoomSpent);
    }
    if (const double wait = storedByAddress_.charge({addressSender(call.request)}, static_cast<std::uint64_t>(bytes));
        wait > 0)
        throw tooManyWrites(wait, kAddressWindowSpent);
}

void Backend::removeUnreferencedUploads() {
    const auto period = std::chrono::duration<double>(sweepSeconds(config_.storage.graceSeconds));
    std::unique_lock lock(sweeperMutex_);
    while (!sweeperStop_) {
        lock.unlock();
        // A full batch is followed by the next at once.
        while (removeExpiredUploads() == kSweepBatch) {
            std::lock_guard stopping(sweeperMutex_);
            if (sweeperStop_) return;
        }
        lock.lock();
        sweeperWake_.wait_for(lock, period, [this] { return sweeperStop_; });
    }
}

std::size_t Backend::removeExpiredUploads() {
    std::vector<std::string> names;
    try {
        std::lock_guard data(mutex_);
        const double at = now();
        // Looked for first, without taking the store for writing, which most passes need not do.
        if (!OwnerStorage::anyExpired(*db_, config_.storage.graceSeconds, at)) return 0;
        Transaction transaction(*db_);
        names = OwnerStorage::takeExpired(*db_, config_.storage.graceSeconds, at, kSweepBatch);
        transaction.commit();
    } catch (const std::exception& e) {
        // Tried again at the next pass (a full disk may have room by then).
        logLine(LogLevel::Error, std::string("cannot remove the photos no card refers to: ") + e.what());
        return 0;
    }
    // The files go after the data is let go.
    for (const auto& name : names) ::unlink((uploadsDir_ + "/" + name).c_str());
    if (!names.empty())
        logLine(LogLevel::Info, "removed " + std::to_string(names.size()) + " photos that no card referred to");
    return names.size();
}

double Backend::now() const { return unixNow() + switches_.clockOffset; }

void Backend::checkWriteFloor() const {
    const std::optional<std::uint64_t> free = freeDiskSpace(config_.dataDir);
    if (free && *free < writeFloor_)
        throw HttpError(503, "the server's disk is nearly full: try again later", {{"Retry-After", "600"}});
}

void Backend::applySwitches(const std::string& path, Access access) {
    auto matches = [&path](const std::string& pattern) {
        if (!pattern.empty() && pattern.back() == '*')
            return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
        return path == pattern;
    };
    for (const auto& pattern : switches_.blocked)
        if (matches(pattern)) throw HttpError(423, "this call is blocked on this server");
    for (const auto& [pattern, status] : switches_.faults)
        if (matches(pattern)) throw HttpError(status, "answer set by the test switches");
    if (access == Access::SignIn && switches_.rateLimited)
        throw HttpError(403, "rate limit exceeded",
                        {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", switches_.rateLimitReset}});
}

std::optional<Principal> Backend::resolveBearer(const httplib::Request& request) {
    // The server drops header fields with empty values, so an empty bearer reads as none.
    std::string value = request.get_header_value("Authorization");
    if (value.empty()) return std::nullopt;
    if (value.size() < 7 || lowercase(value.substr(0, 7)) != "bearer ")
        throw HttpError(401, "the Authorization header must be a bearer token");
    std::string token = trim(value.substr(7));
    if (token.empty()) throw HttpError(401, "the bearer token is empty");
    Principal who;
    who.tokenHash = sha256Hex(token);
    if (auto forced = forced401_.find(who.tokenHash); forced != forced401_.end()) {
        if (--forced->second <= 0) forced401_.erase(forced);
        throw HttpError(401, "the bearer token was refused by the test switches");
    }
    auto q = db_->query(
        "SELECT t.device_id, t.user_id, d.hash FROM tokens t LEFT JOIN devices d ON d.id = t.device_id "
        "WHERE t.digest = ? AND t.revoked = 0");
    q.bind(1, who.tokenHash);
    if (!q.step()) throw HttpError(401, "unknown or revoked bearer token");
    who.deviceId = q.isNull(0) ? 0 : q.integer(0);
    who.userId = q.isNull(1) ? 0 : q.integer(1);
    who.deviceHash = q.text(2);
    return who;
}

std::int64_t Backend::accessibleDevice(const Principal& who, const std::string& deviceHash) {
    auto q = db_->query("SELECT id, user_id FROM devices WHERE hash = ?");
    q.bind(1, deviceHash);
    if (!q.step()) return 0;
    std::int64_t id = q.integer(0);
    std::int64_t user = q.isNull(1) ? 0 : q.integer(1);
    if (id == who.deviceId || (who.userId != 0 && user == who.userId)) return id;
    return 0;
}

void Backend::checkDeviceHash(const Call& call) {
    auto hash = call.form.optionalText("deviceHash", 128);
    if (!hash || hash->empty()) return;
    if (accessibleDevice(call.principal(), *hash) == 0)
        throw unprocessable("\"deviceHash\" does not name a device of this token");
}

std::string Backend::mintToken(std::int64_t deviceId, std::int64_t userId, double now) {
    std::string token = randomHex(32);
    auto q = db_->query("INSERT INTO tokens(digest, device_id, user_id, created) VALUES(?, ?, ?, ?)");
    q.bind(1, sha256Hex(token));
    if (deviceId) q.bind(2, deviceId); else q.bindNull(2);
    if (userId) q.bind(3, userId); else q.bindNull(3);
    q.bind(4, now).run();
    return token;
}

Backend::Merge Backend::linkDeviceToUser(const Call& call, std::int64_t userId) {
    Merge left;
    if (!call.who || call.who->deviceId == 0) return left;
    const std::int64_t device = call.who->deviceId;
    db_->query("UPDATE devices SET user_id = ? WHERE id = ?").bind(1, userId).bind(2, device).run();
    const std::string from = "d:" + std::to_string(device);
    const std::string to = "u:" + std::to_string(userId);
    Principal user = *call.who;
    user.userId = userId;
    const OwnerStorage::Room room = roomOf(user);
    OwnerStorage::Usage usage = OwnerStorage::of(*db_, to);

    // The device's photos, which move with the cards that name them: at most what its quota holds (a store
    // written earlier may hold more; those stay).
    struct Photo {
        std::string name;
        std::int64_t bytes;
        bool moved = false;
    };
    std::vector<Photo> photos;
    std::unordered_map<std::string, std::size_t> photoAt;  // by name
    {
        auto q = db_->query("SELECT name, max(size, 4096) FROM uploads WHERE owner = ? ORDER BY created, name LIMIT ?");
        q.bind(1, from).bind(2, static_cast<std::int64_t>(config_.storage.device / OwnerStorage::kLeastUploadBytes + 1));
        while (q.step()) {
            photoAt.emplace(q.text(0), photos.size());
            photos.push_back(Photo{q.text(0), q.integer(1)});
        }
    }
    auto move = [&](Photo& photo) {
        db_->query("UPDATE uploads SET owner = ? WHERE name = ?").bind(1, to).bind(2, photo.name).run();
        usage.uploadBytes += photo.bytes;
        photo.moved = true;
    };

    // The device's cards become the user's, as far as the user's bounds hold them, with the same arithmetic as
    // every other write: a card that does not fit stays with the device, and nothing is lost. Where the user
    // has the same card already, the more recently changed copy stays and the views add up.
    struct Moved {
        std::int64_t id;
        std::string hash;
        double modified;
        std::int64_t views;
        std::int64_t size;
        std::string photos[2];
    };
    std::vector<Moved> cards;
    // Cards new to the user go after the user's own, in the device's order.
    std::int64_t base = 0;
    {
        auto q = db_->query("SELECT COALESCE(MAX(position) + 1, 0) FROM cards WHERE owner = ?");
        q.bind(1, to);
        if (q.step()) base = q.integer(0);
    }
    {
        // At most the largest wallet: a device keeps no more (a store written earlier may; the rest stays).
        auto q = db_->query("SELECT id, hash, modified_at, views, size, face_photo, back_photo FROM cards "
                            "WHERE owner = ? ORDER BY position, id LIMIT ?");
        q.bind(1, from).bind(2, static_cast<std::int64_t>(kMaxCards));
        while (q.step())
            cards.push_back({q.integer(0), q.text(1), q.real(2), q.integer(3), q.integer(4), {q.text(5), q.text(6)}});
    }
    for (const auto& card : cards) {
        auto existing =
            db_->query("SELECT id, modified_at, views, position, size FROM cards WHERE owner = ? AND hash = ?");
        existing.bind(1, to).bind(2, card.hash);
        const bool found = existing.step();
        if (found && card.modified < existing.real(1)) {
            // The user's copy is newer: it keeps its place and takes the views; the device's copy goes.
            const std::int64_t userCard = existing.integer(0);
            db_->query("UPDATE cards SET views = views + ? WHERE id = ?").bind(1, card.views).bind(2, userCard).run();
            db_->query("DELETE FROM cards WHERE id = ?").bind(1, card.id).run();
            continue;
        }
        const std::int64_t cardBytes = card.size - (found ? existing.integer(4) : 0);
        std::int64_t photoBytes = 0;
        std::vector<Photo*> itsPhotos;
        for (const std::string& photo : card.photos) {
            const auto at = photoAt.find(OwnerStorage::uploadNamed(photo));
            if (at == photoAt.end() || photos[at->second].moved) continue;
            if (std::find(itsPhotos.begin(), itsPhotos.end(), &photos[at->second]) != itsPhotos.end()) continue;
            itsPhotos.push_back(&photos[at->second]);
            photoBytes += photos[at->second].bytes;
        }
        if (OwnerStorage::fit(usage, room, cardBytes + photoBytes, cardBytes, found ? 0 : 1) !=
            OwnerStorage::Fit::Fits) {
            ++left.cards;
            continue;
        }
        if (!found) {
            db_->query("UPDATE cards SET owner = ?, position = position + ? WHERE id = ?")
                .bind(1, to)
                .bind(2, base)
                .bind(3, card.id)
                .run();
        } else {
            const std::int64_t userCard = existing.integer(0);
            const std::int64_t userViews = existing.integer(2);
            const std::int64_t userPosition = existing.integer(3);
            db_->query("DELETE FROM cards WHERE id = ?").bind(1, userCard).run();
            db_->query("UPDATE cards SET owner = ?, views = views + ?, position = ? WHERE id = ?")
                .bind(1, to)
                .bind(2, userViews)
                .bind(3, userPosition)
                .bind(4, card.id)
                .run();
        }
        usage.cards += found ? 0 : 1;
        usage.cardBytes += cardBytes;
        for (Photo* photo : itsPhotos) move(*photo);
    }
    // The device's other photos (those no card of the device names: uploaded for a card list still to come, or
    // named by the user's cards) go with it as far as the user's quota holds them; those that its cards left
    // with it name stay with them.
    for (Photo& photo : photos) {
        if (photo.moved) continue;
        const std::string address = std::string(Catalogue::mediaPlaceholder) + "/uploads/" + photo.name;
        auto named = db_->query("SELECT 1 FROM cards WHERE (face_photo = ?1 OR back_photo = ?1) AND owner = ?2 LIMIT 1");
        named.bind(1, address).bind(2, from);
        if (named.step() || OwnerStorage::fit(usage, room, photo.bytes, 0, 0) != OwnerStorage::Fit::Fits) {
            ++left.photos;
            continue;
        }
        move(photo);
    }
    db_->query("INSERT INTO likes(owner, offer, liked, updated) SELECT ?, offer, liked, updated FROM likes "
               "WHERE owner = ? ON CONFLICT(owner, offer) DO UPDATE SET liked = excluded.liked, "
               "updated = excluded.updated WHERE excluded.updated >= likes.updated")
        .bind(1, to)
        .bind(2, from)
        .run();
    db_->query("DELETE FROM likes WHERE owner = ?").bind(1, from).run();
    forgetRoomLeft(from);
    forgetRoomLeft(to);
    if (left.cards > 0 || left.photos > 0)
        logLine(LogLevel::Info, "the sign-in of user " + std::to_string(userId) + " left " +
                                    std::to_string(left.cards) + " cards and " + std::to_string(left.photos) +
                                    " photos with its device: the account has no room for them");
    return left;
}

void Backend::Merge::tell(nlohmann::json& reply) const {
    if (cards > 0) reply["cardsLeftWithTheDevice"] = cards;
    if (photos > 0) reply["photosLeftWithTheDevice"] = photos;
}

void Backend::clearUserData() {
    Transaction transaction(*db_);
    for (const char* sql : {"DELETE FROM tokens", "DELETE FROM events", "DELETE FROM likes", "DELETE FROM shares",
                            "DELETE FROM cards", "DELETE FROM uploads", "DELETE FROM storage", "DELETE FROM devices",
                            "DELETE FROM users"})
        db_->exec(sql);
    catalogue_.reseed(*db_, config_.seedDir, unixNow());
    transaction.commit();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(uploadsDir_, error))
        std::filesystem::remove(entry.path(), error);
    {
        std::lock_guard lock(roomMutex_);
        tokenOwners_.clear();
        roomLeft_.clear();
    }
    pendingCodes_.clear();
    codeRequests_.clear();
    lastCodePhone_.clear();
    forced401_.clear();
}

}  // namespace backend
