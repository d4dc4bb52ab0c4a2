/*
 * Runs a URL load on libcurl and turns its events into delegate calls. start() queues run(), which
 * borrows a pooled curl handle, sets its options afresh and blocks in curl_easy_perform. Meanwhile
 * the callbacks work on a Transfer on run()'s stack: they collect header lines, put certificate
 * questions to the delegate and hand on body chunks. A callback cannot tell curl why it stops, so
 * it sets a flag in the Transfer, which errorCodeFor later turns into an error code. Synchronous
 * requests use the same run() on the caller's thread, with a delegate that gathers the body.
 */
#include "net/NSURLConnection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "dispatch/DispatchSemaphore.h"
#include "dispatch/WorkerThreads.h"
#include "foundation/NSBundle.h"
#include "net/CurlLibrary.h"
#include "net/NSURLError.h"

namespace {

using net::CurlLibrary;

struct Transfer;

// What the TLS callbacks of a handle's connections reach. Connections live in their handle's cache, so this
// outlives every connection that points at it; `current` is set only while a load runs on the handle.
struct HandleContext {
    const CurlLibrary* api = nullptr;
    Transfer* current = nullptr;
    // The certificates of the chain last put to a delegate. Each request on a kept-alive connection puts the same
    // chain again; its certificates keep their digests. Holding them keeps their OpenSSL objects, so an address
    // seen here again is the same certificate.
    std::vector<std::shared_ptr<SecCertificate>> lastChain;
};

// The two are made together and go together: the TLS contexts of the handle's connections hold the
// context's address, so a handle must never be paired with another context.
struct PooledHandle {
    CURL* curl = nullptr;
    HandleContext* context = nullptr;
};

// Idle easy handles with their kept-alive connections, TLS sessions and DNS entries. A load takes the handle put
// back last, so sequential loads reuse one connection.
class HandlePool {
public:
    static HandlePool& shared() {
        static HandlePool* pool = new HandlePool;  // lives for the process, like the connections it keeps
        return *pool;
    }
    PooledHandle take(const CurlLibrary& api) {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                PooledHandle h = idle_.back();
                idle_.pop_back();
                return h;
            }
        }
        // Made outside the lock, so a slow start of a handle does not hold up other loads.
        return PooledHandle{api.curl_easy_init(), new HandleContext{&api, nullptr, {}}};
    }
    void give(PooledHandle h) {
        {
            std::lock_guard lock(mutex_);
            // At most eight handles wait here. If nine loads end together, the ninth handle is
            // closed, and its kept-alive connections with it.
            if (idle_.size() < kMaxIdle) {
                idle_.push_back(h);
                return;
            }
        }
        // Closing the handle also closes its connections, whose TLS callbacks point at the
        // context, so the context is deleted second.
        h.context->api->curl_easy_cleanup(h.curl);
        delete h.context;
    }

private:
    static constexpr std::size_t kMaxIdle = 8;
    std::mutex mutex_;
    std::vector<PooledHandle> idle_;
};

using Disposition = NSURLAuthenticationChallengeRecorder::Disposition;

// State of one load, reached by curl's callbacks through their user pointer. It lives on run()'s
// stack and is used by the one thread that performs the load; only the cancelled flag is changed
// from other threads.
struct Transfer {
    Transfer(const CurlLibrary& library, NSURLConnection& c, NSURLConnectionDelegate& d,
             const std::atomic<bool>& stop, CURL* handle)
        : api(library), connection(c), delegate(d), cancelled(stop), curl(handle) {}

    const CurlLibrary& api;
    NSURLConnection& connection;
    NSURLConnectionDelegate& delegate;
    const std::atomic<bool>& cancelled;
    // Cancelled, or the process is ending its work: the load stops at its next step.
    bool stopped() const { return cancelled || WorkerThreads::ending(); }
    CURL* curl;
    HandleContext* context = nullptr;
    std::uint64_t maximumContentLength = NSURLRequest::kDefaultMaximumContentLength;
    bool noBody = false;  // HEAD: a Content-Length describes a body that does not come
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The reply being read; a new status line (a redirect, an interim reply) starts it afresh.
    bool sawStatusLine = false;
    // Stays 0 when there is no status line, as for a file URL.
    long status = 0;
    std::string httpVersion;
    NSHTTPURLResponse::HeaderFields headers;
    // Set by the blank line after the fields of a final reply; later header lines are ignored.
    bool headersDone = false;
    bool tooManyHeaderFields = false;
    // Goes back to false with each status line, so that every reply whose body or end is reached
    // can announce itself once.
    bool responseDelivered = false;
    std::uint64_t bodyBytes = 0;  // decoded bytes of the reply's body delivered so far
    bool tooLarge = false;

