/*
 * Fetches one http or https URL into memory with libcurl, blocking the calling thread, and turns
 * each failure into an NSURLErrorDomain error. The callbacks share one Transfer with the download:
 * they collect the body, enforce the size limit and the deadline, and leave a flag when they stop
 * the transfer themselves. After the transfer those flags are read first, then curl's result, then
 * the HTTP status. Errors also record whether the server had begun to answer, which the functions
 * at the end use to tell network trouble from a server's failure.
 */
#include "util/ResourceDownload.h"

#include <mutex>
#include <string>

#include "foundation/Clock.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "net/CurlLibrary.h"
#include "net/NSURLError.h"

namespace resource_download {

namespace {

// NSURLErrorDomain codes.
constexpr long kUnknown = -1;
constexpr long kTimedOut = -1001;
constexpr long kUnsupportedURL = -1002;
constexpr long kCannotFindHost = -1003;
constexpr long kCannotConnectToHost = -1004;
constexpr long kNetworkConnectionLost = -1005;
constexpr long kTooManyRedirects = -1007;
constexpr long kNotConnectedToInternet = -1009;
constexpr long kBadServerResponse = -1011;
constexpr long kSecureConnectionFailed = -1200;
constexpr long kServerCertificateUntrusted = -1202;

// What the C callbacks need, handed to them as their user pointer. It lives on the stack of
// download, which is enough because curl calls them only while the transfer is being performed
// there.
struct Transfer {
    CURL* curl = nullptr;
    const net::CurlLibrary* api = nullptr;
    std::uint64_t limit = 0;
    bool tooLarge = false;
    double deadline = 0;  // on the Clock's monotonic scale
    bool timedOut = false;
    NSData body;
};

// curl calls this regularly, also while no data arrives, so a silent server is held to the
// deadline too. A nonzero return aborts the transfer; the flag tells download that the deadline
// was the reason.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (Clock::current().monotonicNow() < t->deadline) return 0;
    t->timedOut = true;
    return 1;
}

// Returning a count other than the length received makes curl abort with a write error, so both
// refusals return 0 and set tooLarge to tell them from other failures.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (t->body.empty()) {
        // The reply's own announcement first (the reply being read: a redirect's body never comes here).
        curl_off_t announced = -1;
        // A length that is unknown or zero passes here and is left to the running count below.
        if (t->api->curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0 && static_cast<std::uint64_t>(announced) > t->limit) {
            t->tooLarge = true;
            return 0;
        }
    }
    // Counted as the decoder hands the bytes on: a small compressed body may decode into gigabytes.
    if (length > t->limit - t->body.size()) {
        t->tooLarge = true;
        return 0;
    }
    t->body.insert(t->body.end(), reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + length);
    return length;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    // A new status line (after a redirect) starts a new body.
    std::string_view line(data, size * count);
    // curl hands over one complete header line per call. The full size is returned for each, as
    // anything else would abort the transfer.
    if (line.rfind("HTTP/", 0) == 0) static_cast<Transfer*>(user)->body.clear();
    return size * count;
}

// The PEM anchors shipped in the bundle (the back end's authority and server certificates).
std::string trustAnchors() {
    std::string pem;
    auto bundle = NSBundle::mainBundle();
    for (const char* name : {"authority", "server"}) {
        if (auto path = bundle->pathForResource(name, "crt")) {
            if (auto text = NSFileManager::defaultManager().stringContentsAtPath(*path)) {
                pem += *text;
                // Keeps the next certificate's BEGIN line from being joined to the last line of
                // this one.
                if (!pem.empty() && pem.back() != '\n') pem += '\n';
            }
        }
    }
    return pem;
}

// Codes without a case of their own become kUnknown, which isNetworkFailure does not count as
// network trouble.
long errorCode(CURLcode rc) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT: return kTimedOut;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return kUnsupportedURL;
        case CURLE_COULDNT_RESOLVE_HOST: return kCannotFindHost;
        case CURLE_COULDNT_CONNECT: return kCannotConnectToHost;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING: return kNetworkConnectionLost;
        case CURLE_TOO_MANY_REDIRECTS: return kTooManyRedirects;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE: return kServerCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR: return kSecureConnectionFailed;
        default: return kUnknown;
    }
}

// Set in the user info of an error met after the server's reply had begun.
constexpr std::string_view kAnsweredKey = "ZDServerAnswered";

// The answered mark is added only when true, so serverAnswered reads a missing key as no answer.
void fail(NSError* error, long code, const std::string& description, const NSURL& url, bool answered = false) {
    if (!error) return;
    ValueDictionary info{{"NSErrorFailingURLStringKey", Value(url.absoluteString())}};
    if (answered) info[std::string(kAnsweredKey)] = Value(true);
    *error = NSError(std::string(NSURLErrorDomain), code, description, std::move(info));
}

std::mutex defaultsMutex;
Limits defaults;

}  // namespace

Limits defaultLimits() {
    std::lock_guard lock(defaultsMutex);
    // Copied out under the lock, so a download keeps the limits it started with when the defaults
    // change meanwhile.
    return defaults;
}

