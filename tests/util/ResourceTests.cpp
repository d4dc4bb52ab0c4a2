#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "dispatch/NSOperationQueue.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "TestServers.h"
#include "net/CurlLibrary.h"
#include "testing/MemoryPeak.h"
#include "testing/TestSupport.h"
#include "util/DownloadLimits.h"
#include "util/NSURL+Resource.h"
#include "util/ResourceDiskCache.h"
#include "util/ResourceDownload.h"
#include "util/String+Extensions.h"

namespace {

std::string text(const NSData& d) { return std::string(d.begin(), d.end()); }

void writeFile(const std::string& path, const std::string& contents) {
    ASSERT_TRUE(NSFileManager::defaultManager().writeAtomically(path, contents));
}

std::string library() { return NSFileManager::defaultManager().libraryDirectory(); }
std::string documents() { return NSFileManager::defaultManager().documentsDirectory(); }
std::string caches() { return NSFileManager::defaultManager().cachesDirectory(); }
std::string home() { return NSFileManager::defaultManager().homeDirectory(); }

// A bundle of the test's own, so that resources can be placed in it.
std::string makeBundle() {
    std::string bundle = zdtest::makeTempFolder("bundle");
    writeFile(bundle + "/Info.json", "{}");
    NSBundle::setMainBundlePath(bundle);
    return bundle;
}

std::optional<std::string> resolvedPath(const std::string& resourceString) {
    auto url = URLWithResourceString(resourceString);
    if (!url) return std::nullopt;
    return url->isFileURL() ? url->path() : url->absoluteString();
}

TEST(ResourceURLs, ResolutionFollowsTheFormsInOrder) {
    std::string bundle = makeBundle();
    writeFile(bundle + "/logo.png", "bundle");
    writeFile(bundle + "/noext", "bundle");
    writeFile(library() + "/logo.png", "library");
    writeFile(library() + "/photo.jpg", "library");
    writeFile(documents() + "/photo.jpg", "documents");
    writeFile(documents() + "/doc.pdf", "documents");
    writeFile(library() + "/http x.png", "library");

    EXPECT_EQ(resolvedPath("  http://cdn.example.com/a.png\n"), "http://cdn.example.com/a.png");
    EXPECT_EQ(resolvedPath("https://cdn.example.com/a.png?v=2"), "https://cdn.example.com/a.png?v=2");
    // Case-sensitive test, and no fall-back to file names for a text that starts with "http".
    EXPECT_EQ(resolvedPath("HTTP://cdn.example.com/a.png"), std::nullopt);
    EXPECT_EQ(resolvedPath("http x.png"), std::nullopt);
    EXPECT_EQ(resolvedPath("httpfoo://cdn.example.com/a.png"), std::nullopt);
    // An absolute path in the application's folders resolves even when no file is there.
    EXPECT_EQ(resolvedPath(library() + "/missing.jpg"), library() + "/missing.jpg");
    EXPECT_EQ(resolvedPath(caches() + "/x.png"), caches() + "/x.png");
    // The bundle comes before Library, Library before Documents.
    EXPECT_EQ(resolvedPath("logo.png"), bundle + "/logo.png");
    EXPECT_EQ(resolvedPath("noext"), bundle + "/noext");
    EXPECT_EQ(resolvedPath("logo"), std::nullopt);
    EXPECT_EQ(resolvedPath("photo.jpg"), library() + "/photo.jpg");
    EXPECT_EQ(resolvedPath(" doc.pdf "), documents() + "/doc.pdf");
    EXPECT_EQ(resolvedPath("nothing.png"), std::nullopt);
    EXPECT_EQ(resolvedPath(""), std::nullopt);
}

TEST(ResourceURLs, NamesThatLeaveTheApplicationsFoldersAreRefused) {
    makeBundle();
    writeFile(library() + "/inside.jpg", "x");
    ASSERT_EQ(mkdir((library() + "/sub").c_str(), 0700), 0);
    writeFile(library() + "/sub/nested.jpg", "x");
    std::string outside = zdtest::makeTempFolder("outside");
    writeFile(outside + "/secret.txt", "secret");
    ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (library() + "/link.jpg").c_str()), 0);

    const std::string outsideName = outside.substr(outside.rfind('/') + 1);
    const std::string refused[] = {
        "../" + outsideName + "/secret.txt",
        "sub/nested.jpg",
        "..",
        outside + "/secret.txt",                     // in home, but not in an allowed folder
        library() + "/../" + outsideName + "/secret.txt",  // climbs out
        library() + "/link.jpg",                    // a link that leads out
        "link.jpg",
        home() + "x/Library/inside.jpg",            // only looks like a path under home
        "/etc/hostname",
    };
    for (const auto& r : refused) EXPECT_EQ(resolvedPath(r), std::nullopt) << r;
    EXPECT_EQ(resolvedPath("inside.jpg"), library() + "/inside.jpg");

    EXPECT_EQ(cachedResourcePath(NSURL::fileURLWithPath(outside + "/secret.txt")), std::nullopt);
    EXPECT_EQ(cachedResourcePath(*NSURL::URLWithString("file:///etc/passwd")), std::nullopt);
    EXPECT_EQ(cachedResourcePath(*NSURL::URLWithString("ftp://example.com/a.png")), std::nullopt);
    NSError error;
    EXPECT_FALSE(dataWithResourceString(library() + "/link.jpg", &error));
    EXPECT_EQ(error.domain, "Migrator");
}

