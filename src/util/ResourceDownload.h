#pragma once
// Reads an http(s) URL whole with libcurl: time-outs on connecting and on a stalled transfer, redirects only
// to http(s), TLS verified against the certificates shipped in the bundle. Only a complete 2xx body is a
// success; everything else is an error in NSURLErrorDomain.
#include <optional>

#include "foundation/NSError.h"
#include "foundation/NSURL.h"
#include "foundation/Value.h"

namespace resource_download {

struct Limits {
    long connectTimeoutSeconds = 60;
    long stallTimeoutSeconds = 60;  // no byte for this long ends the transfer
};

std::optional<NSData> download(const NSURL& url, NSError* error, const Limits& limits = {});

}  // namespace resource_download
