/*
 * Turns a resource string into a URL, the URL into a file path, and the path into bytes. Both the
 * blocking read and the queued prefetch take these steps in the same order, and stop when one
 * gives nothing. For a web address the path is a cache file, filled after a download through
 * ResourceDiskCache, so that its size limit holds; for a local file the path is the file itself,
 * and the cache is left out of it. Local paths are checked against the allowed folders again when
 * the path is made, because a URL can also reach that step directly.
 */
#include "util/NSURL+Resource.h"

#include <cerrno>

#include "dispatch/NSOperationQueue.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "util/ResourceDiskCache.h"
#include "util/ResourceDownload.h"
#include "util/String+Extensions.h"

namespace {

// A text shorter than the prefix gives a shorter piece and compares unequal, so no length check is
// needed.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isRemote(const NSURL& url) { return (url.scheme() == "http" || url.scheme() == "https") && !url.host().empty(); }

// Inside the bundle, Library (Caches included) or Documents, symbolic links and ".." resolved.
bool isAllowedLocalPath(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    auto& fm = NSFileManager::defaultManager();
    return NSFileManager::isPathInside(path, NSBundle::mainBundle()->bundlePath()) ||
           NSFileManager::isPathInside(path, fm.libraryDirectory()) ||
           NSFileManager::isPathInside(path, fm.documentsDirectory());
}

// The limits here match ResourceDiskCache::isCacheFileName. An extension let through here but
// refused there would give a file that is written but never counted or removed. "jpeg" is kept;
// "tar_gz" is dropped and the file is named by its digest alone.
std::string cacheExtension(const NSURL& url) {
    std::string ext = url.pathExtension();
    if (ext.empty() || ext.size() > 8) return {};
    for (unsigned char c : ext) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {};
    }
    return ext;
}

std::optional<NSURL> existingFileIn(const std::string& folder, const std::string& name) {
    std::string candidate = NSFileManager::joinPath(folder, name);
    if (!NSFileManager::defaultManager().fileExistsAtPath(candidate)) return std::nullopt;
    // A link in the folder may lead out of it, so an existing name is still refused when its
    // resolved path lies elsewhere.
    if (!NSFileManager::isPathInside(candidate, folder)) return std::nullopt;
    return NSURL::fileURLWithPath(candidate);
}

NSError migratorError() { return NSError(std::string(MigratorErrorDomain), MigratorUnresolvedResourceError); }

std::optional<NSData> readFile(const std::string& path, NSError* error) {
    auto& fm = NSFileManager::defaultManager();
    bool directory = false;
    if (!fm.fileExistsAtPath(path, &directory)) {
        if (error) *error = posixError(ENOENT, "read " + path);
        return std::nullopt;
    }
    // Cleared first so that an error left by an earlier call is not reported as the cause of this
    // one; EIO stands in when the read sets none.
    errno = 0;
    auto data = fm.contentsAtPath(path);
    if (!data && error) *error = posixError(directory ? EISDIR : (errno ? errno : EIO), "read " + path);
    return data;
}

// Reads what the URL names: a local file, or a download.
std::optional<NSData> readURL(const NSURL& url, NSError* error) {
    if (url.isFileURL()) return readFile(url.path(), error);
    return resource_download::download(url, error);
}

}  // namespace

std::optional<NSURL> URLWithResourceString(const std::string& resourceString) {
    const std::string text = trimmed(resourceString);
    auto& fm = NSFileManager::defaultManager();

    if (startsWith(text, "http")) {
        // Never tried as a file name, even when it does not parse.
        auto url = NSURL::URLWithString(text);
        if (!url || !isRemote(*url)) return std::nullopt;
        return url;
    }
    if (startsWith(text, fm.homeDirectory())) {
        if (!isAllowedLocalPath(text)) return std::nullopt;
        return NSURL::fileURLWithPath(text);
    }
    // The remaining forms are bare file names.
    if (!NSFileManager::isSafeFileName(text)) return std::nullopt;
    if (auto path = NSBundle::mainBundle()->pathForResource(text, "")) {
        if (fm.fileExistsAtPath(*path)) return NSURL::fileURLWithPath(*path);
    }
    if (auto url = existingFileIn(fm.libraryDirectory(), text)) return url;
    if (auto url = existingFileIn(fm.documentsDirectory(), text)) return url;
    return std::nullopt;
}

std::optional<std::string> cachedResourcePath(const NSURL& url) {
    if (url.isFileURL()) {
        std::string path = url.path();
        if (!isAllowedLocalPath(path)) return std::nullopt;
        return path;
    }
    if (!isRemote(url)) return std::nullopt;
    std::string caches = NSFileManager::defaultManager().cachesDirectory();
    if (caches.empty()) return std::nullopt;
    std::string name = sha1(url.absoluteString());
    if (auto ext = cacheExtension(url); !ext.empty()) name += "." + ext;
    return caches + "/" + name;
}

std::optional<NSURL> cachedResourceURL(const NSURL& url) {
    auto path = cachedResourcePath(url);
    if (!path) return std::nullopt;
    if (url.isFileURL()) return url;
    return NSURL::fileURLWithPath(*path);
}

std::optional<NSData> dataWithResourceString(const std::string& resourceString, NSError* error) {
    auto url = URLWithResourceString(resourceString);
    if (!url) {
        if (error) *error = migratorError();
        return std::nullopt;
    }
    auto path = cachedResourcePath(*url);
    // A web address also ends here when there is no Caches folder, before anything is downloaded.
    if (!path) {
        if (error) *error = migratorError();
        return std::nullopt;
    }
    auto& fm = NSFileManager::defaultManager();
    // A local file that exists is read here, since its path is its own. A missing one goes on to
    // readURL, which reports ENOENT for it.
    if (fm.fileExistsAtPath(*path)) {
        auto data = readFile(*path, error);
        // Only a successful read of a cache file counts as a use; local files have no place in the
        // cache's order.
        if (data && !url->isFileURL()) ResourceDiskCache::shared().noteUse(*path);
        return data;
    }
    auto data = readURL(*url, error);
    if (!data) return std::nullopt;
    // A failed write only means the next request downloads again.
    if (!url->isFileURL()) ResourceDiskCache::shared().write(*path, *data, nullptr, true);
    return data;
}

std::shared_ptr<NSOperationQueue> fileManagerOperationQueue() {
    static const auto& queue = *new std::shared_ptr<NSOperationQueue>([] {
        auto q = NSOperationQueue::create("fileManager.operationQueue");
        q->setMaxConcurrentOperationCount(2);
        return q;
    }());  // never freed: other threads may use it during exit
    return queue;
}

void fetchResourceAtString(NSFileManager& fileManager, const std::optional<std::string>& resourceString) {
    // The string is copied into the block, but the file manager is held by reference and must
    // outlive the queued work.
    fileManagerOperationQueue()->addOperationWithBlock([&fileManager, resourceString] {
        if (!resourceString) return;
        auto url = URLWithResourceString(*resourceString);
        if (!url) return;
        auto path = cachedResourcePath(*url);
        // An existing file ends the work without noteUse, so prefetching does not make a file look
        // recently used.
        if (!path || fileManager.fileExistsAtPath(*path)) return;
        NSError error;
        auto data = readURL(*url, &error);
        if (!data) {
            ZDLogVerbose("resource not fetched: {}", error.localizedDescription());
            return;
        }
        if (!url->isFileURL()) ResourceDiskCache::shared().write(*path, *data, nullptr, true);
    });
}