TEST(ResourceURLs, RemoteURLsAreCachedUnderTheirDigest) {
    std::string c = caches();
    struct Case {
        std::string url, file;
    };
    const Case cases[] = {
        {"http://cdn.example.com/img/a.png?v=1", sha1("http://cdn.example.com/img/a.png?v=1") + ".png"},
        {"http://cdn.example.com/img/a.png?v=2", sha1("http://cdn.example.com/img/a.png?v=2") + ".png"},
        {"https://cdn.example.com/image", sha1("https://cdn.example.com/image")},
        {"https://cdn.example.com/a.JPEG#top", sha1("https://cdn.example.com/a.JPEG#top") + ".JPEG"},
        // Extensions that are not 1-8 letters and digits are left out.
        {"https://cdn.example.com/a.toolongext", sha1("https://cdn.example.com/a.toolongext")},
        {"https://cdn.example.com/a.p$p", sha1("https://cdn.example.com/a.p$p")},
        {"https://cdn.example.com/a.p%2F..%2Fx", sha1("https://cdn.example.com/a.p%2F..%2Fx")},
        // A remote URL that mentions the home folder is still remote.
        {"http://cdn.example.com" + home() + "/Library/a.png", sha1("http://cdn.example.com" + home() + "/Library/a.png") + ".png"},
        {"http://cdn.example.com/a.png?f=" + home() + "/Library/a.png",
         sha1("http://cdn.example.com/a.png?f=" + home() + "/Library/a.png") + ".png"},
    };
    for (const auto& k : cases) {
        auto url = NSURL::URLWithString(k.url);
        ASSERT_TRUE(url) << k.url;
        EXPECT_EQ(cachedResourcePath(*url), c + "/" + k.file) << k.url;
        auto fileURL = cachedResourceURL(*url);
        ASSERT_TRUE(fileURL);
        EXPECT_TRUE(fileURL->isFileURL());
        EXPECT_EQ(fileURL->path(), c + "/" + k.file);
    }
    EXPECT_NE(*cachedResourcePath(*NSURL::URLWithString(cases[0].url)),
              *cachedResourcePath(*NSURL::URLWithString(cases[1].url)));
}

TEST(ResourceURLs, LocalFilesAreTheirOwnCache) {
    std::string bundle = makeBundle();
    writeFile(bundle + "/logo.png", "bundle bytes");
    auto url = URLWithResourceString("logo.png");
    ASSERT_TRUE(url);
    EXPECT_EQ(cachedResourcePath(*url), bundle + "/logo.png");
    EXPECT_EQ(cachedResourceURL(*url), url);
    NSError error;
    auto data = dataWithResourceString("logo.png", &error);
    ASSERT_TRUE(data);
    EXPECT_EQ(text(*data), "bundle bytes");
    EXPECT_TRUE(NSFileManager::defaultManager().contentsOfDirectoryAtPath(caches()).empty());
}