    // Connections whose server was accepted during this load.
    std::set<const SSL*> trusted;
    // This flag and the other reasons to stop are read by errorCodeFor once curl has returned.
    bool authenticationCancelled = false;
    bool serverRejected = false;

    // The URL curl is working on now, which after a redirect is the new target. The text belongs
    // to curl, so it is copied.
    std::string currentURL() const {
        char* u = nullptr;
        api.curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &u);
        return u ? u : "";
    }
};

// Describes the server of the current URL. A URL without a port gets the usual one: "https" gives
// 443, other schemes 80. A URL that does not parse gives an empty host and scheme.
NSURLProtectionSpace spaceFor(const Transfer& t, std::string method, std::string realm = {},
                              std::shared_ptr<SecTrust> trust = nullptr) {
    auto url = NSURL::URLWithString(t.currentURL());
    std::string scheme = url ? url->scheme() : "";
    int port = url && url->port() ? *url->port() : (scheme == "https" ? 443 : 80);
    return NSURLProtectionSpace(url ? url->host() : "", port, scheme, std::move(realm), std::move(method),
                                std::move(trust));
}

// Tells the delegate of the reply once. onBody calls this before each chunk and run() at a
// successful end, which covers replies without a body; calls after the first return at once.
void deliverResponse(Transfer& t) {
    if (t.responseDelivered) return;
    t.responseDelivered = true;
    auto url = NSURL::URLWithString(t.currentURL());
    std::shared_ptr<NSURLResponse> response;
    if (t.sawStatusLine) {
        response = std::make_shared<NSHTTPURLResponse>(url, t.status, t.httpVersion, t.headers);
    } else {
        // Without a status line there is no Content-Length field to read, so curl is asked for the
        // size; -1 stands for unknown.
        curl_off_t length = -1;
        t.api.curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        response = std::make_shared<NSURLResponse>(url, "application/octet-stream", length);
    }
    t.delegate.connectionDidReceiveResponse(t.connection, response);
}

// Puts the server's chain to the delegate. True when the server is accepted.
bool raiseServerTrust(Transfer& t, std::vector<std::shared_ptr<SecCertificate>> chain) {
    if (t.stopped()) return false;
    // Made first without a trust, because the SecTrust needs the host; the space the delegate sees
    // is then built with both.
    auto space = spaceFor(t, std::string(NSURLAuthenticationMethodServerTrust));
    auto trust = std::make_shared<SecTrust>(std::move(chain), space.host());
    NSURLProtectionSpace trustSpace(space.host(), space.port(), space.protocol(), "",
                                    std::string(NSURLAuthenticationMethodServerTrust), trust);
    NSURLAuthenticationChallengeRecorder sender;
    NSURLAuthenticationChallenge challenge(trustSpace, sender);
    t.delegate.connectionWillSendRequestForAuthenticationChallenge(t.connection, challenge);
    switch (sender.disposition) {
        case Disposition::UseCredential:
            // The answer has to carry the very SecTrust offered here. A credential kept from an
            // earlier challenge holds another object and is refused, so an old decision cannot
            // pass for this chain.
            if (sender.credential && sender.credential->trust() == trust) return true;
            t.serverRejected = true;
            return false;
        case Disposition::DefaultHandling:
        case Disposition::ContinueWithoutCredential: {
            // The delegate left the decision open, so the trust's own evaluation decides; any
            // result but these two rejects the server.
            auto result = trust->evaluate();
            if (result == SecTrustResultType::Proceed || result == SecTrustResultType::Unspecified) return true;
            t.serverRejected = true;
            return false;
        }
        case Disposition::Cancel:
        case Disposition::None: break;
    }
    // No answer counts as a cancel. It is kept apart from serverRejected because the load then
    // fails with a different error code.
    t.authenticationCancelled = true;
    return false;
}

// Builds the chain with the server's own certificate first, followed by the others it sent, in
// their order. Certificate objects from the last chain are used again where the OpenSSL address is
// the same.
std::vector<std::shared_ptr<SecCertificate>> chainOf(HandleContext& context, const net::OpenSSLLibrary& ssl, X509* leaf,
                                                     STACK_OF(X509) * sent) {
    std::vector<std::shared_ptr<SecCertificate>> chain;
    auto certificate = [&](X509* c) {
        for (auto& known : context.lastChain)
            if (known->nativeHandle() == c) return known;
        return std::make_shared<SecCertificate>(ssl, c);
    };
    if (leaf) chain.push_back(certificate(leaf));
    for (int i = 0; i < ssl.count(sent); ++i) {
        X509* c = ssl.at(sent, i);
        // The list sent by the server usually contains its own certificate too, which is already
        // in front: a leaf A with the list A, B gives A, B and not A, A, B.
        if (leaf && ssl.X509_cmp(c, leaf) == 0) continue;
        chain.push_back(certificate(c));
    }
    // Replaced as a whole, so the context holds on to one chain rather than to each one it ever
    // saw.
    context.lastChain = chain;
    return chain;
}

