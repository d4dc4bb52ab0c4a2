/*
 * Turns a numeric URL error code into a complete error value. The text comes from a fixed table,
 * with a generic sentence carrying the number for a code the table lacks, and the error maker
 * combines that text with the domain and a dictionary of whatever details the caller supplied. No
 * state is kept, so calls depend on nothing but their arguments.
 */
#include "net/NSURLError.h"

std::string NSURLErrorDescription(long code) {
    switch (code) {
        case NSURLErrorCancelled: return "cancelled";
        case NSURLErrorBadURL: return "bad URL";
        case NSURLErrorTimedOut: return "The request timed out.";
        case NSURLErrorUnsupportedURL: return "unsupported URL";
        case NSURLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
        case NSURLErrorCannotConnectToHost: return "Could not connect to the server.";
        case NSURLErrorNetworkConnectionLost: return "The network connection was lost.";
        case NSURLErrorHTTPTooManyRedirects: return "too many HTTP redirects";
        case NSURLErrorNotConnectedToInternet: return "The Internet connection appears to be offline.";
        case NSURLErrorBadServerResponse: return "The server returned an invalid response.";
        case NSURLErrorCannotDecodeRawData: return "cannot decode raw data";
        case NSURLErrorCannotDecodeContentData: return "cannot decode content data";
        case NSURLErrorCannotParseResponse: return "cannot parse response";
        case NSURLErrorFileDoesNotExist: return "The requested URL was not found on this server.";
        case NSURLErrorNoPermissionsToReadFile: return "The file couldn't be opened because you don't have permission to view it.";
        case NSURLErrorDataLengthExceedsMaximum: return "The reply is too large.";
        case NSURLErrorSecureConnectionFailed:
            return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case NSURLErrorServerCertificateUntrusted: return "The certificate for this server is invalid.";
        case NSURLErrorClientCertificateRejected: return "The server did not accept the certificate.";
        case NSURLErrorClientCertificateRequired: return "The server requires a client certificate.";
        // Named codes without a case above also end here. NSURLErrorUserCancelledAuthentication,
        // for one, gives "The operation couldn't be completed. (NSURLErrorDomain error -1012.)",
        // so a new enumerator gets a usable text even before it has a case.
        default: break;
    }
    return "The operation couldn't be completed. (NSURLErrorDomain error " + std::to_string(code) + ".)";
}

NSError NSURLErrorMake(long code, std::string_view failingURL, std::string_view debugDescription) {
    ValueDictionary info;
    // An empty URL adds neither key, so a reader can take a present key to mean a non-empty URL.
    // Both keys hold the same string; the first does not carry an NSURL object.
    if (!failingURL.empty()) {
        info[std::string(NSURLErrorFailingURLErrorKey)] = std::string(failingURL);
        info[std::string(NSURLErrorFailingURLStringErrorKey)] = std::string(failingURL);
    }
    if (!debugDescription.empty()) info[std::string(NSDebugDescriptionErrorKey)] = std::string(debugDescription);
    return NSError(std::string(NSURLErrorDomain), code, NSURLErrorDescription(code), std::move(info));
}
