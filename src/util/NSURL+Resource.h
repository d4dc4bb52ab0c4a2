#pragma once
// Resource strings and their on-disk cache. A resource string names a picture or file: a web address
// ("http..."), an absolute path in the application's own folders, a bundle resource name, or the name of a
// file in the Library or Documents folder. Remote resources are kept at Caches/<sha1 of the URL>.<ext> and
// never revalidated; local ones are never copied (their cache file is the file itself).
//
// What counts as local is narrow on purpose, since these strings come from the back end and stored records:
// only a file inside the bundle, Library (Caches included) or Documents folder, judged by its canonical path.
// Everything else with a "/" or ".." is refused, and only http and https addresses are fetched.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/NSError.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSURL.h"
#include "foundation/Value.h"

class NSOperationQueue;

// The error of a resource string that names nothing (no user information).
inline constexpr std::string_view MigratorErrorDomain = "Migrator";
inline constexpr long MigratorUnresolvedResourceError = 100;

// The URL a resource string names, by the first form that applies (after trimming white space and
// newlines): an "http" text that parses as an http(s) URL; an absolute path under the home folder that lies
// in an allowed folder (the file need not exist); an existing bundle resource of exactly that name; an
// existing file of that name in Library, then in Documents. Nothing otherwise. Reads no network.
std::optional<NSURL> URLWithResourceString(const std::string& resourceString);

// The cache file of a URL: the file's own path for an allowed local file URL; Caches/<sha1>.<ext> for an
// http(s) URL (the digest of the whole absolute string, query included; ext is the path extension when it
// is 1-8 ASCII letters and digits, otherwise none). Nothing for any other URL.
std::optional<std::string> cachedResourcePath(const NSURL& url);
std::optional<NSURL> cachedResourceURL(const NSURL& url);

// The bytes of a resource: from its cache file when that exists, else read (downloaded) whole and then
// written to the cache file atomically. Blocks the calling thread for a download. On failure: nothing, and
// *error (when given) is the "Migrator" error for a string that resolves to nothing, otherwise the file or
// network error. Only complete 2xx bodies count as downloaded.
std::optional<NSData> dataWithResourceString(const std::string& resourceString, NSError* error = nullptr);

// Downloads a resource into the cache ahead of display, on the shared queue "fileManager.operationQueue"
// (at most two at once); returns at once. Does nothing for an absent or unresolvable string or when the
// cache file exists; failures are dropped.
void fetchResourceAtString(NSFileManager& fileManager, const std::optional<std::string>& resourceString);

// The queue of fetchResourceAtString, created on first use.
std::shared_ptr<NSOperationQueue> fileManagerOperationQueue();