void setDefaultLimits(const Limits& limits) {
    std::lock_guard lock(defaultsMutex);
    defaults = limits;
}

std::optional<NSData> download(const NSURL& url, NSError* error) { return download(url, error, defaultLimits()); }

std::optional<NSData> download(const NSURL& url, NSError* error, const Limits& limits) {
    const bool secure = url.scheme() == "https";
    if ((url.scheme() != "http" && !secure) || url.host().empty()) {
        fail(error, kUnsupportedURL, "unsupported URL", url);
        return std::nullopt;
    }
    std::string anchors;
    if (secure) {
        anchors = trustAnchors();
        // Without anchors an https request ends here, before any connection is made; plain http
        // does not need them.
        if (anchors.empty()) {
            fail(error, kServerCertificateUntrusted, "no trust anchors for " + url.host(), url);
            return std::nullopt;
        }
    }

    const net::CurlLibrary* library = net::curlLibrary();
    if (!library) {
        fail(error, kNotConnectedToInternet, "the network library cannot be opened", url);
        return std::nullopt;
    }
    const net::CurlLibrary& api = *library;
    CURL* curl = api.curl_easy_init();
    if (!curl) {
        fail(error, kUnknown, "cannot start a transfer", url);
        return std::nullopt;
    }
    Transfer transfer;
    transfer.curl = curl;
    transfer.api = &api;
    transfer.limit = limits.maximumBytes;
    // Measured on the monotonic clock, so setting the wall clock does not lengthen or shorten a
    // transfer.
    transfer.deadline = Clock::current().monotonicNow() + static_cast<double>(limits.totalTimeoutSeconds);
    char message[CURL_ERROR_SIZE] = {0};
    api.curl_easy_setopt(curl, CURLOPT_URL, url.absoluteString().c_str());
    api.curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    api.curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api.curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Keeps curl from using signals for its timeouts, which matters because downloads run on
    // worker threads.
    api.curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
    // Together these two end a transfer that stays below one byte per second for the stall time,
    // long before the total time may be up. curl reports it as CURLE_OPERATION_TIMEDOUT, so it
    // becomes kTimedOut without setting timedOut.
    api.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.stallTimeoutSeconds);
    api.curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    api.curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    api.curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // curl's own limit too, so that a transfer also ends under a manual clock that nobody moves.
    api.curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.totalTimeoutSeconds);
    api.curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    api.curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    api.curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    api.curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    api.curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    api.curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    // Only the shipped anchors: no system store, no compiled-in CA path.
    api.curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes curl require that the certificate names the host being contacted.
    api.curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    api.curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    api.curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    if (secure) {
        // With the copy flag curl keeps its own bytes, so the blob may go out of scope before the
        // transfer starts.
        curl_blob blob{anchors.data(), anchors.size(), CURL_BLOB_COPY};
        api.curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }

    CURLcode rc = api.curl_easy_perform(curl);
    long status = 0;
    // Read before the cleanup, which frees the handle. The status stays 0 when no reply arrived,
    // and the checks below take a positive one as a sign that the server answered.
    api.curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    api.curl_easy_cleanup(curl);

    // The callbacks' flags come before rc, because curl reports their refusals only as a write
    // error or an aborted callback, and errorCode would turn both into kUnknown.
    if (transfer.tooLarge) {
        fail(error, NSURLErrorDataLengthExceedsMaximum, NSURLErrorDescription(NSURLErrorDataLengthExceedsMaximum), url,
             true);
        return std::nullopt;
    }
    if (transfer.timedOut) {
        fail(error, kTimedOut, "the transfer took longer than " + std::to_string(limits.totalTimeoutSeconds) + " s", url,
             status > 0);
        return std::nullopt;
    }
    if (rc != CURLE_OK) {
        // The buffer holds curl's detailed text when it wrote one; otherwise the general text for
        // the code is used.
        fail(error, errorCode(rc), message[0] ? message : api.curl_easy_strerror(rc), url, status > 0);
        return std::nullopt;
    }
    // curl counts an error page as a successful transfer, so a 404 reaches this point with
    // CURLE_OK and its body is discarded here.
    if (status < 200 || status > 299) {
        fail(error, kBadServerResponse, "HTTP status " + std::to_string(status), url, true);
        return std::nullopt;
    }
    // The body is a member, which a plain return would copy; the move hands over its buffer.
    return std::move(transfer.body);
}

bool serverAnswered(const NSError& error) {
    auto answered = error.userInfo.find(std::string(kAnsweredKey));
    return answered != error.userInfo.end() && answered->second.asBool().value_or(false);
}

// A timeout counts only when no reply had begun: one while connecting is true, one after a 200
// status is false. A lost connection counts even after the server had answered.
bool isNetworkFailure(const NSError& error) {
    if (error.domain != NSURLErrorDomain) return false;
    switch (error.code) {
        case kCannotFindHost:
        case kCannotConnectToHost:
        case kNotConnectedToInternet:
        case kNetworkConnectionLost: return true;
        case kTimedOut: return !serverAnswered(error);
        default: return false;
    }
}

}  // namespace resource_download