// Replaces OpenSSL's own chain check: the delegate decides.
int onVerifyServer(X509_STORE_CTX* store, void* arg) {
    auto* context = static_cast<HandleContext*>(arg);
    const net::OpenSSLLibrary& api = *context->api->ssl;
    // Null when no load runs on the handle; then there is no delegate to ask and the server is
    // refused.
    Transfer* t = context->current;
    if (t) {
        auto* ssl = static_cast<SSL*>(api.X509_STORE_CTX_get_ex_data(store, api.SSL_get_ex_data_X509_STORE_CTX_idx()));
        if (raiseServerTrust(*t, chainOf(*context, api, api.X509_STORE_CTX_get0_cert(store),
                                         api.X509_STORE_CTX_get0_untrusted(store)))) {
            // Remembered so that onBeforeRequest does not ask a second time for a connection whose
            // handshake was just accepted.
            t->trusted.insert(ssl);
            return 1;
        }
    }
    // Leaves a reason in the store as well as returning 0, so that the verify result of the
    // connection is an error too.
    api.X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

// Called when the server asks for a client certificate.
int onClientCertificate(SSL* ssl, void* arg) {
    Transfer* t = static_cast<HandleContext*>(arg)->current;
    if (!t) return 0;
    const net::OpenSSLLibrary& api = *t->api.ssl;
    if (t->stopped()) return 0;
    NSURLAuthenticationChallengeRecorder sender;
    NSURLAuthenticationChallenge challenge(spaceFor(*t, std::string(NSURLAuthenticationMethodClientCertificate)),
                                           sender);
    t->delegate.connectionWillSendRequestForAuthenticationChallenge(t->connection, challenge);
    if (sender.disposition == Disposition::Cancel || sender.disposition == Disposition::None) {
        t->authenticationCancelled = true;
        return 0;
    }
    if (sender.disposition != Disposition::UseCredential || !sender.credential || !sender.credential->identity())
        return 1;  // goes on without a certificate
    auto& identity = sender.credential->identity();
    X509* cert = identity->certificate()->nativeHandle();
    // The certificate goes in before the key, and the last call checks that the two belong
    // together. If any step fails, the handshake ends here instead of with a signature the server
    // cannot verify.
    if (api.SSL_use_certificate(ssl, cert) != 1 || api.SSL_use_PrivateKey(ssl, identity->privateKeyHandle()) != 1 ||
        api.SSL_check_private_key(ssl) != 1) {
        // OpenSSL keeps errors in a queue per thread; what is left there could be taken for the
        // failure of a later call.
        api.ERR_clear_error();
        return 0;
    }
    // SSL_clear_chain_certs and SSL_add1_chain_cert, which are macros over SSL_ctrl.
    api.SSL_ctrl(ssl, SSL_CTRL_CHAIN, 0, nullptr);
    // The chain belongs to the certificate set above, so it is filled after it. The identity's own
    // certificate is left out, as it would be sent twice. The argument 1 makes OpenSSL take its
    // own reference, so the certificates may go away with the credential.
    for (auto& c : sender.credential->certificates())
        if (c && api.X509_cmp(c->nativeHandle(), cert) != 0)
            api.SSL_ctrl(ssl, SSL_CTRL_CHAIN_CERT, 1, c->nativeHandle());
    return 1;
}

// curl calls this for a new TLS context, before the handshake. The callbacks get the handle's
// context and not the Transfer, since the connection may be used again by a later load, when this
// Transfer is gone.
CURLcode onSSLContext(CURL*, void* sslContext, void* arg) {
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    const net::OpenSSLLibrary& api = *static_cast<HandleContext*>(arg)->api->ssl;
    api.SSL_CTX_set_cert_verify_callback(ctx, onVerifyServer, arg);
    api.SSL_CTX_set_cert_cb(ctx, onClientCertificate, arg);
    return CURLE_OK;
}

// Before each request goes out: a kept-alive connection or a resumed TLS session skipped the handshake's chain
// check, so the server is put to the delegate again.
int onBeforeRequest(void* userdata, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(userdata);
    if (t.stopped()) return CURL_PREREQFUNC_ABORT;
    // Plain HTTP has no TLS object behind the connection, so there is no server to put to the
    // delegate and the request goes on.
    const curl_tlssessioninfo* info = nullptr;
    if (t.api.curl_easy_getinfo(t.curl, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
        return CURL_PREREQFUNC_OK;
    auto* ssl = static_cast<SSL*>(info->internals);
    // Several requests may use one connection during a load, for example when a redirect stays on
    // the same server; the delegate is asked once for them.
    if (t.trusted.count(ssl)) return CURL_PREREQFUNC_OK;
    // Borrowed from the connection: this call adds no reference, so there is nothing to free.
    X509* leaf = t.api.ssl->SSL_get0_peer_certificate(ssl);
    // Without a certificate there is nothing the delegate could judge, so the server counts as
    // rejected.
    if (!leaf) {
        t.serverRejected = true;
        return CURL_PREREQFUNC_ABORT;
    }
    if (!raiseServerTrust(t, chainOf(*t.context, *t.api.ssl, leaf, t.api.ssl->SSL_get_peer_cert_chain(ssl))))
        return CURL_PREREQFUNC_ABORT;
    // Belongs to this load only; the next load on the same connection asks its own delegate.
    t.trusted.insert(ssl);
    return CURL_PREREQFUNC_OK;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters: tolower is undefined for negative values, which bytes above 127 are where
    // char is signed.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A 401 naming an HTTP authentication scheme. False when the delegate cancels.
bool raiseHTTPAuthentication(Transfer& t) {
    std::optional<std::string> www;
    // The loop does not stop at a match, so with several such fields the last one is used.
    for (auto& [name, value] : t.headers)
        if (headerFieldNamesEqual(name, "WWW-Authenticate")) www = value;
    if (!www) return true;
    // The scheme is the first word; without a space, find gives npos and the whole value is taken.
    std::string scheme = lower(www->substr(0, www->find(' ')));
    std::string_view method;
    if (scheme == "basic") method = NSURLAuthenticationMethodHTTPBasic;
    else if (scheme == "digest") method = NSURLAuthenticationMethodHTTPDigest;
    else if (scheme == "ntlm") method = NSURLAuthenticationMethodNTLM;
    else if (scheme == "negotiate") method = NSURLAuthenticationMethodNegotiate;
    else return true;
    std::string realm;
    // Searched in a lower-case copy but cut from the original, which works because lowering keeps
    // positions. In Basic realm="Shop" the match is at 6, the text starts at 13, the closing quote
    // is at 17, and 17 - 6 - 7 = 4 letters are taken. Without a closing quote the rest of the
    // value is the realm.
    if (auto p = lower(*www).find("realm=\""); p != std::string::npos) {
        auto end = www->find('"', p + 7);
        realm = www->substr(p + 7, end == std::string::npos ? std::string::npos : end - p - 7);
    }
    NSURLAuthenticationChallengeRecorder sender;
    NSURLAuthenticationChallenge challenge(spaceFor(t, std::string(method), realm), sender);
    t.delegate.connectionWillSendRequestForAuthenticationChallenge(t.connection, challenge);
    if (sender.disposition == Disposition::Cancel || sender.disposition == Disposition::None) {
        t.authenticationCancelled = true;
        return false;
    }
    return true;  // no user credentials are sent: the 401 reply is delivered as it is
}

// Returns a view into the caller's text, so the result must not outlive it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Whether the reply's Content-Length passes the limit, for a reply whose body is delivered (not a redirect that is
// followed, not the reply to HEAD).
bool announcesTooMuch(const Transfer& t) {
    if (t.noBody) return false;
    std::optional<std::string_view> length;
    bool redirect = false;
    // The whole list is read before deciding, since Location may come after Content-Length. If
    // Content-Length is repeated, the last value counts.
    for (auto& [name, value] : t.headers) {
        if (headerFieldNamesEqual(name, "Content-Length")) length = value;
        if (headerFieldNamesEqual(name, "Location")) redirect = t.status >= 300 && t.status < 400;
    }
    if (!length || redirect || length->empty()) return false;
    std::uint64_t announced = 0;
    for (char c : *length) {
        if (c < '0' || c > '9') return false;  // not a length: curl itself refuses or ignores it
        // Stops before the next step could pass 64 bits. The largest value that may go on is
        // 1844674407370955160, which with a 9 added gives 18446744073709551609 and still fits.
        if (announced > (UINT64_MAX - 9) / 10) return true;
        announced = announced * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // A length equal to the limit is allowed. Replies that announce no length are caught by the
    // count in onBody.
    return announced > t.maximumContentLength;
}

// curl calls this for each header line. Returning the full length goes on; returning 0 makes curl
// end the load with a write error, so the reason is put in a flag first.
size_t onHeader(char* buffer, size_t size, size_t count, void* userdata) {
    auto& t = *static_cast<Transfer*>(userdata);
    std::size_t length = size * count;
    if (t.stopped()) return 0;
    std::string_view line(buffer, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // "HTTP/1.1 200 OK" has its first space at 8, which gives the version "HTTP/1.1" and the
    // status 200. All that was gathered from a reply before it, such as a redirect, is dropped
    // here.
    if (line.substr(0, 5) == "HTTP/") {
        t.sawStatusLine = true;
        t.headers.clear();
        t.headersDone = false;
        t.responseDelivered = false;
        t.bodyBytes = 0;
        auto sp = line.find(' ');
        t.httpVersion = std::string(line.substr(0, sp));
        t.status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
        return length;
    }
    // File URLs yield header-like lines without a status line, and a chunked body may be followed
    // by trailer fields; neither belongs to the reply's headers.
    if (!t.sawStatusLine || t.headersDone) return length;
    if (line.empty()) {
        if (t.status >= 100 && t.status < 200) return length;  // an interim reply; the real one follows
        t.headersDone = true;
        // Asked as soon as the fields are complete and before the body, so a cancel ends the load
        // without reading it.
        if (t.status == 401 && !raiseHTTPAuthentication(t)) return 0;
        // Ends the load before the first body byte when the announced size is already too large.
        if (announcesTooMuch(t)) {
            t.tooLarge = true;
            return 0;
        }
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    // Checked before the field is added, so the list stays within the maximum.
    if (t.headers.size() >= NSHTTPURLResponse::maxHeaderFields) {
        t.tooManyHeaderFields = true;
        return 0;
    }
    t.headers.emplace_back(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
    return length;
}

size_t onBody(char* buffer, size_t size, size_t count, void* userdata) {
    auto& t = *static_cast<Transfer*>(userdata);
    std::size_t length = size * count;
    if (t.stopped()) return 0;
    // Counted after decoding, before the bytes are handed on: a small compressed reply may decode into gigabytes.
    if (length > t.maximumContentLength - t.bodyBytes) {
        t.tooLarge = true;
        return 0;
    }
    // bodyBytes stays within the limit, so the subtraction above cannot wrap. With a limit of 100
    // and 90 bytes delivered, a chunk of 10 is passed on and one of 11 ends the load without any
    // of it reaching the delegate.
    t.bodyBytes += length;
    // The delegate must hear of the response before its first data.
    deliverResponse(t);
    NSData chunk(reinterpret_cast<const std::uint8_t*>(buffer), reinterpret_cast<const std::uint8_t*>(buffer) + length);
    t.delegate.connectionDidReceiveData(t.connection, chunk);
    return length;
}

// curl calls this regularly even when no data moves, so a cancel also ends a load that waits for a
// silent server. A value other than 0 aborts.
int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(userdata)->stopped() ? 1 : 0;
}

// Chooses the error code for a failed load. The flags come before curl's own code, because a stop
// from a callback reaches curl only as a write error or an abort. Being stopped comes first of
// all: whatever else went wrong then is only a consequence.
long errorCodeFor(CURLcode code, const Transfer& t) {
    if (t.stopped()) return NSURLErrorCancelled;
    if (t.authenticationCancelled) return NSURLErrorUserCancelledAuthentication;
    if (t.tooManyHeaderFields) return NSURLErrorCannotParseResponse;
    if (t.tooLarge) return NSURLErrorDataLengthExceedsMaximum;
    if (t.serverRejected) return NSURLErrorServerCertificateUntrusted;
    std::string text = lower(t.errorBuffer);
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL: return NSURLErrorUnsupportedURL;
        case CURLE_URL_MALFORMAT: return NSURLErrorBadURL;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST: return NSURLErrorCannotFindHost;
        case CURLE_COULDNT_CONNECT: return NSURLErrorCannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT: return NSURLErrorTimedOut;
        case CURLE_WEIRD_SERVER_REPLY: return NSURLErrorBadServerResponse;
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            // With TLS 1.3 the client's handshake is finished before the server judges its
            // certificate, so a refusal shows up as a failed send or receive. Only the alert's
            // name in curl's message tells it from a lost connection.
            if (text.find("certificate required") != std::string::npos) return NSURLErrorClientCertificateRequired;
            if (text.find("unknown ca") != std::string::npos || text.find("bad certificate") != std::string::npos)
                return NSURLErrorClientCertificateRejected;
            return NSURLErrorNetworkConnectionLost;
        case CURLE_TOO_MANY_REDIRECTS: return NSURLErrorHTTPTooManyRedirects;
        case CURLE_BAD_CONTENT_ENCODING: return NSURLErrorCannotDecodeContentData;
        case CURLE_FILE_COULDNT_READ_FILE: return NSURLErrorFileDoesNotExist;
        case CURLE_FILESIZE_EXCEEDED: return NSURLErrorDataLengthExceedsMaximum;
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_WRITE_ERROR: return NSURLErrorUnknown;
        case CURLE_PEER_FAILED_VERIFICATION: return NSURLErrorServerCertificateUntrusted;
        case CURLE_SSL_CERTPROBLEM: return NSURLErrorClientCertificateRequired;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR: return NSURLErrorSecureConnectionFailed;
        default: return NSURLErrorUnknown;
    }
}

// Header values never carry line breaks into the request.
std::string headerText(std::string_view s) {
    std::string out(s);
    // Replaced by spaces rather than removed: a line break would start another field, and a zero
    // byte would cut the line short, as curl takes it as a C string.
    for (auto& c : out)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return out;
}

// Framing fields are the transfer's own business, as on the platform.
bool reservedHeader(std::string_view name) {
    return headerFieldNamesEqual(name, "Content-Length") || headerFieldNamesEqual(name, "Host") ||
           headerFieldNamesEqual(name, "Connection") || headerFieldNamesEqual(name, "Transfer-Encoding");
}

const std::string& defaultUserAgent() {
    // Built at the first use and then shared; the language lets one thread build it while others
    // wait. Without bundle entries it reads "zendarox/0 (Linux)".
    static const std::string* agent = [] {
        auto bundle = NSBundle::mainBundle();
        auto name = bundle->objectForInfoDictionaryKey("CFBundleName").asString().value_or("zendarox");
        auto version = bundle->objectForInfoDictionaryKey("CFBundleVersion").asString().value_or("0");
        return new std::string(name + "/" + version + " (Linux)");  // kept for loads still running at exit
    }();
    return *agent;
}

std::shared_ptr<NSOperationQueue> workerQueue() {
    static auto& queue = *new auto([] {
        auto q = NSOperationQueue::create("com.zendarox.urlconnection");
        return q;
    }());  // never freed: other threads may use it during exit
    return queue;
}

}  // namespace

NSURLConnection::NSURLConnection(const NSURLRequest& request, std::shared_ptr<NSURLConnectionDelegate> delegate)
    : request_(request), delegate_(std::move(delegate)) {}

std::shared_ptr<NSURLConnection> NSURLConnection::connectionWithRequest(
    const NSURLRequest& request, std::shared_ptr<NSURLConnectionDelegate> delegate, bool startImmediately) {
    // run() uses the URL without a check, so a request without one gets no connection.
    if (!request.URL()) return nullptr;
    auto connection = std::make_shared<NSURLConnection>(request, std::move(delegate));
    if (startImmediately) connection->start();
    return connection;
}

void NSURLConnection::setDelegateQueue(std::shared_ptr<NSOperationQueue> queue) {
    // Without effect once started, as the load has already been put on a queue.
    if (!started_) queue_ = std::move(queue);
}

void NSURLConnection::start() {
    // The exchange lets only the first start through, even from two threads at once; it also
    // covers startAndWaitUntilFinished. A connection therefore loads once.
    if (started_.exchange(true)) return;
    // The block holds this reference, so the connection lives until the load ends even if the
    // caller drops it. The connection must be owned by a shared_ptr for that.
    auto self = std::static_pointer_cast<NSURLConnection>(shared_from_this());
    (queue_ ? queue_ : workerQueue())->addOperationWithBlock([self] { self->run(); });
}

void NSURLConnection::startAndWaitUntilFinished() {
    if (started_.exchange(true)) return;
    auto self = std::static_pointer_cast<NSURLConnection>(shared_from_this());
    auto load = NSBlockOperation::blockOperationWithBlock([self] { self->run(); });
    (queue_ ? queue_ : workerQueue())->addOperations({load}, true);
}

// Only sets the flag, so it may be called from any thread and does not wait. The load notices at
// its next callback, and the delegate is then told of neither success nor failure.
void NSURLConnection::cancel() { cancelled_ = true; }

void NSURLConnection::run() {
    // Taken out of the connection so that it is released when the load ends; a delegate that holds
    // its connection would otherwise keep both alive for good.
    auto delegate = std::move(delegate_);
    // With a plain delegate in place the callbacks need no null check.
    if (!delegate) delegate = std::make_shared<NSURLConnectionDelegate>();
    const std::string url = request_.URL()->absoluteString();
    const CurlLibrary* library = net::curlLibrary();  // opened here, on the transfer's thread, the first time
    if (!library) {
        if (!cancelled_)
            delegate->connectionDidFailWithError(
                *this, NSURLErrorMake(NSURLErrorNotConnectedToInternet, url, "the network library cannot be opened"));
        return;
    }
    const CurlLibrary& api = *library;
    PooledHandle handle = HandlePool::shared().take(api);
    CURL* curl = handle.curl;
    Transfer t(api, *this, *delegate, cancelled_, curl);
    t.context = handle.context;
    t.maximumContentLength = request_.maximumContentLength();
    t.noBody = request_.HTTPMethod() == "HEAD";
    // From here until it is cleared after the transfer, the TLS callbacks of this handle reach
    // this load.
    handle.context->current = &t;
    // Drops the options of the load before, whose pointers led to objects that are gone. curl
    // keeps the open connections, TLS sessions and DNS entries through this.
    api.curl_easy_reset(curl);

    // A limit on silence, not on the whole load: connecting may take this long, and after that the
    // load fails when less than a byte per second arrives for as long. An interval of 2.5 gives
    // 2500 ms for connecting and, rounded up, 3 s of silence; 0 or less gives 60 s.
    double timeout = request_.timeoutInterval() > 0 ? request_.timeoutInterval() : 60.0;
    api.curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    api.curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t.errorBuffer);
    api.curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
    // A load may start at a file, but a redirect may not lead to one.
    api.curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api.curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
    api.curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Loads run on several threads, and signals used for timeouts would hit the whole process.
    api.curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000));
    api.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1.0, std::ceil(timeout))));
    api.curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // decode whatever the server chose among curl's own
    // An empty text turns proxies off, including those named in the environment.
    api.curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Needed although onVerifyServer replaces the check: with it off, OpenSSL would go on with the
    // handshake whatever that callback returns.
    api.curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // curl itself compares the host name with the certificate, in addition to the delegate's
    // decision.
    api.curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The delegate's trust decision replaces the chain check; no built-in CA file or folder is loaded.
    api.curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    api.curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    api.curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
    api.curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, handle.context);
    api.curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, onBeforeRequest);
    api.curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
    api.curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    api.curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    api.curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    api.curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    api.curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    api.curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // curl leaves the progress callback alone unless this is 0.
    api.curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    curl_slist* headerList = nullptr;
    bool hasExpect = false, hasUserAgent = false;
    for (auto& [name, value] : request_.allHTTPHeaderFields()) {
        if (reservedHeader(name)) continue;
        if (headerFieldNamesEqual(name, "Expect")) hasExpect = true;
        if (headerFieldNamesEqual(name, "User-Agent")) hasUserAgent = true;
        // "Name;" is how curl sends a field with an empty value.
        std::string line = headerText(name) + (value.empty() ? ";" : ": " + headerText(value));
        headerList = api.curl_slist_append(headerList, line.c_str());
    }
    // A name with nothing after the colon removes curl's own field. Otherwise curl may announce
    // larger bodies with "Expect: 100-continue" and wait for the server before sending them.
    if (!hasExpect) headerList = api.curl_slist_append(headerList, "Expect:");
    if (!hasUserAgent) api.curl_easy_setopt(curl, CURLOPT_USERAGENT, defaultUserAgent().c_str());
    api.curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

    static const char kEmpty[] = "";
    const std::string& method = request_.HTTPMethod();
    const auto& body = request_.HTTPBody();
    // curl does not copy the body, so it must stay unchanged until the transfer ends; the
    // connection's request holds it. An empty body points at kEmpty, because with a null pointer
    // curl would read the body from its read callback instead. The size is given apart, so the
    // body may contain zero bytes.
    auto setBody = [&] {
        api.curl_easy_setopt(curl, CURLOPT_POST, 1L);
        api.curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
        api.curl_easy_setopt(curl, CURLOPT_POSTFIELDS,
                         body && !body->empty() ? reinterpret_cast<const char*>(body->data()) : kEmpty);
    };
    if (method == "GET" || method.empty()) {
        api.curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        // Besides sending HEAD, this tells curl not to wait for the body that Content-Length
        // describes.
        api.curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        setBody();
    } else {
        // Changes only the word in the request line; setBody is what makes curl send a body. A
        // DELETE without a body goes out without one, while PUT and PATCH send at least an empty
        // one.
        api.curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (body || method == "PUT" || method == "PATCH") setBody();
    }

    // A load cancelled while it waited in the queue never reaches the network.
    CURLcode result = t.stopped() ? CURLE_ABORTED_BY_CALLBACK : api.curl_easy_perform(curl);
    // The handle's connections outlive this call, so their callbacks must no longer find the
    // Transfer.
    handle.context->current = nullptr;
    // curl does not copy the list; the handle has to let go of it before it is freed.
    api.curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    api.curl_slist_free_all(headerList);

    std::optional<NSError> error;
    if (!cancelled_) {
        if (result == CURLE_OK) {
            // A reply without a body never reached onBody, so its response is delivered here.
            deliverResponse(t);
        } else {
            // A load the process's end stopped fails, so that whoever waits for it is told.
            const std::string message =
                WorkerThreads::ending()
                    ? "the load stopped: the process is ending"
                : t.tooManyHeaderFields
                    ? "the reply has more than " + std::to_string(NSHTTPURLResponse::maxHeaderFields) + " header fields"
                : t.tooLarge
                    ? "the reply's body passes its limit of " + std::to_string(t.maximumContentLength) + " bytes"
                    : std::string(t.errorBuffer[0] ? std::string_view(t.errorBuffer) : api.curl_easy_strerror(result));
            // Names the URL that failed, which after a redirect is not the one requested. This has
            // to happen before the handle is given back, since curl is asked for that URL.
            error = NSURLErrorMake(errorCodeFor(result, t), t.currentURL().empty() ? url : t.currentURL(), message);
        }
    }
    // Worker threads serve one load after another; errors left in this thread's OpenSSL queue
    // could be blamed on the next.
    api.ssl->ERR_clear_error();
    // Back to the pool before the delegate hears of the end, so that the next load finds this connection.
    HandlePool::shared().give(handle);
    // Read again, because the delegate may have cancelled while it was given the response just
    // above.
    if (cancelled_) return;
    if (error) delegate->connectionDidFailWithError(*this, *error);
    else delegate->connectionDidFinishLoading(*this);
}