TEST(ResourceData, FailuresCarryTheirOwnErrors) {
    makeBundle();
    NSError error;
    EXPECT_FALSE(dataWithResourceString("nothing.png", &error));
    EXPECT_EQ(error.domain, "Migrator");
    EXPECT_EQ(error.code, 100);
    EXPECT_TRUE(error.userInfo.empty());

    // A path in the application's folders resolves, so reading it fails with the file error.
    error = NSError();
    EXPECT_FALSE(dataWithResourceString(library() + "/missing.jpg", &error));
    EXPECT_EQ(error.domain, "NSPOSIXErrorDomain");
    EXPECT_EQ(error.code, ENOENT);

    ASSERT_EQ(mkdir((documents() + "/folder").c_str(), 0700), 0);
    error = NSError();
    EXPECT_FALSE(dataWithResourceString("folder", &error));
    EXPECT_EQ(error.domain, "NSPOSIXErrorDomain");
}

// A plain-HTTP server on loopback: the resource strings of the back end may be http or https addresses.
class TestServer {
public:
    TestServer() {
        server_.Get("/img/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            res.set_content(body_ + ":" + req.matches[1].str(), "image/png");
        });
        server_.Get("/missing.png", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        server_.Get("/cut.png", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            // Promises 1000 bytes, sends 500, then drops the connection.
            res.set_content_provider(1000, "image/png", [](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0) return false;
                std::string half(500, 'x');
                sink.write(half.data(), half.size());
                return true;
            });
        });
        server_.Get("/slow/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            int now = ++inFlight_;
            int seen = maxInFlight_.load();
            while (now > seen && !maxInFlight_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            --inFlight_;
            res.set_content("slow", "image/png");
        });
        server_.Get("/stall.png", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            // Nothing at all, until the test ends; a client that has not given up by 30 s gets its reply then:
            // far past the stall limits the tests set, short of the 60 s of a download that names none.
            for (int i = 0; i < 600 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            res.set_content("late", "image/png");
        });
        server_.Get("/redirect.png", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            res.set_redirect("/img/target.png");
        });
        // /hops/<n>.png: n redirects, one to the next, before the picture.
        server_.Get(R"(/hops/(\d+)\.png)", [this](const httplib::Request& req, httplib::Response& res) {
            count("/hops");
            const int left = std::stoi(req.matches[1].str());
            if (left == 0) res.set_content("arrived", "image/png");
            else res.set_redirect("/hops/" + std::to_string(left - 1) + ".png");
        });
        server_.Get("/to-file.png", [this](const httplib::Request& req, httplib::Response& res) {
            count(req.path);
            res.set_redirect("file:///etc/hostname");
        });
        server_.new_task_queue = [] { return new httplib::ThreadPool(8); };
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 200 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~TestServer() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        return hits_[path];
    }
    void setBody(std::string body) { body_ = std::move(body); }
    int maxInFlight() const { return maxInFlight_.load(); }

private:
    void count(const std::string& path) {
        std::lock_guard lock(mutex_);
        ++hits_[path];
    }
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, int> hits_;
    std::string body_ = "first";
    std::atomic<int> inFlight_{0}, maxInFlight_{0};
    std::atomic<bool> stopping_{false};
};

