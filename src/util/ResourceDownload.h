#pragma once
// Reads an http(s) URL whole with libcurl: time-outs on connecting, on a stalled transfer and on the whole of
// it, redirects only to http(s), TLS verified against the certificates shipped in the bundle, a limit on the
// body's decoded size. Only a complete 2xx body is a success; everything else is an error in NSURLErrorDomain.
#include <cstdint>
#include <optional>

#include "foundation/NSError.h"
#include "foundation/NSURL.h"
#include "foundation/Value.h"
#include "util/DownloadLimits.h"

namespace resource_download {

struct Limits {
    long connectTimeoutSeconds = 60;
    long stallTimeoutSeconds = 60;  // no byte for this long ends the transfer
    // A body that announces more (Content-Length) or decodes into more ends the transfer as soon as that shows,
    // with NSURLErrorDataLengthExceedsMaximum ("The reply is too large.").
    std::uint64_t maximumBytes = download_limits::kPictureBytes;
    // The whole transfer, connecting and redirects included, ends with NSURLErrorTimedOut after this long on the
    // process's Clock (looked at as curl reports progress, at least once a second): a server that drips its reply
    // (a byte now and then, never a stall) holds a download worker no longer. A picture of a megabyte needs
    // 9 KB/s.
    long totalTimeoutSeconds = 120;
};

// The limits of a download that names none. Tests shorten them.
Limits defaultLimits();
void setDefaultLimits(const Limits& limits);

std::optional<NSData> download(const NSURL& url, NSError* error);
std::optional<NSData> download(const NSURL& url, NSError* error, const Limits& limits);

// Whether a download's error says that no server answered: no host found, no connection, no network, a connection
// lost, or a time-out before the reply began. Such a failure tells of the network, not of the picture.
bool isNetworkFailure(const NSError& error);
// Whether the download failed after its server's reply had begun (an error status, a reply too large, a transfer
// cut or too slow): the network was there.
bool serverAnswered(const NSError& error);

}  // namespace resource_download