namespace {

// Gathers a whole load for sendSynchronousRequest. It is called on the same thread that later
// reads its fields, so it needs no lock.
class SynchronousDelegate : public NSURLConnectionDelegate {
public:
    void connectionDidReceiveResponse(NSURLConnection&, const std::shared_ptr<NSURLResponse>& r) override {
        response = r;
        // A new response starts a new body; bytes of one before it are dropped.
        data.clear();
    }
    void connectionDidReceiveData(NSURLConnection&, const NSData& chunk) override {
        data.insert(data.end(), chunk.begin(), chunk.end());
    }
    void connectionDidFailWithError(NSURLConnection&, const NSError& e) override { error = e; }
    void connectionWillSendRequestForAuthenticationChallenge(NSURLConnection& connection,
                                                             NSURLAuthenticationChallenge& challenge) override {
        // An empty handler leaves the challenge to the base class's own handling.
        if (challengeHandler) return challengeHandler(challenge);
        NSURLConnectionDelegate::connectionWillSendRequestForAuthenticationChallenge(connection, challenge);
    }
    NSURLConnection::ChallengeHandler challengeHandler;
    std::shared_ptr<NSURLResponse> response;
    NSData data;
    std::optional<NSError> error;
};

}  // namespace

std::optional<NSData> NSURLConnection::sendSynchronousRequest(const NSURLRequest& request,
                                                              std::shared_ptr<NSURLResponse>* response,
                                                              NSError* error) {
    // A null handler becomes an empty one, which the delegate tests for.
    return sendSynchronousRequest(request, response, error, nullptr);
}

std::optional<NSData> NSURLConnection::sendSynchronousRequest(const NSURLRequest& request,
                                                              std::shared_ptr<NSURLResponse>* response,
                                                              NSError* error, ChallengeHandler challengeHandler) {
    if (!request.URL()) {
        if (error) *error = NSURLErrorMake(NSURLErrorBadURL);
        return std::nullopt;
    }
    auto delegate = std::make_shared<SynchronousDelegate>();
    delegate->challengeHandler = std::move(challengeHandler);
    auto connection = std::make_shared<NSURLConnection>(request, delegate);
    // Set by hand because run() is called directly; a later start() on this connection then does
    // nothing.
    connection->started_ = true;
    connection->run();  // on the calling thread: it waits anyway
    // Filled in even when the load failed, so a caller can look at a reply that broke off; null if
    // none was delivered.
    if (response) *response = delegate->response;
    if (delegate->error) {
        if (error) *error = *delegate->error;
        return std::nullopt;
    }
    // An empty body gives empty data, not nullopt, which is kept for failures.
    return std::move(delegate->data);
}