// Downloads written past the cache's limit remove the pictures used longest ago: a picture read from the cache
// counts as used, and one removed is downloaded again when asked for.
TEST(ResourceData, DownloadsPastTheCachesLimitRemoveThePicturesUsedLongestAgo) {
    TestServer server;
    server.setBody(std::string(300, 'b'));
    ResourceDiskCache::shared().setByteLimit(1'000);  // three pictures of about 306 bytes
    auto path = [&](const std::string& name) { return *cachedResourcePath(*NSURL::URLWithString(server.url("/img/" + name))); };
    auto read = [&](const std::string& name) {
        NSError error;
        EXPECT_TRUE(dataWithResourceString(server.url("/img/" + name), &error)) << error.description();
    };
    for (const char* name : {"a.png", "b.png", "c.png"}) read(name);
    read("a.png");
    read("d.png");
    auto& fm = NSFileManager::defaultManager();
    EXPECT_TRUE(fm.fileExistsAtPath(path("a.png")));
    EXPECT_FALSE(fm.fileExistsAtPath(path("b.png")));
    EXPECT_TRUE(fm.fileExistsAtPath(path("c.png")));
    EXPECT_TRUE(fm.fileExistsAtPath(path("d.png")));
    EXPECT_EQ(server.hits("/img/a.png"), 1);
    read("b.png");
    EXPECT_EQ(server.hits("/img/b.png"), 2);
    EXPECT_FALSE(fm.fileExistsAtPath(path("c.png")));
    EXPECT_LE(ResourceDiskCache::shared().totalBytes(), 1'000u);
}

TEST(ResourceData, ADownloadFillsTheCacheOnce) {
    TestServer server;
    std::string resource = server.url("/img/logo.png?size=2");
    NSError error;
    auto data = dataWithResourceString(resource, &error);
    ASSERT_TRUE(data) << error.description();
    EXPECT_EQ(text(*data), "first:logo.png");
    auto path = cachedResourcePath(*NSURL::URLWithString(resource));
    ASSERT_TRUE(path);
    EXPECT_EQ(NSFileManager::defaultManager().stringContentsAtPath(*path), "first:logo.png");

    // The second read comes from the cache, even though the server has changed the resource.
    server.setBody("second");
    auto again = dataWithResourceString(resource, &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(text(*again), "first:logo.png");
    EXPECT_EQ(server.hits("/img/logo.png"), 1);
}

TEST(ResourceData, OnlyCompleteSuccessfulBodiesAreCached) {
    TestServer server;
    for (const char* path : {"/missing.png", "/cut.png", "/to-file.png"}) {
        NSError error;
        EXPECT_FALSE(dataWithResourceString(server.url(path), &error)) << path;
        EXPECT_EQ(error.domain, "NSURLErrorDomain") << path;
        EXPECT_EQ(server.hits(path), 1) << path;
    }
    EXPECT_TRUE(NSFileManager::defaultManager().contentsOfDirectoryAtPath(caches()).empty());

    // A redirect to another http address is followed; the cache file is named after the address asked for.
    auto data = dataWithResourceString(server.url("/redirect.png"));
    ASSERT_TRUE(data);
    EXPECT_EQ(text(*data), "first:target.png");
    EXPECT_TRUE(NSFileManager::defaultManager().fileExistsAtPath(*cachedResourcePath(*NSURL::URLWithString(server.url("/redirect.png")))));
}

// A picture's address leads through at most ten redirects: the eleventh is not followed, and nothing is cached.
TEST(ResourceData, APictureFollowsAtMostTenRedirects) {
    TestServer server;
    auto data = dataWithResourceString(server.url("/hops/10.png"));
    ASSERT_TRUE(data);
    EXPECT_EQ(text(*data), "arrived");
    EXPECT_EQ(server.hits("/hops"), 11);

    NSError error;
    EXPECT_FALSE(dataWithResourceString(server.url("/hops/11.png"), &error));
    EXPECT_EQ(error.domain, "NSURLErrorDomain");
    EXPECT_EQ(server.hits("/hops"), 11 + 11);
    EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(*cachedResourcePath(*NSURL::URLWithString(server.url("/hops/11.png")))));
}

// A picture whose reply decodes past the picture limit (a mebibyte of gzip, or 32 KiB of zstd, that inflates to
// a gibibyte) fails with its own error as the bytes pass the limit: nothing is cached, and the process's memory
// rises by little more than the limit.
TEST(ResourceData, APictureThatDecodesPastItsLimitStopsThere) {
    constexpr std::uint64_t kDecoded = std::uint64_t(1) << 30;
    struct Case {
        const char* encoding;
        std::string body;
    };
    const Case cases[] = {{"gzip", zdtest::gzipOfZeros(kDecoded)}, {"zstd", zdtest::zstdOfZeros(kDecoded)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        zdtest::RawHTTPServer server;
        server.setReply(zdtest::rawReply(c.body, {{"Content-Type", "image/png"}, {"Content-Encoding", c.encoding}}));
        const std::string resource = server.baseURL() + "/logo.png";
        NSError error;
        zdtest::MemoryPeak peak;
        auto data = dataWithResourceString(resource, &error);
        const std::size_t grown = peak.growth();
        EXPECT_FALSE(data);
        EXPECT_EQ(error.domain, "NSURLErrorDomain");
        EXPECT_EQ(error.code, -1103);
        EXPECT_EQ(error.localizedDescription(), "The reply is too large.");
        EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(*cachedResourcePath(*NSURL::URLWithString(resource))));
        // The body's buffer doubles as it grows: one and a half times the limit at its last step.
        EXPECT_LT(grown, 2 * download_limits::kPictureBytes) << "the process grew by " << grown << " bytes";
    }
}

// Up to its limit a reply loads whole, compressed or not; past it, it fails, and a Content-Length past it fails
// before the body is kept.
TEST(ResourceData, RepliesUpToTheLimitLoadWhole) {
    constexpr std::uint64_t kSize = 1u << 20;
    const std::string zeros(kSize, '\0');
    std::string announced = zdtest::rawReply(std::string(kSize + 1, 'x'), {});
    announced.resize(announced.size() - kSize + 100);  // the rest never comes
    struct Case {
        const char* name;
        std::string reply;
        std::uint64_t limit;
        bool loads;
    };
    const Case cases[] = {
        {"plain at the limit", zdtest::rawReply(zeros, {}), kSize, true},
        {"plain past the limit", zdtest::rawReply(zeros, {}), kSize - 1, false},
        {"gzip at the limit", zdtest::rawReply(zdtest::gzipOfZeros(kSize), {{"Content-Encoding", "gzip"}}), kSize, true},
        {"gzip past the limit", zdtest::rawReply(zdtest::gzipOfZeros(kSize), {{"Content-Encoding", "gzip"}}), kSize - 1, false},
        {"zstd at the limit", zdtest::rawReply(zdtest::zstdOfZeros(kSize), {{"Content-Encoding", "zstd"}}), kSize, true},
        {"announced past the limit", announced, kSize, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zdtest::RawHTTPServer server;
        server.setReply(c.reply);
        resource_download::Limits limits;
        limits.maximumBytes = c.limit;
        NSError error;
        auto data = resource_download::download(*NSURL::URLWithString(server.baseURL() + "/a.png"), &error, limits);
        EXPECT_EQ(data.has_value(), c.loads);
        if (c.loads) {
            EXPECT_EQ(text(*data), zeros);
        } else {
            EXPECT_EQ(error.code, -1103) << error.description();
        }
    }
}

// A picture's download counts no header fields of its own: what bounds them is curl's total of 300 KB for all of a
// reply's headers. A reply of 280 KB of headers loads; one of 400 KB fails, nothing cached.
TEST(ResourceData, APicturesReplyHeadersStopAtCurlsTotal) {
    struct Case {
        const char* name;
        int fields;
        bool loads;
    };
    for (const Case& c : {Case{"280 KB of headers", 2800, true}, Case{"400 KB of headers", 4000, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> fields;
        for (int i = 0; i < c.fields; ++i) fields.emplace_back("X-Field-" + std::to_string(i), std::string(80, 'v'));
        zdtest::RawHTTPServer server;
        server.setReply(zdtest::rawReply("picture", fields));
        const std::string resource = server.baseURL() + "/headers.png";
        NSError error;
        auto data = dataWithResourceString(resource, &error);
        EXPECT_EQ(data.has_value(), c.loads) << error.description();
        if (!c.loads) {
            EXPECT_EQ(error.domain, "NSURLErrorDomain");
            EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(*cachedResourcePath(*NSURL::URLWithString(resource))));
        }
    }
}

// A download whose server sends nothing ends at its stall limit, before the server's reply could come.
TEST(ResourceData, AStalledDownloadTimesOut) {
    TestServer server;
    NSError error;
    auto data = resource_download::download(*NSURL::URLWithString(server.url("/stall.png")), &error, {5, 1});
    EXPECT_FALSE(data) << "the download waited for the server's late reply";
    EXPECT_EQ(error.code, -1001) << error.description();
}

TEST(ResourceData, NoServerGivesAConnectionError) {
    // A port nothing listens on: bind one without listening, note it, close it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    int port = ntohs(addr.sin_port);
    close(fd);
    NSError error;
    EXPECT_FALSE(dataWithResourceString("http://127.0.0.1:" + std::to_string(port) + "/a.png", &error));
    EXPECT_EQ(error.domain, "NSURLErrorDomain");
    EXPECT_EQ(error.code, -1004);
}

// Downloads share the URL loads' libcurl, opened at the first one: without it a download fails as the network
// would, nothing is cached, and once it opens the same download goes through.
TEST(ResourceData, WithoutTheNetworkLibraryADownloadFailsAsANetworkFailure) {
    TestServer server;
    const std::string resource = server.url("/img/logo.png");
    net::reopenCurlLibraryForTesting({"libzd-no-such-curl.so.4"});
    NSError error;
    auto data = dataWithResourceString(resource, &error);
    net::reopenCurlLibraryForTesting();
    EXPECT_FALSE(data);
    EXPECT_EQ(error.domain, "NSURLErrorDomain");
    EXPECT_EQ(error.code, -1009);
    EXPECT_EQ(server.hits("/img/logo.png"), 0);
    EXPECT_TRUE(NSFileManager::defaultManager().contentsOfDirectoryAtPath(caches()).empty());

    auto again = dataWithResourceString(resource, &error);
    ASSERT_TRUE(again) << error.description();
    EXPECT_EQ(text(*again), "first:logo.png");
}

void waitForFetches() { fileManagerOperationQueue()->waitUntilAllOperationsAreFinished(); }

TEST(ResourceFetch, FetchingAheadFillsTheCacheAndSkipsWhatIsThere) {
    TestServer server;
    auto& fm = NSFileManager::defaultManager();
    EXPECT_EQ(fileManagerOperationQueue()->name(), "fileManager.operationQueue");
    EXPECT_EQ(fileManagerOperationQueue()->maxConcurrentOperationCount(), 2);

    fetchResourceAtString(fm, std::nullopt);
    fetchResourceAtString(fm, std::string("nothing.png"));
    fetchResourceAtString(fm, server.url("/img/ahead.png"));
    fetchResourceAtString(fm, server.url("/missing.png"));
    waitForFetches();
    auto path = cachedResourcePath(*NSURL::URLWithString(server.url("/img/ahead.png")));
    EXPECT_EQ(fm.stringContentsAtPath(*path), "first:ahead.png");
    EXPECT_EQ(fm.contentsOfDirectoryAtPath(caches()).size(), 1u);  // the 404 left nothing

    // An existing cache file means no request.
    fetchResourceAtString(fm, server.url("/img/ahead.png"));
    waitForFetches();
    EXPECT_EQ(server.hits("/img/ahead.png"), 1);
    // And the data initialiser finds what the fetch wrote.
    server.setBody("changed");
    EXPECT_EQ(text(*dataWithResourceString(server.url("/img/ahead.png"))), "first:ahead.png");
}

TEST(ResourceFetch, AtMostTwoDownloadsRunAtOnce) {
    TestServer server;
    for (int i = 0; i < 6; ++i) fetchResourceAtString(NSFileManager::defaultManager(), server.url("/slow/" + std::to_string(i) + ".png"));
    waitForFetches();
    EXPECT_EQ(server.maxInFlight(), 2);
    EXPECT_EQ(NSFileManager::defaultManager().contentsOfDirectoryAtPath(caches()).size(), 6u);
}

// https addresses are verified against the certificates shipped in the bundle (the development CA here),
// never against the system store.
class TLSServer {
public:
    TLSServer(const std::string& cert, const std::string& key) : server_(cert.c_str(), key.c_str()) {
        server_.Get("/secure.png", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "image/png"); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 200 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~TLSServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::SSLServer server_;
    std::thread thread_;
    int port_ = 0;
};

TEST(ResourceData, HTTPSIsVerifiedAgainstTheShippedAnchors) {
    const std::string certs = ZD_CERTS_DIR;
    {
        TLSServer trusted(certs + "/server.crt", certs + "/server.key");
        NSError error;
        auto data = dataWithResourceString(trusted.url("/secure.png"), &error);
        ASSERT_TRUE(data) << error.description();
        EXPECT_EQ(text(*data), "secure");
    }
    {
        TLSServer stranger(certs + "/other-server.crt", certs + "/other-server.key");
        NSError error;
        EXPECT_FALSE(dataWithResourceString(stranger.url("/secure.png"), &error));
        EXPECT_EQ(error.code, -1202);
        // A bundle without anchors trusts nothing.
        makeBundle();
        error = NSError();
        EXPECT_FALSE(dataWithResourceString(stranger.url("/other.png"), &error));
        EXPECT_EQ(error.code, -1202);
    }
    EXPECT_EQ(NSFileManager::defaultManager().contentsOfDirectoryAtPath(caches()).size(), 1u);
}

}  // namespace
